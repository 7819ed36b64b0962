// Download throughput of the program against the `curl` command, in the same
// run, from the tests' local HTTPS server on 127.0.0.1.
//
//   bench_telechargement [MIO]      (default 500)
//
// Serves a file of MIO MiB, then alternates three downloads with `curl` and
// three with the model download task (transfer with 256 KiB reads, progress
// events, then the digest pass and the putting in place), and prints the best
// throughput of each and their ratio. The task's transfer alone (without the
// digest pass, which `curl` does not do) is the task's time less the time of
// one digest of the same file, taken right after.
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "doubles/application_sans_ecran.hpp"
#include "coeur/contexte_programme.hpp"
#include "application/empreinte.hpp"
#include "coeur/modeles.hpp"
#include "coeur/reglages.hpp"
#include "support/dossier_temporaire.hpp"
#include "support/serveur_https.hpp"
#include "application/telechargement.hpp"

namespace {

using namespace ivorel;
using Horloge = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string ecrire_fichier(const fs::path& chemin, std::uint64_t taille) {
    std::vector<char> bloc(1 << 20);
    std::mt19937_64 gen(5);
    std::ofstream f(chemin, std::ios::binary);
    for (std::uint64_t ecrit = 0; ecrit < taille; ecrit += bloc.size()) {
        for (std::size_t i = 0; i < bloc.size(); i += 8) {
            std::uint64_t v = gen();
            std::memcpy(bloc.data() + i, &v, 8);
        }
        f.write(bloc.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(bloc.size(), taille - ecrit)));
    }
    f.close();
    return *empreinte_fichier(chemin);
}

double secondes(Horloge::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mio = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 500;
    const std::uint64_t taille = mio << 20;
    test::DossierTemporaire racine, local;
    std::string empreinte = ecrire_fichier(racine.chemin() / "gros.bin", taille);
    test::ServeurHttps serveur(racine.chemin());
    if (!serveur.pret()) {
        std::fprintf(stderr, "%s\n", serveur.erreur().c_str());
        return 1;
    }
    const std::string url = serveur.url("/gros.bin");
    const std::string autorite = serveur.options_http().autorite_certificats;
    const fs::path sortie_curl = local.chemin() / "curl.bin";

    plateforme::EnvironnementFixe env({{"LOCALAPPDATA", local.chemin().string()},
                                       {"APPDATA", (local.chemin() / "itinerant").string()}});
    Modele m{"small", "Small", "ggml-small.bin", url, empreinte, "", taille};
    ContexteProgramme contexte = contexte_programme(env);
    contexte.modeles = std::span<const Modele>(&m, 1);
    contexte.http = serveur.options_http();

    double meilleur_curl = 1e30, meilleur_tache = 1e30, meilleur_transfert = 1e30;
    for (int essai = 0; essai < 3; ++essai) {
        fs::remove(sortie_curl);
        std::string commande = fmt::format("curl -s -S -f --cacert '{}' -o '{}' '{}'", autorite, sortie_curl.string(), url);
        auto t0 = Horloge::now();
        int rc = std::system(commande.c_str());
        double d = secondes(Horloge::now() - t0);
        if (rc != 0 || fs::file_size(sortie_curl) != taille) {
            std::fprintf(stderr, "curl a échoué (%d)\n", rc);
            return 1;
        }
        meilleur_curl = std::min(meilleur_curl, d);

        cadre::ApplicationSansEcran app;
        app.gerer(std::make_shared<Interruptions>());
        std::error_code ec;
        fs::remove_all(local.chemin() / IDENTIFIANT_APPLICATION, ec);
        t0 = Horloge::now();
        auto r = telecharger_modele(app, "small", contexte)();
        auto t1 = Horloge::now();
        if (!r || !r->verifie) {
            std::fprintf(stderr, "téléchargement : %s\n", r ? "non vérifié" : r.erreur().c_str());
            return 1;
        }
        meilleur_tache = std::min(meilleur_tache, secondes(t1 - t0));
        auto t2 = Horloge::now();
        if (!empreinte_fichier(*chemin_modele(m, contexte))) return 1;
        double empreinte_seule = secondes(Horloge::now() - t2);
        meilleur_transfert = std::min(meilleur_transfert, secondes(t1 - t0) - empreinte_seule);
    }
    double mo = static_cast<double>(taille) / 1e6;
    std::printf("fichier : %llu Mio sur https://127.0.0.1\n", static_cast<unsigned long long>(mio));
    std::printf("curl                         : %8.1f Mo/s\n", mo / meilleur_curl);
    std::printf("programme, transfert         : %8.1f Mo/s (sans la vérification)\n",
                mo / meilleur_transfert);
    std::printf("programme, avec vérification : %8.1f Mo/s\n", mo / meilleur_tache);
    std::printf("rapport transfert / curl     : %.3f (objectif ≥ 0.9)\n", meilleur_curl / meilleur_transfert);
    std::printf("rapport total / curl         : %.3f\n", meilleur_curl / meilleur_tache);
    return 0;
}
