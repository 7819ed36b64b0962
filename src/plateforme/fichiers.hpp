// Files of the data folders: reading a small file whole, writing a whole
// file from one buffer, its replace-by-rename form for small files that
// readers must never see half written, a file written piece by piece
// (downloads, archive entries), the lock that keeps the writers of every
// process apart, and private folders. Every failure is the system's error
// text, "{text} (os error N)"; the callers put their own words around it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "resultat.hpp"

namespace ivorel::plateforme {

// How a file is opened for writing.
enum class Ouverture {
    // Created when absent, emptied when present (a link at the path is
    // followed).
    creer_ou_vider,
    // Created, and refused when anything already stands at the path, a
    // symbolic link included (even one that points nowhere).
    creer_exclusif,
    // An existing file, written at its end; refused when it does not exist.
    prolonger_existant,
};

// What may stand at the path: a data file of the program's own is only ever
// a regular file (a named pipe opened for writing would wait for a reader,
// a device would swallow the bytes); a path the user names may be anything
// that takes bytes (/dev/stdout).
enum class Cible {
    fichier_ordinaire,  // anything else is refused at once
    quelconque,
};

// The permission bits of a created file, before the process's umask; they
// play no part when an existing file is opened.
using Droits = std::filesystem::perms;

// rw for everyone before the umask: what a plain file created by the program
// gets.
inline constexpr Droits DROITS_ORDINAIRES = Droits::owner_read | Droits::owner_write | Droits::group_read |
                                            Droits::group_write | Droits::others_read | Droits::others_write;
// rw-r--r--.
inline constexpr Droits DROITS_LECTURE_POUR_TOUS =
    Droits::owner_read | Droits::owner_write | Droits::group_read | Droits::others_read;
// rw------- : a file only its owner may read.
inline constexpr Droits DROITS_PRIVES = Droits::owner_read | Droits::owner_write;

// The whole content of the file at `chemin` (links followed), or nothing with
// `erreur` set: the system's error (no_such_file_or_directory for a missing
// file, is_a_directory for a folder) or, for a named pipe, a device or a
// socket, an error of `categorie_fichiers()`. Only a regular file is read:
// the file is opened without blocking and looked at before any read, so
// that an odd file in its place is refused at once instead of hanging the
// reader.
std::optional<std::string> lire_fichier_entier(const std::filesystem::path& chemin, std::error_code& erreur);

// The errors of `lire_fichier_entier` for what is not a regular file; their
// text names what stands there ("Not a regular file: named pipe").
const std::error_category& categorie_fichiers();

// Creates the folder `chemin` and every missing parent, each readable by its
// owner alone (0700, whatever the umask); existing folders are left as they
// are.
Resultat<void> creer_dossiers(const std::filesystem::path& chemin);

// Creates a new folder in the existing folder `parent`, named "{prefixe}."
// followed by six characters chosen so that nothing there had that name,
// readable by its owner alone (0700, whatever the umask): a folder nobody
// else can have prepared. Gives its path.
Resultat<std::filesystem::path> creer_dossier_unique(const std::filesystem::path& parent, std::string_view prefixe);

// An exclusive advisory lock on a lock file, held until the object is
// dropped. Every writer of one data file takes the same lock file, so that
// a read, change and replace of that file never interleaves with another's,
// across processes and across the threads of one process alike (each lock
// is its own opening of the file). The lock file itself is never removed.
class VerrouFichier {
public:
    VerrouFichier(VerrouFichier&& autre) noexcept;
    VerrouFichier& operator=(VerrouFichier&& autre) noexcept;
    VerrouFichier(const VerrouFichier&) = delete;
    VerrouFichier& operator=(const VerrouFichier&) = delete;
    ~VerrouFichier();

private:
    friend Resultat<VerrouFichier> verrouiller_fichier(const std::filesystem::path&);
    friend Resultat<std::optional<VerrouFichier>> essayer_verrouiller_fichier(const std::filesystem::path&);
    explicit VerrouFichier(int descripteur) : descripteur_(descripteur) {}

