/*
 * Gives a test a private folder on disk and whole-file text reading and writing. The constructor
 * creates the folder and the destructor empties and removes it, while the two free functions work
 * on any path and keep no state.
 */
#include "support/dossier_temporaire.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace ivorel::test {

DossierTemporaire::DossierTemporaire() {
    std::string modele = (fs::temp_directory_path() / "ivorel-test.XXXXXX").string();
    // mkdtemp replaces the six X in place, so modele holds the real folder name from here on.
    if (::mkdtemp(modele.data()) == nullptr) throw std::runtime_error("mkdtemp: " + modele);
    chemin_ = modele;
}

DossierTemporaire::~DossierTemporaire() {
    std::error_code e;
    // Folders a test made unreadable are given back their rights first.
    for (auto it = fs::recursive_directory_iterator(chemin_, fs::directory_options::skip_permission_denied, e);
         !e && it != fs::recursive_directory_iterator(); it.increment(e))
        if (it->is_directory(e)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, e);
    // The error_code form keeps a failed removal from throwing out of the destructor, which would
    // end the test program.
    fs::remove_all(chemin_, e);
}

void ecrire_texte(const fs::path& chemin, const std::string& contenu) {
    if (chemin.has_parent_path()) fs::create_directories(chemin.parent_path());
    std::ofstream f(chemin, std::ios::binary | std::ios::trunc);
    f.write(contenu.data(), static_cast<std::streamsize>(contenu.size()));
    if (!f) throw std::runtime_error("écriture impossible : " + chemin.string());
}

std::string lire_texte(const fs::path& chemin) {
    std::ifstream f(chemin, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace ivorel::test
