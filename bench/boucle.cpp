// The event loop's longest stall while the program works, against the same
// loop idle for the same time in the same run, in the program's start-up on
// the headless runtime with the desktop's real sound server, typing and
// windows (run it under scripts/environnement-prive.sh):
//
// - a dictation of 2 s by the push-to-talk shortcut, from the press to the
//   end of its typing (stand-in engine), with the default beeps, then
//   without beeps;
// - the download of a model of MIO MiB from the tests' local HTTPS server,
//   its digest and its putting in place (`telecharger_modele`);
// - that model's delete (`supprimer_modele`, a synchronous command).
//
// Each page call is delivered on the loop, as the desktop delivers it. Prints
// for each round the longest stall during the work and idle, and the median
// of their differences (goal: at most 50 ms above idle on a quiet machine).
//   bench_boucle [TOURS] [MIO]        (defaults 3 and 256)
#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <random>
#include <thread>

#include "cadre/mesure_boucle.hpp"
#include "application/commandes.hpp"
#include "coeur/contexte_programme.hpp"
#include "application/dictee.hpp"
#include "application/empreinte.hpp"
#include "coeur/modeles.hpp"
#include "plateforme/audio.hpp"
#include "plateforme/linux/bureau/bureau.hpp"
#include "coeur/reglages.hpp"
#include "support/bureau_factice.hpp"
#include "support/dossier_temporaire.hpp"
#include "support/fenetre_cible.hpp"
#include "support/moteur_factice.hpp"
#include "support/processus_test.hpp"
#include "support/serveur_https.hpp"

#include "chronometre.hpp"
#include "environnement_banc.hpp"

using ivorel::banc::mediane;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace ivorel;
using Horloge = cadre::HorlogeBoucle;

namespace {

double ms(Horloge::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs `travail` while a meter of its own watches the program's loop; gives
// the longest stall and how long the work took.
template <class F>
std::pair<Horloge::duration, Horloge::duration> mesurer(cadre::Application& app, F&& travail) {
    cadre::MesureurBoucle mesure([&](std::function<void()> tick) { app.executer_sur_boucle(std::move(tick)); },
                                 cadre::MesureBoucle::Silencieuse);
    mesure.boucle_demarree();
    const auto debut = Horloge::now();
    travail();
    const auto duree = Horloge::now() - debut;
    mesure.boucle_terminee();
    return {mesure.plus_long().duree, duree};
}

// A page call delivered on the loop, as the desktop delivers it; waits for
// its answer from this thread.
cadre::Appel appel(const std::string& commande, Json arguments, std::promise<std::pair<bool, std::string>>& fin) {
    cadre::Appel a;
    a.commande = commande;
    a.arguments = std::move(arguments);
    a.fenetre = "main";
    a.reponse = std::make_shared<cadre::Reponse>(
        commande, [&fin](bool ok, std::string texte) { fin.set_value({ok, std::move(texte)}); });
    return a;
}

bool appeler_sur_boucle(cadre::ApplicationAvecBoucle& app, const std::string& commande, Json arguments) {
    std::promise<std::pair<bool, std::string>> fin;
    auto futur = fin.get_future();
    app.executer_sur_boucle([&app, a = appel(commande, std::move(arguments), fin)]() mutable {
        app.recevoir_appel(std::move(a), true);
    });
    if (futur.wait_for(cadre::ATTENTE_ESSAI) != std::future_status::ready) {
        std::fprintf(stderr, "%s : pas de réponse\n", commande.c_str());
        return false;
    }
    auto [ok, texte] = futur.get();
    if (!ok) std::fprintf(stderr, "%s : %s\n", commande.c_str(), texte.c_str());
    return ok;
}

struct Ligne {
    std::string nom;
    std::vector<double> travail, repos, durees;
};

}  // namespace

int main(int argc, char** argv) {
    if (!banc::dans_environnement_test("bench_boucle")) return 1;
    const int tours = argc > 1 ? std::atoi(argv[1]) : 3;
    const std::uint64_t mio = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 256;
    const std::uint64_t taille = mio << 20;

    test::DossierTemporaire racine, servi;
    const plateforme::EnvironnementFixe env = banc::environnement_programme(racine.chemin());
    const fs::path donnees = racine / "local" / IDENTIFIANT_APPLICATION;
    test::ecrire_texte(donnees / "modeles" / "ggml-small.bin", "modèle");
    test::installer_moteur_factice(donnees / "moteurs" / "windows-x64-nvidia",
                                   Json{{"stdout", "bonjour tout le monde\n"}});
    Reglages reglages = reglages_par_defaut();
    reglages.compute = "windows-x64-nvidia";
    reglages.injection_delay_ms = 0;
    if (!enregistrer_reglages(reglages, contexte_programme(env))) return 1;

    // The model to download: random bytes served from 127.0.0.1.
    {
        std::vector<char> bloc(1 << 20);
        std::mt19937_64 gen(7);
        std::ofstream f(servi / "medium.bin", std::ios::binary);
        for (std::uint64_t ecrit = 0; ecrit < taille; ecrit += bloc.size()) {
            for (auto& c : bloc) c = static_cast<char>(gen());
            f.write(bloc.data(), static_cast<std::streamsize>(bloc.size()));
        }
    }
    const std::string empreinte = *empreinte_fichier(servi / "medium.bin");
    test::ServeurHttps serveur(servi.chemin());
    if (!serveur.pret()) {
        std::fprintf(stderr, "%s\n", serveur.erreur().c_str());
        return 1;
    }
    const std::string url = serveur.url("/medium.bin");
    const std::array<Modele, 2> catalogue{CATALOGUE_MODELES[0],
                                          Modele{"medium", "Medium", "ggml-medium.bin", url, empreinte, "", taille}};
    ContexteProgramme commandes = contexte_programme(env);
    commandes.modeles = catalogue;
    commandes.http = serveur.options_http();

    // A live microphone: 20 ms of a loud tone every 20 ms, so that every
    // dictation is kept and transcribed.
    std::vector<std::int16_t> bloc(320);
    for (std::size_t i = 0; i < bloc.size(); ++i)
        bloc[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 16000));
    std::optional<banc::MicroVivant> micro(std::in_place, std::move(bloc));

