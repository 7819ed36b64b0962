// Runs one of the program's operations on its data files and prints what it
// answers, for the tests that put odd files in place of those files (APPDATA
// and LOCALAPPDATA name the folders):
//   commande_donnees lire_reglages|ecrire_reglages|modifier_reglages|
//                    etat_historique|ajouter_historique|effacer_historique|etat_modeles
// The answer is one line on standard output: "ok " and the reply's JSON
// text, or "erreur " and the message.
// outil-fondation
#include <cstdio>
#include <string>

#include "contexte_programme.hpp"
#include "echange_reglages.hpp"
#include "historique.hpp"
#include "modeles.hpp"
#include "reglages.hpp"

namespace {

using namespace ivorel;

int repondre(const Resultat<std::string>& r) {
    if (r) std::printf("ok %s\n", r->c_str());
    else std::printf("erreur %s\n", r.erreur().c_str());
    return 0;
}

Resultat<std::string> vide(const Resultat<void>& r) {
    if (!r) return echec(r.erreur());
    return std::string("null");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string commande = argv[1];
    const ContexteProgramme contexte = contexte_programme(plateforme::environnement_processus());
    if (commande == "lire_reglages") return repondre(commandes::lire_reglages(contexte));
    if (commande == "ecrire_reglages") {
        Reglages r = reglages_par_defaut();
        r.threads = 7;
        return repondre(commandes::ecrire_reglages(r, contexte));
    }
    if (commande == "modifier_reglages")
        return repondre(repondre_reglages(modifier_reglages([](Reglages& r) { r.model = "medium"; }, contexte)));
    if (commande == "etat_historique") return repondre(json_compact(entrees_json(charger_historique(contexte))));
    if (commande == "ajouter_historique") return repondre(vide(ajouter_historique("dicté", 100, contexte)));
    if (commande == "effacer_historique") return repondre(vide(effacer_historique(contexte)));
    if (commande == "etat_modeles") return repondre(serialiser_etats_modeles(etat_modeles(contexte)));
    return 2;
}
