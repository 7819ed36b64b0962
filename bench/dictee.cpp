// The dictation's own costs, around what it waits for by design, in the
// program's start-up on the headless runtime with the desktop's real typing,
// windows and sound server (run it under scripts/environnement-prive.sh):
//
// - the end of a dictation of 30 s (48 kHz stereo, injection delay 0, no end
//   beep): from the shortcut's release reaching the program to the last key
//   typed into a window of another program, minus the engine's own run time
//   (the stand-in engine run on the same recording in the same round, as the
//   program runs it). Budget: 15 ms.
// - the start: from the press reaching the program to the first sample
//   captured from the sound server's pipe microphone, fed continuously, with
//   the 80 ms start beep. Budget: the beep's length plus 30 ms.
//
// Prints the medians of 7 rounds and their ratio to the budget (goal: at most 1).
//   bench_dictee [TOURS]
#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "coeur/contexte_programme.hpp"
#include "application/dictee.hpp"
#include "application/fichier_temporaire.hpp"
#include "coeur/moteur.hpp"
#include "doubles/audio_factice.hpp"
#include "plateforme/linux/bureau/bureau.hpp"
#include "plateforme/processus.hpp"
#include "coeur/reglages.hpp"
#include "support/bureau_factice.hpp"
#include "support/dossier_temporaire.hpp"
#include "support/fenetre_cible.hpp"
#include "support/moteur_factice.hpp"
#include "support/processus_test.hpp"

#include "chronometre.hpp"
#include "environnement_banc.hpp"

using ivorel::banc::mediane;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Horloge = std::chrono::steady_clock;
using namespace ivorel;

