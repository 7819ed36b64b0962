// services-essai: aucun
// The loop-stall meter on the headless runtime's real event loop: what it
// measures of a loop held by a job and of an idle one, that it is off unless
// asked for, and its lines on the error stream.
// ctest-etiquettes: fils
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "doubles/application_boucle.hpp"
#include "cadre/mesure_boucle.hpp"
#include "coeur/contexte_programme.hpp"
#include "plateforme/processus.hpp"
#include "support/processus_test.hpp"

namespace ivorel::cadre {
namespace {

using namespace std::chrono_literals;
using test::attendre_que;

// Far longer than a tick takes on a loaded machine, far shorter than the
// bounds below.
constexpr auto TENUE = 300ms;

// Holds the loop for TENUE with a queued job, then waits for the loop to be
// back; gives when the job began.
HorlogeBoucle::time_point tenir_boucle(Application& app) {
    HorlogeBoucle::time_point debut;
    app.executer_sur_boucle([&debut] {
        debut = HorlogeBoucle::now();
        std::this_thread::sleep_for(TENUE);
    });
    EXPECT_TRUE(app.executer_et_attendre([] {}));
    return debut;
}

// The number of this process's threads named "mesure-boucle".
int fils_de_mesure() { return test::fils_du_processus("mesure-boucle"); }

// The milliseconds of each line of `texte` that has the form `modele`
// (a regular expression with one group of digits).
std::vector<long> nombres(const std::string& texte, const std::string& modele) {
    std::vector<long> r;
    const std::regex motif("^" + modele + "$");
    std::istringstream lignes(texte);
    for (std::string ligne; std::getline(lignes, ligne);) {
        std::smatch m;
        if (std::regex_match(ligne, m, motif)) r.push_back(std::stol(m[1]));
    }
    return r;
}

const std::string ARRET = "boucle d'événements : arrêt de ([0-9]+) ms(?:, dont [0-9]+ ms en attente d'un processeur)?";
const std::string PLUS_LONG = "boucle d'événements : plus long arrêt ([0-9]+) ms";

// The program's context reads the variable; start-up turns Erreurs into
// Journalisee (test_demarrage).
TEST(MesureBoucle, LaVariableDemandeLaMesureAvecSesLignes) {
    struct Cas {
        std::optional<std::string> valeur;
        JournalBoucle attendu;
    };
    for (const Cas& c : std::vector<Cas>{{std::nullopt, JournalBoucle::Aucun},
                                         {"1", JournalBoucle::Erreurs},
                                         {"0", JournalBoucle::Aucun},
                                         {"", JournalBoucle::Aucun},
                                         {"1 ", JournalBoucle::Aucun},
                                         {"oui", JournalBoucle::Aucun}}) {
        plateforme::EnvironnementFixe env;
        if (c.valeur) env.definir("IVOREL_MESURE_BOUCLE", *c.valeur);
        EXPECT_EQ(contexte_programme(env).journal_boucle, c.attendu) << c.valeur.value_or("(absente)");
    }
}

// A job that holds the loop is counted whole, even when it begins right
// after a tick ran, and read at once: the wait for the tick behind it counts.
TEST(MesureBoucle, UneBoucleTenueParUnTravailMontreToutSonArret) {
    ApplicationAvecBoucle app;
    app.mesurer_boucle();
    const auto debut = tenir_boucle(app);
    const ArretBoucle arret = app.plus_long_arret_boucle();
    EXPECT_GE(arret.duree, TENUE);
    EXPECT_LT(arret.duree, 5s);
    EXPECT_LE(arret.debut, debut);
    // The loop's end keeps the figure.
    app.arreter();
    EXPECT_GE(app.plus_long_arret_boucle().duree, arret.duree);
}

// Spins on the calling thread until it has had `duree` of processor time.
void occuper_processeur(std::chrono::nanoseconds duree) {
    auto temps = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    const auto fin = temps() + duree;
    while (temps() < fin) {
    }
}

// Of a stall, the part the loop's thread spent waiting for a processor is
// counted apart, and what the job held the loop for is never part of it: a
// job that sleeps, and one that works while a thread of the same priority
// works on the same single processor (each then waits about half the time).
TEST(MesureBoucle, LAttenteDUnProcesseurEstCompteeAPart) {
    if (!plateforme::attente_processeur_du_fil()) GTEST_SKIP() << "le système ne dit pas cette attente";
    enum class Travail { Dort, PartageUnProcesseur };
    for (Travail travail : {Travail::Dort, Travail::PartageUnProcesseur}) {
        SCOPED_TRACE(travail == Travail::Dort ? "dort" : "partage un processeur");
        ApplicationAvecBoucle app;
        app.mesurer_boucle();
        app.executer_sur_boucle([travail] {
            if (travail == Travail::Dort) {
                std::this_thread::sleep_for(TENUE);
                return;
            }
            cpu_set_t avant;
            pthread_getaffinity_np(pthread_self(), sizeof avant, &avant);
            cpu_set_t un;
            CPU_ZERO(&un);
            CPU_SET(sched_getcpu(), &un);
            pthread_setaffinity_np(pthread_self(), sizeof un, &un);
            std::atomic<bool> fini{false};
            std::thread concurrent([&] {
                pthread_setaffinity_np(pthread_self(), sizeof un, &un);
                while (!fini) {
                }
            });
            occuper_processeur(TENUE);
            fini = true;
            concurrent.join();
            pthread_setaffinity_np(pthread_self(), sizeof avant, &avant);
        });
        // The tick behind the job has run: the stall is complete.
        ArretBoucle arret;
        ASSERT_TRUE(attendre_que([&] {
            arret = app.plus_long_arret_boucle();
            return arret.duree >= TENUE && arret.attente_processeur.has_value();
        }));
        const auto tenue = arret.duree - *arret.attente_processeur;
        EXPECT_GE(tenue, TENUE);
        if (travail == Travail::PartageUnProcesseur) {
            EXPECT_GE(*arret.attente_processeur, TENUE / 3);
        }
        app.arreter();
    }
}

// Measured from the loop's start when asked for before it; an idle loop
// shows no stall near the time it has been idle.
TEST(MesureBoucle, UneBoucleAuReposResteLoinDuTempsEcoule) {
    ContexteApplication contexte;
    contexte.mesure_boucle = MesureBoucle::Silencieuse;
    ApplicationAvecBoucle app(Montage{}, std::move(contexte));
    const auto repos = 2s;
    std::this_thread::sleep_for(repos);
    const ArretBoucle arret = app.plus_long_arret_boucle();
    EXPECT_GT(arret.duree, 0s);
    EXPECT_LT(arret.duree, repos / 2);
}

// Off by default: no thread, no figure, no line, however long the loop is
// held; a test's request starts it on the running loop, and the loop's end
// stops it.
TEST(MesureBoucle, EteinteSansDemande) {
    testing::internal::CaptureStderr();
    {
        ApplicationAvecBoucle app;
        tenir_boucle(app);
        EXPECT_EQ(fils_de_mesure(), 0);
        EXPECT_EQ(app.plus_long_arret_boucle().duree, HorlogeBoucle::duration::zero());

        app.mesurer_boucle();
        EXPECT_TRUE(attendre_que([] { return fils_de_mesure() == 1; }));
        app.arreter();
        EXPECT_TRUE(attendre_que([] { return fils_de_mesure() == 0; }));
        // Nothing starts it once the loop has ended.
        app.mesurer_boucle();
        EXPECT_EQ(fils_de_mesure(), 0);
    }
    const std::string erreurs = testing::internal::GetCapturedStderr();
    EXPECT_EQ(erreurs.find("boucle d'événements"), std::string::npos) << erreurs;
}

// The meter's lines, written through the line writer it is given: one for
// each stall of 100 ms or more as soon as the loop runs again, the longest
// at the loop's end; none when it is silent.
TEST(MesureBoucle, LignesDesArretsEtDuPlusLong) {
    for (MesureBoucle mode : {MesureBoucle::Journalisee, MesureBoucle::Silencieuse}) {
        SCOPED_TRACE(mode == MesureBoucle::Journalisee ? "journalisée" : "silencieuse");
        ApplicationAvecBoucle app;
        std::mutex m;
        std::string lignes;
        auto lire = [&] {
            std::lock_guard v(m);
            return lignes;
        };
        MesureurBoucle mesure([&](std::function<void()> tick) { app.executer_sur_boucle(std::move(tick)); }, mode,
                              [&](std::string_view ligne) {
                                  std::lock_guard v(m);
                                  lignes += ligne;
                              });
        mesure.boucle_demarree();
        tenir_boucle(app);
        if (mode == MesureBoucle::Journalisee) {
            ASSERT_TRUE(attendre_que([&] { return !nombres(lire(), ARRET).empty(); })) << lire();
            const auto arrets = nombres(lire(), ARRET);
            EXPECT_GE(*std::max_element(arrets.begin(), arrets.end()), 300);
            EXPECT_LT(*std::max_element(arrets.begin(), arrets.end()), 5000);
            for (long n : arrets) EXPECT_GE(n, 100) << lire();
        }
        mesure.boucle_terminee();
        const std::string tout = lire();
        if (mode == MesureBoucle::Silencieuse) {
            EXPECT_EQ(tout, "");
            continue;
        }
        // Every line is whole and of one of the two forms, the longest last.
        ASSERT_FALSE(tout.empty());
        EXPECT_EQ(tout.back(), '\n');
        const auto arrets = nombres(tout, ARRET);
        const auto plus_long = nombres(tout, PLUS_LONG);
        EXPECT_EQ(arrets.size() + plus_long.size(), static_cast<std::size_t>(std::count(tout.begin(), tout.end(), '\n')))
            << tout;
        ASSERT_EQ(plus_long.size(), 1u) << tout;
        EXPECT_EQ(tout.substr(tout.rfind("boucle")), "boucle d'événements : plus long arrêt " +
                                                          std::to_string(plus_long[0]) + " ms\n");
        EXPECT_GE(plus_long[0], *std::max_element(arrets.begin(), arrets.end()));
    }
}

// With the context's request (the variable, at start-up) the runtime writes
// the longest stall on the process's error stream when its loop ends.
TEST(MesureBoucle, LaBoucleJournaliseeEcritSonPlusLongArretASaFin) {
    testing::internal::CaptureStderr();
    {
        ContexteApplication contexte;
        contexte.mesure_boucle = MesureBoucle::Journalisee;
        ApplicationAvecBoucle app(Montage{}, std::move(contexte));
        EXPECT_TRUE(attendre_que([] { return fils_de_mesure() == 1; }));
        tenir_boucle(app);
        app.arreter();
    }
    const std::string erreurs = testing::internal::GetCapturedStderr();
    const auto plus_long = nombres(erreurs, PLUS_LONG);
    ASSERT_EQ(plus_long.size(), 1u) << erreurs;
    EXPECT_GE(plus_long[0], 300);
    EXPECT_LT(plus_long[0], 5000);
}

}  // namespace
}  // namespace ivorel::cadre
