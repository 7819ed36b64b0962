/*
 * Loads shared libraries with dlopen and finds their symbols, turning a failure into the loader's
 * own text.
 */
#include "plateforme/bibliotheques.hpp"

#include <dlfcn.h>

#include <string>

namespace ivorel::plateforme {

namespace {

std::string raison_chargeur() {
    const char* raison = dlerror();
    return raison != nullptr ? raison : "raison inconnue";
}

}  // namespace

Resultat<Bibliotheque> charger_bibliotheque(const std::filesystem::path& fichier) {
    // RTLD_NOW makes an unresolved function fail here, not at its first call.
    void* poignee = dlopen(fichier.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (poignee == nullptr) return echec(raison_chargeur());
    return Bibliotheque(poignee);
}

Resultat<void*> Bibliotheque::symbole(const char* nom) const {
    // Drops any earlier error, so that the text given below comes from this look-up.
    dlerror();
    // Looked up through the library's handle: its dependencies are searched too.
    void* adresse = dlsym(poignee_, nom);
    if (adresse == nullptr) return echec(raison_chargeur());
    return adresse;
}

}  // namespace ivorel::plateforme
