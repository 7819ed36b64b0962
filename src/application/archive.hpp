// Unpacking of a downloaded engine archive (zip) into the folder of one
// engine variant: only the entries under a folder of the archive are written,
// that folder removed from their names, and no entry name may lead outside
// the target folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/resultat.hpp"

namespace ivorel {

// The safe relative path of an archive entry name, read as a Windows path.
// `lecteur` is set ("C:") when a middle component reads as a drive: such a
// path replaces whatever it is joined to, so it never lies inside a folder.
struct CheminSur {
    std::string lecteur;
    std::vector<std::string> composants;

    bool operator==(const CheminSur&) const = default;
};

// The safe path of `nom`: "/" and "\" both separate components; a leading
// drive, share, device prefix and root are dropped; "." is dropped; ".."
// removes the last component, and gives no safe path when it would climb
// above the top. A name holding a NUL character has no safe path either.
std::optional<CheminSur> chemin_sur(std::string_view nom);

// The components of an archive folder prefix ("Release/" and "Release" are
// the same prefix; empty matches everything).
std::vector<std::string> composants_prefixe(std::string_view prefixe);

// The part of `chemin` under `prefixe`, compared component by component and
// case-sensitively; none when `chemin` does not begin with it.
std::optional<CheminSur> retirer_prefixe(const CheminSur& chemin, const std::vector<std::string>& prefixe);

// Writes every file entry of the zip `archive` that lies under `prefixe`
// into the existing folder `cible`, in central-directory order, the prefix
// removed from its name. Directory entries are skipped; folders are created
// as parents of files, rwx for their owner alone. A file keeps the
// permission bits that an archive made on Unix records for it, less what is
// unsafe (setuid, setgid, sticky, write for group or others) and with read
// for its owner; one without them (an archive made on Windows) is
// rw-r--r--; the process's umask applies to both. An entry's data stops at
// the size the archive's index gives it: one that inflates to more fails
// with "Extraction interrompue : {}" once that size is written. The first
// failure stops the extraction with its message; what was written before it
// stays. A failure at one entry names it after the fixed phrase ("Écriture
// impossible : l'entrée lib/a.dll : Is a directory (os error 21)"; likewise
// "Entrée illisible", "Répertoire non créé" and "Extraction interrompue").
// `apres_fichier`, when given, is called after each file written (tests
// stop there).
Resultat<void> extraire_archive(const std::filesystem::path& archive, const std::filesystem::path& cible,
                                std::string_view prefixe,
                                const std::function<void()>& apres_fichier = {});

// The bytes that `extraire_archive` would write, from the archive's central
// directory, read before anything is written: the sum of the uncompressed
// sizes of the file entries under `prefixe`. Messages: "Archive illisible :
// {}", "Archive invalide : {}". Entries that the extraction refuses count
// for nothing here (it stops at them).
Resultat<std::uint64_t> taille_extraite(const std::filesystem::path& archive, std::string_view prefixe);

}  // namespace ivorel
