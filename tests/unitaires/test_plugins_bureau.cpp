// services-essai: affichage bus notifications dossiers
// The plugins inside the desktop application, as the dictation uses them
// from its worker threads: the clipboard, a notification, and the shortcut
// whose press comes on the event loop.
// ctest-etiquettes: fils
// verrou-ctest: ecran
// verrou-ctest: notifications
#include <gtest/gtest.h>

#include <thread>

#include "cadre/linux/bureau.hpp"
#include "cadre/application_commune.hpp"
#include "cadre/constructeur.hpp"
#include "cadre/plugins.hpp"
#include "cadre/raccourci.hpp"
#include "support/dossier_temporaire.hpp"
#include "support/processus_test.hpp"

using namespace std::chrono_literals;

namespace ivorel::cadre {
namespace {

// Runs the desktop application with the four plugins; `scenario` runs on a
// thread of its own once the loop is ready, and the application ends after it.
int executer(const std::function<void(Application&)>& scenario) {
    // The start-at-login entry is never touched: no folder is named.
    ConstructeurApplication b;
    b.plugin(plugin_demarrage_automatique({"--autostart"}, echec("aucun dossier de démarrage")));
    b.plugin(plugin_raccourcis_globaux());
    b.plugin(plugin_presse_papiers());
    b.plugin(plugin_notifications());
    std::thread fil;
    b.preparation([&](Application& app) -> Resultat<void> {
        fil = std::thread([&app, &scenario] {
            scenario(app);
            app.quitter(0);
        });
        return reussi();
    });
    auto app = std::move(b).construire(ivorel::cadre::services_bureau_linux(), ContexteApplication{});
    EXPECT_TRUE(app.ok()) << app.erreur();
    if (!app) return -1;
    int code = (*app)->executer();
    fil.join();
    return code;
}

class PluginsBureau : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::environnement_bureau()) GTEST_SKIP() << "pas d'affichage X11";
    }
};

// The program keeps the selection and serves it to whoever pastes, while it
// runs; a second write replaces the first.
TEST_F(PluginsBureau, LePressePapiersServiLeTexte) {
    EXPECT_EQ(executer([](Application& app) {
                  for (std::string texte : {"«\u00a0Déjà vu\u00a0» 😀\nligne 2", "second"}) {
                      auto r = app.service<ServicePressePapiers>().ecrire_texte(texte);
                      EXPECT_TRUE(r.ok()) << r.erreur();
                      EXPECT_EQ(test::sortie_commande("xclip -o -selection clipboard"), texte);
                  }
                  EXPECT_FALSE(app.service<ServicePressePapiers>().ecrire_texte("\xff").ok());
              }),
              0);
}

TEST_F(PluginsBureau, UneNotificationDepuisUnFilDeTravail) {
    if (!test::environnement_bureau("IVOREL_JOURNAL_NOTIFICATIONS")) GTEST_SKIP() << "pas de serveur de notifications";
    EXPECT_EQ(executer([](Application& app) {
                  auto r = app.service<ServiceNotifications>().notifier(
                      "Ivorel plugin", "La fenêtre n'a pas pu revenir au premier plan.");
                  EXPECT_TRUE(r.ok()) << r.erreur();
                  EXPECT_TRUE(test::attendre_que([] {
                      return test::lire_texte(std::getenv("IVOREL_JOURNAL_NOTIFICATIONS"))
                                 .find("\tsummary: 'Ivorel plugin'\n\tbody: 'La fenêtre n'a pas pu revenir au "
                                       "premier plan.'\n") != std::string::npos;
                  }));
              }),
              0);
}

TEST_F(PluginsBureau, LAppuiDuRaccourciArriveSurLaBoucle) {
    std::atomic<int> appuis_sur_boucle{0}, relachements_hors_boucle{0};
    EXPECT_EQ(executer([&](Application& app) {
                  auto* raccourcis = &app.service<RaccourcisGlobaux>();
                  auto r = raccourcis->enregistrer(
                      *analyser_raccourci("Ctrl+Shift+F9"), [&](Application& a, const Raccourci&, EtatRaccourci e) {
                          if (e == EtatRaccourci::Appuye && a.sur_boucle()) appuis_sur_boucle++;
                          if (e == EtatRaccourci::Relache && !a.sur_boucle()) relachements_hors_boucle++;
                      });
                  ASSERT_TRUE(r.ok()) << r.erreur();
                  EXPECT_EQ(test::commande("xdotool keydown ctrl+shift+F9 sleep 0.3 keyup F9 keyup ctrl+shift"), 0);
                  EXPECT_TRUE(test::attendre_que([&] { return relachements_hors_boucle == 1; }));
                  EXPECT_TRUE(raccourcis->desenregistrer_tout().ok());
              }),
              0);
    EXPECT_EQ(appuis_sur_boucle, 1);
    EXPECT_EQ(relachements_hors_boucle, 1);
}

}  // namespace
}  // namespace ivorel::cadre
