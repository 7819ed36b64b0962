// The console mode against the engine run directly: the same WAV, the same
// weightless model with the dimensions of `small`, the same engine arguments.
// Runs both in turn, pair by pair, and prints the median ratio of their wall
// times (console / engine). The console mode's own work (settings, checks,
// prompt, output) should add next to nothing to the engine's run.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <filesystem>
#include <vector>

#include "plateforme/processus.hpp"
#include "support/processus_test.hpp"
#include "coeur/reglages.hpp"
#include "support/dossier_temporaire.hpp"
#include "support/modele_sans_poids.hpp"
#include "support/programme.hpp"
#include "support/wav_silence.hpp"

#include "chronometre.hpp"

using ivorel::banc::mediane;

namespace fs = std::filesystem;
using namespace ivorel;

namespace {

double secondes(const plateforme::Commande& commande) {
    auto debut = std::chrono::steady_clock::now();
    auto sortie = plateforme::executer(commande, test::ATTENTE_ESSAI);
    double duree = std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
    if (sortie && sortie->delai_depasse) {
        std::fprintf(stderr, "run failed: %s did not end within %lld s\n", commande.programme.c_str(),
                     static_cast<long long>(test::ATTENTE_ESSAI.count()));
        std::exit(1);
    }
    if (!sortie || !sortie->reussi()) {
        std::fprintf(stderr, "run failed: %s\n", sortie ? sortie->erreurs.c_str() : sortie.erreur().c_str());
        std::exit(1);
    }
    return duree;
}

}  // namespace

int main(int argc, char** argv) {
    const int paires = argc > 1 ? std::atoi(argv[1]) : 9;
    const fs::path construction = IVOREL_DOSSIER_CONSTRUCTION;
    test::DossierTemporaire dossier;
    test::installer_programme(dossier / "programme");
    fs::create_directory_symlink(construction / "moteur", dossier / "programme" / "moteur");
    const fs::path modele = dossier / "local" / IDENTIFIANT_APPLICATION / "modeles" / "ggml-small.bin";
    fs::create_directories(modele.parent_path());
    test::ecrire_modele_sans_poids(modele, test::MODELE_SMALL);
    const fs::path audio = dossier / "dictee.wav";
    test::ecrire_wav_silence(audio, 16000 * 5);

    const std::map<std::string, std::string> variables = {{"APPDATA", (dossier / "itinerant").string()},
                                                          {"LOCALAPPDATA", (dossier / "local").string()},
                                                          {"GGML_NO_BACKTRACE", "1"}};
    plateforme::Commande console{(dossier / "programme" / "ivorel").string(), {audio.string(), "-q"}, variables};
    // The command line the console mode gives the engine with the default
    // settings.
    plateforme::Commande moteur{(dossier / "programme" / "moteur" / "whisper-cli.exe").string(),
                                {"-m", modele.string(), "-f", audio.string(), "-l", "auto", "-t", "4",
                                 "--temperature", "0", "--no-timestamps", "--no-prints"},
                                variables};
    secondes(console);  // warm-up: page cache, engine libraries
    std::vector<double> rapports, durees_console, durees_moteur;
    for (int i = 0; i < paires; ++i) {
        double c = secondes(console);
        double m = secondes(moteur);
        durees_console.push_back(c);
        durees_moteur.push_back(m);
        rapports.push_back(c / m);
    }
    fmt::print("console mode: median {:.3f} s, engine alone: median {:.3f} s over {} pairs\n",
               mediane(durees_console), mediane(durees_moteur), paires);
    fmt::print("ratio console / engine (median of pairs): {:.3f} (goal: at most 1.02)\n", mediane(rapports));
    return 0;
}