namespace {

double ms(Horloge::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The desktop's typing, noting when its last text was typed.
class SaisieChronometree : public plateforme::Saisie {
public:
    Resultat<void> saisir(std::string_view texte, std::chrono::milliseconds pause) override {
        auto r = plateforme::saisie_systeme().saisir(texte, pause);
        fin = Horloge::now();
        return r;
    }
    std::uint64_t remappages() const override { return plateforme::saisie_systeme().remappages(); }
    std::atomic<Horloge::time_point> fin{};
};

}  // namespace

int main(int argc, char** argv) {
    if (!banc::dans_environnement_test("bench_dictee")) return 1;
    const int tours = argc > 1 ? std::atoi(argv[1]) : 7;
    test::DossierTemporaire racine;
    const plateforme::EnvironnementFixe env = banc::environnement_programme(racine.chemin());
    const fs::path donnees = racine / "local" / IDENTIFIANT_APPLICATION;
    test::ecrire_texte(donnees / "modeles" / "ggml-small.bin", "modèle");
    const fs::path moteur = test::installer_moteur_factice(
        donnees / "moteurs" / "windows-x64-nvidia",
        Json{{"stdout", "bonjour « tout le monde » ! on se retrouve à midi ?\n"}});
    Reglages reglages = reglages_par_defaut();
    reglages.compute = "windows-x64-nvidia";
    reglages.end_beep = false;
    reglages.injection_delay_ms = 0;
    reglages.max_duration_s = 60;
    const ContexteProgramme contexte = contexte_programme(env);
    if (!enregistrer_reglages(reglages, contexte)) return 1;

    // ---------------------------------------------------------------- the end
    test::FenetreCible cible("Cible");
    plateforme::HoteAudioFactice audio;
    plateforme::DescriptionPeripherique micro;
    micro.nom = "Micro";
    micro.configuration_defaut = {2, 48000, plateforme::FormatEchantillon::F32};
    audio.entrees_decrites = {micro};
    audio.indice_entree_defaut = 0;
    audio.sortie_decrite = micro;
    SaisieChronometree saisie;
    std::vector<float> parole(2 * 30 * 48000);
    for (std::size_t i = 0; i < parole.size(); ++i) parole[i] = 0.3f * std::sin(0.05f * static_cast<float>(i / 2));
    std::vector<double> fins, moteurs;
    {
        test::ProgrammeSansEcran p(true, {&audio, &saisie, &plateforme::fenetres_systeme()}, env);
        for (int t = 0; t < tours + 1; ++t) {
            test::commande("xdotool windowactivate --sync " + std::to_string(cible.fenetre()));
            p.appuyer();
            const bool ouvert = test::attendre_que([&] {
                bool ouvert = false;
                (void)acceder_en_cours(p.app()).enregistrement.acceder(
                    [&](std::optional<Enregistrement>& e) { ouvert = e.has_value(); });
                return ouvert;
            });
            if (!ouvert) {
                std::fprintf(stderr, "bench_dictee : enregistrement attendu après l'appui, pas ouvert en %lld s\n",
                             static_cast<long long>(test::ATTENTE_ESSAI.count()));
                return 1;
            }
            if (!audio.envoyer(std::span<const float>(parole))) {
                std::fprintf(stderr, "bench_dictee : aucun flux d'entrée ouvert pour recevoir les 30 s de parole\n");
                return 1;
            }
            const auto relache = Horloge::now();
            p.relacher();
            p.attendre();
            const double fin = ms(saisie.fin.load() - relache);

            // The engine alone, as the program runs it, on the same recording.
            const std::vector<float> mono(30 * 16000, 0.3f);
            auto wav = FichierTemporaire::ecrire("ivorel-bench", "essai.wav", image_wav(mono).octets(),
                                                 contexte.dossier_temporaire);
            plateforme::Commande c = commande_moteur(moteur, contexte);
            for (const char* a : {"-m", "", "-f", "", "-l", "auto", "-t", "4", "--temperature", "0",
                                  "--no-timestamps", "--no-prints"})
                c.argument(a);
            c.arguments[1] = (donnees / "modeles" / "ggml-small.bin").string();
            c.arguments[3] = wav->chemin().string();
            const auto debut_moteur = Horloge::now();
            const auto execution = plateforme::executer(c, test::ATTENTE_ESSAI);
            const double duree_moteur = ms(Horloge::now() - debut_moteur);
            if (!execution || !execution->reussi()) {
                std::fprintf(stderr, "bench_dictee : le moteur de substitution a échoué : %s\n",
                             !execution                 ? execution.erreur().c_str()
                             : execution->delai_depasse ? "pas fini dans le délai des essais"
                                                        : execution->erreurs.c_str());
                return 1;
            }
            if (t == 0) continue;  // the first round binds the typing's keys
            fins.push_back(fin - duree_moteur);
            moteurs.push_back(duree_moteur);
            cible.vider();
        }
    }
    const double fin = mediane(fins);
    fmt::print("fin d'une dictée de 30 s : {:.1f} ms de la fin du raccourci à la dernière touche, hors moteur "
               "({:.1f} ms) ; rapport au budget de 15 ms : {:.2f} (objectif : au plus 1)\n",
               fin, mediane(moteurs), fin / 15.0);

    // -------------------------------------------------------------- the start
    // A live microphone: 20 ms of quiet sound every 20 ms.
    std::optional<banc::MicroVivant> micro_vivant(std::in_place, std::vector<std::int16_t>(320, 100));
    std::vector<double> debuts;
    {
        test::ProgrammeSansEcran p(true, {&plateforme::hote_audio_systeme(), &saisie, &plateforme::fenetres_systeme()},
                                   env);
        for (int t = 0; t < tours + 1; ++t) {
            const auto appui = Horloge::now();
            p.appuyer();
            Horloge::time_point premier{};
            const bool capte = test::attendre_que(
                [&] {
                    bool capte = false;
                    (void)acceder_en_cours(p.app()).enregistrement.acceder([&](std::optional<Enregistrement>& e) {
                        capte = e && e->capture.echantillons->longueur() > 0;
                    });
                    if (capte) premier = Horloge::now();
                    return capte;
                });
            if (!capte) {
                std::fprintf(stderr, "bench_dictee : premier échantillon du micro attendu, rien de capté en %lld s\n",
                             static_cast<long long>(test::ATTENTE_ESSAI.count()));
                return 1;
            }
            p.relacher();
            p.attendre();
            if (t > 0) debuts.push_back(ms(premier - appui));
            std::this_thread::sleep_for(200ms);
        }
    }
    micro_vivant.reset();
    const double debut = mediane(debuts);
    fmt::print("appui → premier échantillon capté : {:.1f} ms avec un bip de {} ms ; rapport au budget de {} ms : "
               "{:.2f} (objectif : au plus 1)\n",
               debut, reglages.beep_duration_ms, reglages.beep_duration_ms + 30,
               debut / (reglages.beep_duration_ms + 30.0));
    return 0;
}
