// Zip archives built by the tests, hostile ones included: any entry name,
// stored or deflated data, links, encryption.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ivorel::test {

struct EntreeZip {
    std::string nom;
    std::string donnees;
    bool lien = false;     // recorded as a Unix symbolic link whose target is `donnees`
    bool chiffre = false;  // encrypted with AES-256
    bool stocke = false;   // stored instead of deflated
    // The Unix mode recorded for the entry (a regular file's when it names
    // no file type); none: libzip's own, rw-rw-rw-.
    std::optional<std::uint32_t> mode = std::nullopt;
    bool sans_mode = false;  // recorded as made on Windows: no Unix mode at all
};

// Writes the archive at `chemin`, its entries in this order.
void ecrire_zip(const std::filesystem::path& chemin, const std::vector<EntreeZip>& entrees);

// Sets, in the central directory of the zip at `chemin`, the uncompressed
// size of the entry `nom` to `taille` (its data and local header left as
// they are): an index that gives an entry less than it inflates to.
void changer_taille_indexee(const std::filesystem::path& chemin, const std::string& nom, std::uint32_t taille);

// An entry written byte for byte, for names no zip library writes (a NUL
// inside): stored data, and when `nom_unicode` is set a Unicode path extra
// field (0x7075) holding it, with the CRC-32 of `nom` as readers check it.
struct EntreeZipBrute {
    std::string nom;
    std::string donnees;
    std::optional<std::string> nom_unicode;
};

// Writes a stored archive of these entries at `chemin`, byte for byte.
void ecrire_zip_brut(const std::filesystem::path& chemin, const std::vector<EntreeZipBrute>& entrees);

}  // namespace ivorel::test
