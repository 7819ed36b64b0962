/*
 * Makes zip files for tests in two ways: through libzip, and byte by byte for entries that a
 * library would not write. A third function reopens a finished archive and overwrites one field of
 * its index. The two byte-level functions share the little-endian writer below. An error that
 * libzip reports while adding, encrypting or closing is thrown as a runtime_error.
 */
#include "support/archive_test.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ivorel::test {

void ecrire_zip(const std::filesystem::path& chemin, const std::vector<EntreeZip>& entrees) {
    int code = 0;
    zip_t* za = zip_open(chemin.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (za == nullptr) throw std::runtime_error("zip_open: " + chemin.string());
    for (const EntreeZip& e : entrees) {
        // The last argument 0 leaves the buffer with the caller. libzip reads it only in
        // zip_close, so `entrees` must stay alive and unchanged until then.
        zip_source_t* source = zip_source_buffer(za, e.donnees.data(), e.donnees.size(), 0);
        zip_int64_t index = zip_file_add(za, e.nom.c_str(), source, ZIP_FL_ENC_UTF_8);
        // zip_file_add takes over the source only when it succeeds; after a failure it still has
        // to be freed here.
        if (index < 0) {
            zip_source_free(source);
            throw std::runtime_error(std::string("zip_file_add: ") + zip_strerror(za));
        }
        auto i = static_cast<zip_uint64_t>(index);
        zip_set_file_compression(za, i, e.stocke ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
        // For a Unix entry the mode sits in the upper 16 bits of the external attributes, hence
        // the shift. The three attribute steps run in this order and the last one that applies
        // wins: `mode` replaces the link's, and `sans_mode` replaces both.
        if (e.lien)
            zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(S_IFLNK | 0777)
                                                                             << 16);
        if (e.mode) {
            // 0644 has no file type bits and becomes 0100644, while 0120777 already names a link
            // and is kept.
            const std::uint32_t mode = (*e.mode & S_IFMT) != 0 ? *e.mode : (*e.mode | S_IFREG);
            zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, mode << 16);
        }
        if (e.sans_mode) zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_DOS, 0);
        if (e.chiffre && zip_file_set_encryption(za, i, ZIP_EM_AES_256, "secret") != 0)
            throw std::runtime_error(std::string("zip_file_set_encryption: ") + zip_strerror(za));
    }
    // The compression and the writing happen here. A failed close leaves the archive open, so the
    // message is copied before zip_discard frees what holds it.
    if (zip_close(za) != 0) {
        std::string erreur = zip_strerror(za);
        zip_discard(za);
        throw std::runtime_error("zip_close: " + erreur);
    }
}

namespace {

// The CRC-32 that zip uses, one bit at a time. `0u - (crc & 1u)` is all ones when the low bit is
// set and zero otherwise, so the polynomial is applied without a branch. Empty input gives 0.
std::uint32_t crc32(std::string_view octets) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : octets) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Appends the low `largeur` bytes of the value, lowest first, and drops the rest: 0x7075 on 2
// bytes gives 0x75 then 0x70.
void ajouter(std::string& sortie, std::uint64_t valeur, int largeur) {
    for (int k = 0; k < largeur; ++k) sortie.push_back(static_cast<char>((valeur >> (8 * k)) & 0xFF));
}

}  // namespace

void changer_taille_indexee(const std::filesystem::path& chemin, const std::string& nom, std::uint32_t taille) {
    std::string octets;
    {
        std::ifstream f(chemin, std::ios::binary);
        octets.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // A central record: its signature, the uncompressed size at 24, the name
    // length at 28 and the name at 46.
    const std::string signature("PK\x01\x02", 4);
    // The casts to unsigned char keep a byte of 0x80 or more from being sign-extended into the
    // result.
    const auto lire16 = [&](std::size_t p) {
        return static_cast<std::size_t>(static_cast<unsigned char>(octets[p])) |
               static_cast<std::size_t>(static_cast<unsigned char>(octets[p + 1])) << 8;
    };
    for (std::size_t p = octets.find(signature); p != std::string::npos; p = octets.find(signature, p + 1)) {
        // The bound comes first, as it keeps the reads at 28 and 29 inside the file. compare stops
        // at the end of the string, so the separate length test rejects a longer name cut off
        // there.
        if (p + 46 > octets.size() || octets.compare(p + 46, lire16(p + 28), nom) != 0 || lire16(p + 28) != nom.size())
            continue;
        std::string champ;
        ajouter(champ, taille, 4);
        // Four bytes replace four, so no offset in the archive moves. Only the first matching
        // record is changed.
        octets.replace(p + 24, 4, champ);
        std::ofstream(chemin, std::ios::binary | std::ios::trunc) << octets;
        return;
    }
    throw std::runtime_error("entrée absente du répertoire central : " + nom);
}

void ecrire_zip_brut(const std::filesystem::path& chemin, const std::vector<EntreeZipBrute>& entrees) {
    std::string locaux, central;
    for (const EntreeZipBrute& e : entrees) {
        std::string extra;
        if (e.nom_unicode) {
            ajouter(extra, 0x7075, 2);
            // The 5 counts the version byte and the four CRC bytes ahead of the name: a 3-byte
            // name gives a length of 8.
            ajouter(extra, 5 + e.nom_unicode->size(), 2);
            ajouter(extra, 1, 1);
            ajouter(extra, crc32(e.nom), 4);
            extra += *e.nom_unicode;
        }
        const std::uint32_t crc = crc32(e.donnees);
        // Taken before this entry is appended, so it is the offset of its local header. With a
        // name of 1 byte, 2 bytes of data and no extra field, the first entry takes 30 + 1 + 2
        // bytes and the second starts at 33.
        const std::uint64_t position = locaux.size();
        // What both headers hold from the version needed on: version 2.0,
        // no flag, stored, no time or date, CRC-32, both sizes, name and
        // extra lengths.
        auto champs_communs = [&](std::string& sortie) {
            ajouter(sortie, 20, 2);
            ajouter(sortie, 0, 2);
            ajouter(sortie, 0, 2);
            ajouter(sortie, 0, 4);
            ajouter(sortie, crc, 4);
            ajouter(sortie, e.donnees.size(), 4);
            ajouter(sortie, e.donnees.size(), 4);
            ajouter(sortie, e.nom.size(), 2);
            ajouter(sortie, extra.size(), 2);
        };
        ajouter(locaux, 0x04034b50, 4);
        champs_communs(locaux);
        locaux += e.nom + extra + e.donnees;
        // The central record adds the version made by, then the comment
        // length, disk, attributes and the local header's offset.
        ajouter(central, 0x02014b50, 4);
        ajouter(central, 20, 2);
        champs_communs(central);
        ajouter(central, 0, 2);
        ajouter(central, 0, 2);
        ajouter(central, 0, 2);
        ajouter(central, 0, 4);
        ajouter(central, position, 4);
        central += e.nom + extra;
    }
    std::string fin;
    ajouter(fin, 0x06054b50, 4);
    // Four zero bytes fill two fields, this disk's number and that of the disk where the directory
    // starts. The entry count is then written twice, for this disk and in total.
    ajouter(fin, 0, 4);
    ajouter(fin, entrees.size(), 2);
    ajouter(fin, entrees.size(), 2);
    ajouter(fin, central.size(), 4);
    // The central directory follows the local entries directly, so their total size is its offset.
    ajouter(fin, locaux.size(), 4);
    ajouter(fin, 0, 2);
    std::ofstream(chemin, std::ios::binary | std::ios::trunc) << locaux << central << fin;
}

}  // namespace ivorel::test
