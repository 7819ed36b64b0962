// Runs one of the program's operations on its data files and prints what it
// answers, for the tests that put odd files in place of those files and for
// those that hold the page's stand-in host against the program (APPDATA and
// LOCALAPPDATA name the folders):
//   commande_donnees lire_reglages|reglages_par_defaut|ecrire_reglages [RECORD]|
//                    modifier_reglages|etat_historique|ajouter_historique|
//                    effacer_historique|etat_modeles|etat_moteurs
// `ecrire_reglages` writes RECORD, a JSON text decoded as the page's argument
// is, or without it a fixed record. The answer is one line on standard
// output: "ok " and the reply's JSON text, or "erreur " and the message.
// outil-coeur
#include <cstdio>
#include <string>

#include "coeur/contexte_programme.hpp"
#include "coeur/echange_reglages.hpp"
#include "coeur/historique.hpp"
#include "base/json.hpp"
#include "coeur/modeles.hpp"
#include "coeur/moteur.hpp"
#include "coeur/reglages.hpp"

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

// The record that the JSON text `texte` gives, decoded as the page's
// argument `reglages` is.
Resultat<Reglages> decoder_argument(const std::string& texte) {
    const Json valeur = Json::parse(texte, nullptr, false);
    if (valeur.is_discarded()) return echec("JSON illisible");
    return decoder_reglages(valeur);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string commande = argv[1];
    if (argc > 2 && !(commande == "ecrire_reglages" && argc == 3)) return 2;
    const ContexteProgramme contexte = contexte_programme(plateforme::environnement_processus());
    if (commande == "lire_reglages") return repondre(commandes::lire_reglages(contexte));
    if (commande == "reglages_par_defaut") return repondre(commandes::reglages_par_defaut());
    if (commande == "ecrire_reglages") {
        Reglages r = reglages_par_defaut();
        r.threads = 7;
        if (argc == 3) {
            auto lu = decoder_argument(argv[2]);
            if (!lu) return repondre(echec(lu.erreur()));
            r = *lu;
        }
        return repondre(commandes::ecrire_reglages(r, contexte));
    }
    if (commande == "modifier_reglages")
        return repondre(repondre_reglages(modifier_reglages([](Reglages& r) { r.model = "medium"; }, contexte)));
    if (commande == "etat_historique") return repondre(json_compact(entrees_json(charger_historique(contexte))));
    if (commande == "ajouter_historique") return repondre(vide(ajouter_historique("dicté", 100, contexte)));
    if (commande == "effacer_historique") return repondre(vide(effacer_historique(contexte)));
    if (commande == "etat_modeles") return repondre(serialiser_etats_modeles(etat_modeles(contexte)));
    if (commande == "etat_moteurs") return repondre(serialiser_etats_moteurs(etat_moteurs(contexte)));
    return 2;
}
