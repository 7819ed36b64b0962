// The program's desktop application as start-up builds it (its pieces, the
// framework's window and page, the real commands), for the end-to-end tests
// of the settings page, with three differences: the model `small` downloads
// from the address given (the tests' local HTTPS server, whose authority is
// trusted) and the two others from the same server, which has no file for
// them (their downloads fail at once), the variant shipped with the program is looked for beside the
// executable given, and a plugin runs the scenario script given in the page
// at document start. The scenario reports through the command
// "essai_rapport" {cle, valeur}, one line "RAPPORT <cle> <json>" each on
// standard output; every line of standard input reaches the page as the
// event "essai-ordre". Given an archive's address, digest and size as well,
// the variant `windows-x64-nvidia` installs from that archive.
//   page_reelle SCENARIO.js EXECUTABLE URL_SMALL EMPREINTE TAILLE AUTORITE.pem
//               [URL_NVIDIA EMPREINTE TAILLE]
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include "cadre/linux/bureau.hpp"
#include "cadre/plugin.hpp"
#include "application/commandes.hpp"
#include "application/demarrage_interface.hpp"
#include "base/json.hpp"
#include "coeur/modeles.hpp"
#include "plugin_script.hpp"
#include "rapports.hpp"

using namespace ivorel;

int main(int argc, char** argv) {
    if (argc != 7 && argc != 10) {
        std::fprintf(stderr, "usage : page_reelle SCENARIO.js EXECUTABLE URL_SMALL EMPREINTE TAILLE AUTORITE.pem "
                             "[URL_NVIDIA EMPREINTE TAILLE]\n");
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    std::string scenario{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    static const std::string url = argv[3], empreinte = argv[4];
    static std::array<Modele, 3> modeles = CATALOGUE_MODELES;
    modeles[0].url = url;
    modeles[0].empreinte = empreinte;
    modeles[0].taille_attendue = std::stoull(argv[5]);
    static const std::string absent = url.substr(0, url.find('/', url.find("://") + 3)) + "/absent.bin";
    modeles[1].url = modeles[2].url = absent;
    static std::array<VarianteMoteur, 3> moteurs = CATALOGUE_MOTEURS;
    static const std::string url_moteur = argc == 10 ? argv[7] : "", empreinte_moteur = argc == 10 ? argv[8] : "";
    if (argc == 10) {
        moteurs[1].url = url_moteur;
        moteurs[1].empreinte = empreinte_moteur;
        moteurs[1].taille_attendue = std::stoull(argv[9]);
    }

    const plateforme::Environnement& env = plateforme::environnement_processus();
    ContexteProgramme contexte = contexte_programme(env, std::filesystem::path(argv[2]));
    contexte.modeles = modeles;
    contexte.moteurs = moteurs;
    contexte.http.autorite_certificats = argv[6];
    auto reelles = gestionnaire_commandes();

    auto pieces = pieces_interface(contexte);
    pieces.commandes = [reelles](cadre::Application& app, cadre::Appel& appel) {
        if (appel.commande != "essai_rapport") return reelles(app, appel);
        test::ecrire_rapport(appel.arguments);
        appel.reponse->reussir("null");
        return true;
    };
    pieces.preparation = [preparation = std::move(pieces.preparation)](cadre::Application& app, bool afficher) {
        std::thread([&app] {
            std::string ligne;
            while (std::getline(std::cin, ligne)) app.emettre("essai-ordre", json_compact(Json(ligne)));
        }).detach();
        return preparation(app, afficher);
    };
    const auto& bureau = cadre::services_bureau_linux();
    auto b = assembler_interface(true, std::move(pieces), bureau, contexte);
    b.plugin(std::make_unique<test::PluginScript>("scenario", std::move(scenario)));
    auto app = std::move(b).construire(bureau, contexte_sur_fil_dedie(contexte));
    if (!app) {
        std::fprintf(stderr, "page_reelle : %s\n", app.erreur().c_str());
        return 101;
    }
    int code = (*app)->executer();
    std::fflush(stdout);
    std::_Exit(code);
}
