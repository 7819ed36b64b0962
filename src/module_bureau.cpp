#include "module_bureau.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "arret.hpp"
#include "contexte_programme.hpp"

namespace ivorel {

namespace {

std::string raison_chargeur() {
    const char* raison = dlerror();
    return raison != nullptr ? raison : "raison inconnue";
}

}  // namespace

Resultat<ModuleBureau> charger_module_bureau(const std::filesystem::path& fichier) {
    // Every symbol resolved now, so that a module built for another version
    // fails here with the loader's reason rather than later in a handler.
    void* module = dlopen(fichier.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return echec(raison_chargeur());
    dlerror();
    void* entree = dlsym(module, ENTREE_MODULE_BUREAU);
    if (entree == nullptr) return echec(raison_chargeur());
    // Looked up through the module's handle: its dependencies are searched too.
    void* lancement = dlsym(module, LANCEMENT_INTERFACE);
    if (lancement == nullptr) return echec(raison_chargeur());
    return ModuleBureau{reinterpret_cast<cadre::EntreeBureau>(entree),
                        reinterpret_cast<LancementInterface>(lancement)};
}

void ouvrir_interface(Affichage affichage, const ContexteProgramme& contexte) {
    const auto& executable = contexte.executable;
    if (!executable) arret_fatal("le module de l'interface est introuvable : " + executable.erreur());
    const std::filesystem::path fichier = executable->parent_path() / FICHIER_MODULE_BUREAU;
    auto module = charger_module_bureau(fichier);
    if (!module)
        arret_fatal("le module de l'interface " + fichier.string() + " n'a pas pu être chargé : " + module.erreur());
    module->lancement(affichage == Affichage::Montrer, module->entree(), contexte);
    // The start-up never returns; should it, the process ends as a fatal stop.
    arret_fatal("le module de l'interface " + fichier.string() + " est revenu de son point d'entrée");
}

}  // namespace ivorel
