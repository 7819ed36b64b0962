// A desktop application on the framework that shows a test page: the window
// `main` of the program's configuration with the page of the folder given
// (tests/fixtures/cadre) (its script's hash in the policy, an inline script that
// the policy must refuse). The page reports to standard output, one line
// "RAPPORT <cle> <json>" per outcome. Standard input takes orders, one a line:
// "!montrer", "!quitter CODE", or any other text, sent to the page as the
// event "essai-ordre".
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cadre/linux/bureau.hpp"
#include "cadre/application_commune.hpp"
#include "cadre/constructeur.hpp"
#include "configuration/configuration.hpp"
#include "coeur/contexte_programme.hpp"
#include "coeur/dossiers.hpp"
#include "rapports.hpp"

using namespace ivorel;

namespace {

struct Fixture {
    std::string cle;
    std::vector<std::uint8_t> compresse;
};

std::string lire(const std::string& chemin) {
    std::ifstream f(chemin, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> compresser(const std::string& s) {
    std::size_t taille = BrotliEncoderMaxCompressedSize(s.size()) + 64;
    std::vector<std::uint8_t> r(taille);
    BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, s.size(), reinterpret_cast<const std::uint8_t*>(s.data()),
                          &taille, r.data());
    r.resize(taille);
    return r;
}

std::string source_sha256(const std::string& s) {
    unsigned char e[32];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), e, &n, EVP_sha256(), nullptr);
    unsigned char b[64] = {};
    EVP_EncodeBlock(b, e, 32);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b)) + "'";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage : hote_cadre DOSSIER_PAGE\n");
        return 2;
    }
    const std::string dossier = std::string(argv[1]) + "/";
    static std::vector<Fixture> fixtures;
    for (const char* nom : {"index.html", "essai.js", "essai.css"})
        fixtures.push_back({std::string("/") + nom, compresser(lire(dossier + nom))});
    static std::vector<cadre::FichierEmbarque> entrees;
    for (const auto& f : fixtures) entrees.push_back({f.cle, f.compresse.data(), f.compresse.size()});
    cadre::FichiersEmbarques fichiers;
    fichiers.entrees = entrees.data();
    fichiers.nombre = entrees.size();
    fichiers.sources_globales = {source_sha256(lire(dossier + "essai.js"))};
    fichiers.sources_documents["/index.html"];

    cadre::ConstructeurApplication b;
    b.commandes([](cadre::Application& app, cadre::Appel& appel) {
        if (appel.commande == "echo") {
            appel.reponse->reussir(json_compact(appel.arguments));
        } else if (appel.commande == "rapport") {
            test::ecrire_rapport(appel.arguments);
            appel.reponse->reussir("null");
        } else if (appel.commande == "emettre") {
            // Emitted from a worker, answered once the event is on its way.
            auto evenement = appel.arguments.value("evenement", std::string());
            auto charge = json_compact(appel.arguments.value("charge", Json()));
            app.lancer_travail([&app, appel, evenement, charge] {
                app.emettre(evenement, charge);
                appel.reponse->reussir("null");
            });
        } else {
            return false;
        }
        return true;
    });
    b.preparation([](cadre::Application& app) {
        // Orders from standard input, on a thread of their own.
        std::thread([&app] {
            std::string ligne;
            while (std::getline(std::cin, ligne)) {
                if (ligne == "!montrer") {
                    (void)app.montrer_fenetre("main");
                } else if (ligne.rfind("!quitter ", 0) == 0) {
                    app.quitter(std::stoi(ligne.substr(9)));
                } else {
                    app.emettre("essai-ordre", json_compact(Json(ligne)));
                }
            }
        }).detach();
        return reussi();
    });
    auto contexte = creer_contexte(fichiers);
    contexte.dossier_page = dossier_page(contexte_programme(plateforme::environnement_processus()).dossier_donnees);
    auto app = std::move(b).construire(ivorel::cadre::services_bureau_linux(), std::move(contexte));
    if (!app) {
        std::fprintf(stderr, "hote_cadre : %s\n", app.erreur().c_str());
        return 101;
    }
    int code = (*app)->executer();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