    test::FenetreCible cible("Cible");
    std::vector<Ligne> lignes{{"dictée de 2 s, bips", {}, {}, {}},
                              {"dictée de 2 s, sans bips", {}, {}, {}},
                              {fmt::format("téléchargement de {} Mio", mio), {}, {}, {}},
                              {"suppression du modèle", {}, {}, {}}};
    {
        test::ProgrammeSansEcran p(
            true, {&plateforme::hote_audio_systeme(), &plateforme::saisie_systeme(), &plateforme::fenetres_systeme()},
            commandes);
        auto dicter = [&] {
            test::commande("xdotool windowactivate --sync " + std::to_string(cible.fenetre()));
            p.appuyer();
            test::attendre_que([&] {
                bool capte = false;
                (void)acceder_en_cours(p.app()).enregistrement.acceder([&](std::optional<Enregistrement>& e) {
                    capte = e && e->capture.echantillons->longueur() > 0;
                });
                return capte;
            });
            std::this_thread::sleep_for(2s);
            p.relacher();
            p.attendre();
        };
        auto noter = [&](Ligne& l, std::pair<Horloge::duration, Horloge::duration> mesure) {
            const auto repos = mesurer(p.app(), [&] { std::this_thread::sleep_for(mesure.second); });
            l.travail.push_back(ms(mesure.first));
            l.repos.push_back(ms(repos.first));
            l.durees.push_back(ms(mesure.second));
            fmt::print("  {} : {:.1f} ms en {:.0f} ms ; au repos : {:.1f} ms\n", l.nom, ms(mesure.first),
                       ms(mesure.second), ms(repos.first));
            std::fflush(stdout);
        };
        dicter();  // the first binds the typing's keys and opens the sound server's devices
        for (int t = 0; t < tours; ++t) {
            fmt::print("tour {} :\n", t + 1);
            for (bool bips : {true, false}) {
                Reglages r = reglages;
                r.start_beep = r.end_beep = bips;
                if (!enregistrer_reglages(r, commandes)) return 1;
                noter(lignes[bips ? 0 : 1], mesurer(p.app(), dicter));
                cible.vider();
            }
            bool ok = true;
            noter(lignes[2], mesurer(p.app(), [&] {
                      ok = appeler_sur_boucle(p.app(), "telecharger_modele", {{"identifiant", "medium"}});
                  }));
            noter(lignes[3], mesurer(p.app(), [&] {
                      ok = ok && appeler_sur_boucle(p.app(), "supprimer_modele", {{"identifiant", "medium"}});
                  }));
            if (!ok) return 1;
        }
    }
    micro.reset();

    fmt::print("médianes sur {} tours (plus long arrêt de la boucle pendant le travail, puis au repos la même durée) :\n",
               tours);
    for (const Ligne& l : lignes) {
        std::vector<double> ecarts;
        for (std::size_t i = 0; i < l.travail.size(); ++i) ecarts.push_back(l.travail[i] - l.repos[i]);
        const double ecart = mediane(ecarts);
        fmt::print("{:<28} : {:7.1f} ms (au repos {:5.1f} ms, durée {:6.0f} ms) ; écart {:6.1f} ms, rapport à "
                   "l'objectif de 50 ms : {:.2f} (objectif : au plus 1)\n",
                   l.nom, mediane(l.travail), mediane(l.repos), mediane(l.durees), ecart, ecart / 50.0);
    }
    return 0;
}
