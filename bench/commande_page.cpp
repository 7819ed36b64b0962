// A page call's round trip in WebKitGTK: from a script of the program's page
// to the reply of one of the program's synchronous commands (`etat_plateforme`,
// through the dispatcher), against a framework command that does nothing
// (`evenements.cesser_ecoute` of a listener that does not exist), in the same
// run and the same page. The program starts as it always does (its start-up,
// its page, its dispatcher); a script added to the page waits for the load
// event, then times rounds of calls awaited one after another, the two kinds
// alternating, and hands the timings back. Prints the medians per call and
// their ratio (the goal is at most 1.2). Needs a display: run it under
// scripts/environnement-prive.sh.
//   bench_commande_page [TOURS] [APPELS_PAR_TOUR]
// The page reports its start and each round; when it has not moved on within
// ATTENTE_ESSAI, or a call fails, the bench says so and exits with 1.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cadre/application_commune.hpp"
#include "cadre/linux/bureau.hpp"
#include "application/commandes.hpp"
#include "coeur/contexte_programme.hpp"
#include "application/demarrage_interface.hpp"
#include "base/json.hpp"
#include "doubles/attente_essais.hpp"
#include "outils/plugin_script.hpp"

#include "chronometre.hpp"

using ivorel::banc::mediane;

namespace {

using namespace ivorel;

std::string script(int tours, int appels) {
    return "const TOURS = " + std::to_string(tours) + ", APPELS = " + std::to_string(appels) + ";\n" + R"JS(
window.addEventListener('load', async () => {
  const h = window.__ivorel;
  const commande = ['etat_plateforme', {}];
  const cadre = ['evenements.cesser_ecoute', { evenement: 'banc', id: 0 }];
  const tour = async ([nom, args]) => {
    const debut = performance.now();
    for (let i = 0; i < APPELS; ++i) await h.invoquer(nom, args);
    return (performance.now() - debut) / APPELS;
  };
  try {
    await h.invoquer('banc_avancee', {});
    // Warm-up: the first calls compile the paths on both sides.
    await tour(commande);
    await tour(cadre);
    const mesures = { commande: [], cadre: [] };
    for (let t = 0; t < TOURS; ++t) {
      await h.invoquer('banc_avancee', {});
      if (t % 2 === 0) {
        mesures.commande.push(await tour(commande));
        mesures.cadre.push(await tour(cadre));
      } else {
        mesures.cadre.push(await tour(cadre));
        mesures.commande.push(await tour(commande));
      }
    }
    await h.invoquer('banc_resultat', mesures);
  } catch (e) {
    await h.invoquer('banc_resultat', { erreur: String(e) });
  }
});
)JS";
}

// Ends the process, with a line on the error stream, when the page has not
// moved on (its start, a round) within ATTENTE_ESSAI.
class Guetteur {
public:
    void avancer() {
        std::lock_guard verrou(mutex_);
        ++avancees_;
        cv_.notify_all();
    }
    void surveiller() {
        std::thread([this] {
            std::unique_lock verrou(mutex_);
            for (;;) {
                const int vues = avancees_;
                if (!cv_.wait_for(verrou, cadre::ATTENTE_ESSAI, [&] { return avancees_ != vues; })) {
                    std::fprintf(stderr,
                                 "bench_commande_page : la page n'a pas avancé en %lld s (chargement ou tour de "
                                 "mesures attendu)\n",
                                 static_cast<long long>(cadre::ATTENTE_ESSAI.count()));
                    std::_Exit(1);
                }
            }
        }).detach();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int avancees_ = 0;
};

Guetteur guetteur;

}  // namespace

int main(int argc, char** argv) {
    const int tours = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 15;
    const int appels = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 500;

    const plateforme::Environnement& env = plateforme::environnement_processus();
    const ContexteProgramme contexte = contexte_programme(env);
    PiecesInterface pieces = pieces_interface(contexte);
    int code = 1;
    pieces.commandes = [&code, tours, appels, reelles = gestionnaire_commandes()](cadre::Application& app,
                                                                                        cadre::Appel& appel) {
        if (appel.commande == "banc_avancee") {
            guetteur.avancer();
            appel.reponse->reussir("null");
            return true;
        }
        if (appel.commande != "banc_resultat") return reelles(app, appel);
        if (appel.arguments.contains("erreur")) {
            std::fprintf(stderr, "bench_commande_page : un appel de la page a échoué : %s\n",
                         appel.arguments["erreur"].dump().c_str());
            appel.reponse->reussir("null");
            app.quitter(1);
            return true;
        }
        auto commande = appel.arguments.value("commande", std::vector<double>());
        auto cadre = appel.arguments.value("cadre", std::vector<double>());
        appel.reponse->reussir("null");
        if (commande.empty() || cadre.empty()) {
            std::fprintf(stderr, "mesures absentes\n");
            app.quitter(1);
            return true;
        }
        const double mc = mediane(commande) * 1000, mf = mediane(cadre) * 1000;
        if (mc <= 0 || mf <= 0) {
            // The page's clock is coarse: too few calls per round fit in one tick.
            std::fprintf(stderr,
                         "bench_commande_page : durée nulle pour %d appels, plus court que l'horloge de la page "
                         "(davantage d'APPELS_PAR_TOUR)\n",
                         appels);
            app.quitter(1);
            return true;
        }
        std::printf("aller-retour d'un appel de la page, médiane sur %d tours\n", tours);
        std::printf("  etat_plateforme (répartiteur)      : %8.1f µs\n", mc);
        std::printf("  evenements.cesser_ecoute (cadre)   : %8.1f µs\n", mf);
        std::printf("  rapport                            : %8.2f (objectif <= 1.20)\n", mc / mf);
        std::fflush(stdout);
        code = 0;
        app.quitter(0);
        return true;
    };
    const auto& bureau = cadre::services_bureau_linux();
    auto constructeur = assembler_interface(true, std::move(pieces), bureau, contexte);
    constructeur.plugin(std::make_unique<test::PluginScript>("banc", script(tours, appels)));
    auto app = std::move(constructeur).construire(bureau, contexte_sur_fil_dedie(contexte));
    if (!app) {
        std::fprintf(stderr, "bench_commande_page : %s\n", app.erreur().c_str());
        return 101;
    }
    guetteur.surveiller();
    (*app)->executer();
    std::fflush(stdout);
    std::_Exit(code);
}
