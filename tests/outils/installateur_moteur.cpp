// An engine variant installed, and used, the way the program does it, from an
// archive on the tests' local HTTPS server: for the tests that kill an
// installation at a chosen point and for those that run what it installed.
// The variant is `windows-x64-nvidia` of the program's catalog with the
// archive's address, digest and size given; the data folders come from the
// environment (APPDATA, LOCALAPPDATA).
//   installateur_moteur installer URL EMPREINTE TAILLE AUTORITE.pem [ETAPE]
//     runs `installer_moteur`: each progress event is one line "progression
//     {json}"; on reaching ETAPE (extraction, permutation) it prints "etape
//     ETAPE" and waits for a line on standard input; the end is one line, "ok"
//     or "erreur MESSAGE".
//   installateur_moteur transcrire EMPREINTE FICHIER
//     the console mode on FICHIER with that variant in the engine catalog
//     (the settings' `compute` chooses it): the text on standard output, the
//     exit code 0 or 1.
#include <array>
#include <cstdio>
#include <iostream>
#include <string>

#include "application_bavarde.hpp"
#include "coeur/console.hpp"
#include "application/installation_moteur.hpp"

using namespace ivorel;
using test::ApplicationBavarde;
using test::ecrire_ligne;

namespace {

std::array<VarianteMoteur, 3> catalogue(const std::string& url, const std::string& empreinte, std::uint64_t taille) {
    static std::string u, e;
    u = url;
    e = empreinte;
    std::array<VarianteMoteur, 3> c = CATALOGUE_MOTEURS;
    c[1].url = u;
    c[1].empreinte = e;
    c[1].taille_attendue = taille;
    return c;
}

const char* nom_etape(EtapeInstallation etape) {
    return etape == EtapeInstallation::extraction ? "extraction" : "permutation";
}

}  // namespace

int main(int argc, char** argv) {
    const std::string commande = argc > 1 ? argv[1] : "";
    const plateforme::Environnement& env = plateforme::environnement_processus();
    if (commande == "installer" && (argc == 6 || argc == 7)) {
        const auto moteurs = catalogue(argv[2], argv[3], std::stoull(argv[4]));
        ContexteProgramme contexte = contexte_programme(env);
        contexte.moteurs = moteurs;
        contexte.http.autorite_certificats = argv[5];
        const std::string arret = argc == 7 ? argv[6] : "";
        contexte.essais.pendant_etape = [&arret](EtapeInstallation etape) {
            if (arret != nom_etape(etape)) return;
            ecrire_ligne(std::string("etape ") + nom_etape(etape));
            std::string reponse;
            std::getline(std::cin, reponse);
        };
        ApplicationBavarde app(EVENEMENT_PROGRESSION_MOTEUR);
        auto r = installer_moteur(app, std::string(moteurs[1].identifiant), contexte);
        ecrire_ligne(r ? "ok" : "erreur " + r.erreur());
        return r ? 0 : 1;
    }
    if (commande == "transcrire" && argc == 4) {
        const auto moteurs = catalogue("", argv[2], 0);
        OptionsConsole options;
        options.fichier = argv[3];
        ContexteProgramme contexte = contexte_programme(env);
        contexte.moteurs = moteurs;
        return transcrire_fichier(options, contexte) ? 0 : 1;
    }
    std::fprintf(stderr,
                 "usage : installateur_moteur installer URL EMPREINTE TAILLE AUTORITE.pem [ETAPE]\n"
                 "        installateur_moteur transcrire EMPREINTE FICHIER\n");
    return 2;
}
