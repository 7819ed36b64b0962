#include "module_bureau.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "arret.hpp"
#include "plateforme/chemins_systeme.hpp"

namespace ivorel {

namespace {

std::string raison_chargeur() {
    const char* raison = dlerror();
    return raison != nullptr ? raison : "raison inconnue";
}

}  // namespace

Resultat<EntreeModuleBureau> charger_module_bureau(const std::filesystem::path& fichier) {
    // Every symbol resolved now, so that a module built for another version
    // fails here with the loader's reason rather than later in a handler.
    void* module = dlopen(fichier.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return echec(raison_chargeur());
    dlerror();
    void* entree = dlsym(module, ENTREE_MODULE_BUREAU);
    if (entree == nullptr) return echec(raison_chargeur());
    return reinterpret_cast<EntreeModuleBureau>(entree);
}

void ouvrir_interface(Affichage affichage) {
    auto executable = plateforme::executable_courant();
    if (!executable) arret_fatal("le module de l'interface est introuvable : " + executable.erreur());
    const std::filesystem::path fichier = executable->parent_path() / FICHIER_MODULE_BUREAU;
    auto entree = charger_module_bureau(fichier);
    if (!entree)
        arret_fatal("le module de l'interface " + fichier.string() + " n'a pas pu être chargé : " + entree.erreur());
    (*entree)(affichage == Affichage::Montrer ? 1 : 0);
    // The entry point never returns; should it, the process ends as a fatal stop.
    arret_fatal("le module de l'interface " + fichier.string() + " est revenu de son point d'entrée");
}

}  // namespace ivorel
