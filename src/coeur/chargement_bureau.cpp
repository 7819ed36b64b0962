/*
 * Loads the interface module from the executable's folder and gives it the process.
 * `charger_module_bureau` finds the two functions needed and returns any failure to its caller,
 * while `ouvrir_interface` turns each failure into a fatal stop. It then calls the module's entry
 * for the table of services and passes that table to the start-up.
 */
#include "coeur/chargement_bureau.hpp"

#include <cstdlib>
#include <string>

#include "base/arret.hpp"
#include "coeur/contexte_programme.hpp"
#include "plateforme/bibliotheques.hpp"

namespace ivorel {

Resultat<ModuleBureau> charger_module_bureau(const std::filesystem::path& fichier) {
    auto module = plateforme::charger_bibliotheque(fichier);
    if (!module) return echec(module.erreur());
    auto entree = module->symbole(ENTREE_MODULE_BUREAU);
    if (!entree) return echec(entree.erreur());
    // The start-up lies in a library that the module brought in.
    auto lancement = module->symbole(LANCEMENT_INTERFACE);
    if (!lancement) return echec(lancement.erreur());
    // The casts give the addresses found by name their function types, and nothing checks them: a
    // change to either signature must be made in the exported function and in its alias together.
    return ModuleBureau{reinterpret_cast<EntreeBureau>(*entree),
                        reinterpret_cast<LancementInterface>(*lancement)};
}

void ouvrir_interface(Affichage affichage, const ContexteProgramme& contexte) {
    const auto& executable = contexte.executable;
    // The executable's path is itself a result that may hold an error, so it is tested before the
    // module's path is derived from it.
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
