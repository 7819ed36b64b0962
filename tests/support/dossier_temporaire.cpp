#include "support/dossier_temporaire.hpp"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace ivorel::test {

DossierTemporaire::DossierTemporaire() {
    std::string modele = (std::filesystem::temp_directory_path() / "ivorel-test-XXXXXX").string();
    if (mkdtemp(modele.data()) == nullptr) throw std::runtime_error("mkdtemp a échoué");
    chemin_ = modele;
}

DossierTemporaire::~DossierTemporaire() {
    std::error_code ec;
    std::filesystem::remove_all(chemin_, ec);
}

void ecrire_fichier(const std::filesystem::path& chemin, const std::string& contenu) {
    std::filesystem::create_directories(chemin.parent_path());
    std::ofstream flux(chemin, std::ios::binary | std::ios::trunc);
    flux << contenu;
    if (!flux) throw std::runtime_error("écriture impossible : " + chemin.string());
}

std::string lire_fichier(const std::filesystem::path& chemin) {
    std::ifstream flux(chemin, std::ios::binary);
    std::ostringstream contenu;
    if (flux) contenu << flux.rdbuf();
    return contenu.str();
}

}  // namespace ivorel::test
