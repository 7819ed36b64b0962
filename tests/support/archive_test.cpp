#include "support/archive_test.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <stdexcept>

namespace ivorel::test {

void ecrire_zip(const std::filesystem::path& chemin, const std::vector<EntreeZip>& entrees) {
    int code = 0;
    zip_t* za = zip_open(chemin.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (za == nullptr) throw std::runtime_error("zip_open: " + chemin.string());
    for (const EntreeZip& e : entrees) {
        zip_source_t* source = zip_source_buffer(za, e.donnees.data(), e.donnees.size(), 0);
        zip_int64_t index = zip_file_add(za, e.nom.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            throw std::runtime_error(std::string("zip_file_add: ") + zip_strerror(za));
        }
        auto i = static_cast<zip_uint64_t>(index);
        zip_set_file_compression(za, i, e.stocke ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
        if (e.lien)
            zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, static_cast<zip_uint32_t>(S_IFLNK | 0777)
                                                                             << 16);
        if (e.chiffre && zip_file_set_encryption(za, i, ZIP_EM_AES_256, "secret") != 0)
            throw std::runtime_error(std::string("zip_file_set_encryption: ") + zip_strerror(za));
    }
    if (zip_close(za) != 0) {
        std::string erreur = zip_strerror(za);
        zip_discard(za);
        throw std::runtime_error("zip_close: " + erreur);
    }
}

}  // namespace ivorel::test
