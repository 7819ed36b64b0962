// One model command run the way the program runs it, in a process of its
// own: for the tests of two programs at work on one data folder. The model
// `small` of the catalog lives at URL on the tests' local HTTPS server, with
// that digest and size; the data folders come from the environment (APPDATA,
// LOCALAPPDATA).
//   commande_modele COMMANDE URL EMPREINTE TAILLE AUTORITE.pem [pause]
// COMMANDE is telecharger_modele, choisir_modele, verifier_modele or
// supprimer_modele. Each progress event is one line "progression {json}";
// with `pause`, once a digest of the model has read its first piece, it
// prints "empreinte" and waits for a line on standard input. The end is one
// line, "fin ok {json}" (the command's reply) or "fin erreur MESSAGE", once
// the work the command left to the workers is done.
#include <cstdio>
#include <iostream>
#include <string>

#include "application_bavarde.hpp"
#include "application/telechargement.hpp"

using namespace ivorel;
using test::ApplicationBavarde;
using test::ecrire_ligne;

namespace {

template <class T, class Serialiser>
Resultat<std::string> en_json(const Resultat<T>& r, Serialiser serialiser) {
    if (!r) return echec(r.erreur());
    return serialiser(*r);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 && !(argc == 7 && std::string(argv[6]) == "pause")) {
        std::fprintf(stderr, "usage : commande_modele COMMANDE URL EMPREINTE TAILLE AUTORITE.pem [pause]\n");
        return 2;
    }
    const std::string commande = argv[1], url = argv[2], empreinte = argv[3];
    const Modele modele{"small", "Small", "ggml-small.bin", url, empreinte, "Pour les tests.", std::stoull(argv[4])};
    ContexteProgramme contexte = contexte_programme(plateforme::environnement_processus());
    contexte.modeles = std::span<const Modele>(&modele, 1);
    contexte.http.autorite_certificats = argv[5];
    if (argc == 7)
        contexte.essais.apres_premier_morceau = [] {
            ecrire_ligne("empreinte");
            std::string reponse;
            std::getline(std::cin, reponse);
        };

    ApplicationBavarde app(EVENEMENT_PROGRESSION_MODELE);
    app.gerer(std::make_shared<Interruptions>());
    Resultat<std::string> r = echec("commande inconnue : " + commande);
    if (commande == "telecharger_modele")
        r = en_json(telecharger_modele(app, "small", contexte)(), serialiser_etat_modele);
    else if (commande == "choisir_modele")
        r = en_json(choisir_modele(app, "small", contexte)(), serialiser_etats_modeles);
    else if (commande == "verifier_modele")
        r = en_json(verifier_modele(app, "small", contexte), serialiser_etat_modele);
    else if (commande == "supprimer_modele")
        r = en_json(supprimer_modele(app, "small", contexte), serialiser_etats_modeles);
    app.attendre_travaux();
    ecrire_ligne(r ? "fin ok " + *r : "fin erreur " + r.erreur());
    return r ? 0 : 1;
}