    int descripteur_ = -1;
};

// Takes the lock of the lock file `chemin` (a regular file, created 0600
// when absent, in a folder that exists), waiting as long as another holds
// it.
Resultat<VerrouFichier> verrouiller_fichier(const std::filesystem::path& chemin);

// The same lock taken only when nobody holds it: nothing, without waiting,
// when another holds it.
Resultat<std::optional<VerrouFichier>> essayer_verrouiller_fichier(const std::filesystem::path& chemin);

// The file that `chemin` names once symbolic links are followed (a relative
// link is read from its own folder): the file that a replacement must
// replace, so that a link stays a link. `chemin` itself when it is no link.
std::filesystem::path fichier_designe(const std::filesystem::path& chemin);

// Removes the files beside `cible` that `remplacer_fichier` and
// `mettre_de_cote` name after it with `suffixe`: "{nom}{suffixe}" and
// "{base}.*{extension}{suffixe}" (for reglages.json and ".tmp":
// reglages.json.tmp and reglages.*.json.tmp). Failures are ignored. Run with
// the file's lock held, it removes the temporary files of writers that died.
void retirer_variantes(const std::filesystem::path& cible, std::string_view suffixe);

// Moves the file `chemin` aside, never over an existing file: to the first
// free name of "{nom}{suffixe}", "{base}.2{extension}{suffixe}",
// "{base}.3{extension}{suffixe}"… (reglages.json with ".invalide":
// reglages.json.invalide, then reglages.2.json.invalide). Gives the name
// used.
Resultat<std::filesystem::path> mettre_de_cote(const std::filesystem::path& chemin, std::string_view suffixe);

// A file open for writing, written piece by piece and then closed. It closes
// itself when dropped still open, without a report: call `fermer` to learn
// whether the last writes reached the file.
class FichierEnEcriture {
public:
    FichierEnEcriture(FichierEnEcriture&& autre) noexcept;
    FichierEnEcriture& operator=(FichierEnEcriture&& autre) noexcept;
    FichierEnEcriture(const FichierEnEcriture&) = delete;
    FichierEnEcriture& operator=(const FichierEnEcriture&) = delete;
    ~FichierEnEcriture();

    // Writes all of `octets` (an interrupted write is resumed).
    Resultat<void> ecrire(std::string_view octets);

    // Closes the file; a failure (a write the system could only report now)
    // is given. The file is closed in any case and takes no more writes.
    Resultat<void> fermer();

private:
    friend Resultat<FichierEnEcriture> ouvrir_en_ecriture(const std::filesystem::path&, Ouverture, Droits, Cible);
    explicit FichierEnEcriture(int descripteur) : descripteur_(descripteur) {}

    int descripteur_ = -1;
};

// Opens `chemin` for writing the way `ouverture` says; what stands there
// must be what `cible` allows.
Resultat<FichierEnEcriture> ouvrir_en_ecriture(const std::filesystem::path& chemin, Ouverture ouverture,
                                               Droits droits, Cible cible = Cible::fichier_ordinaire);

// Writes `octets` as the file's content: open, write, close, the first
// failure given. A file left by a failed write stays as far as it was written.
Resultat<void> ecrire_fichier(const std::filesystem::path& chemin, std::string_view octets, Ouverture ouverture,
                              Droits droits, Cible cible = Cible::fichier_ordinaire);

// Removes the file at `chemin`, never a folder: true when it was removed,
// false when nothing stood there; otherwise the system's error text (a folder
// at the path: "Is a directory (os error 21)").
Resultat<bool> supprimer_fichier(const std::filesystem::path& chemin);

// What tells one file from another at a path: a file replaced by another
// (even of the same size) has another device or inode, one written in place
// another size, modification time or change time. The change time is the
// system's own: a writer that puts the modification time back cannot put it
// back too.
struct IdentiteFichier {
    std::uint64_t peripherique = 0;
    std::uint64_t inoeud = 0;
    std::uint64_t taille = 0;
    std::int64_t modification_ns = 0;
    std::int64_t changement_ns = 0;

    bool operator==(const IdentiteFichier&) const = default;
};

// The identity of the file at `chemin` (links followed), or nothing when
// there is none or it cannot be looked at.
std::optional<IdentiteFichier> identite_fichier(const std::filesystem::path& chemin);

// The steps of `remplacer_fichier`, to tell which one failed.
enum class EtapeRemplacement {
    ecriture,      // the temporary file could not be created or written
    preparation,   // the caller's step before the rename failed
    remplacement,  // the rename over the target failed
};

// What becomes of the temporary file when a step after its opening fails.
enum class SiEchec {
    garder_provisoire,
    retirer_provisoire,
};

// The outcome of `remplacer_fichier`: success, or the step that failed with
// its error text.
class [[nodiscard]] Remplacement {
public:
    Remplacement() = default;
    Remplacement(EtapeRemplacement etape, std::string erreur) : etape_(etape), erreur_(std::move(erreur)) {}

    bool ok() const { return !etape_.has_value(); }
    explicit operator bool() const { return ok(); }
    EtapeRemplacement etape() const { return *etape_; }
    const std::string& erreur() const { return erreur_; }

private:
    std::optional<EtapeRemplacement> etape_;
    std::string erreur_;
};

// Replaces the file `chemin` by one holding `octets`, so that a reader sees
// either the old file or the whole new one: the text goes first to a
// temporary file of its own beside the target, named for this write alone
// and keeping the target's extension ("{base}.{unique}{extension}"
// followed by `suffixe_provisoire`: reglages.4711-2.json.tmp), created with
// `droits`; then, when `avant_remplacement` is given and succeeds (its error
// text is given as that of `EtapeRemplacement::preparation`), the temporary
// file is renamed over the target. The target is untouched until that
// rename. A symbolic link at `chemin` stays: the file it names is the one
// replaced, and the temporary file is written beside that file.
Remplacement remplacer_fichier(const std::filesystem::path& chemin, std::string_view suffixe_provisoire,
                               std::string_view octets, Droits droits, SiEchec si_echec,
                               const std::function<Resultat<void>()>& avant_remplacement = {});

}  // namespace ivorel::plateforme
