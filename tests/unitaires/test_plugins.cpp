// services-essai: dossiers
// The four plugins as the program reaches them through the application
// handle, once the application has initialised them.
// ctest-etiquettes: fils
#include <gtest/gtest.h>

#include <cstdlib>

#include "doubles/application_sans_ecran.hpp"
#include "cadre/demarrage_automatique.hpp"
#include "cadre/plugins.hpp"
#include "cadre/raccourci.hpp"
#include "plateforme/chemins_systeme.hpp"
#include "plateforme/dossiers_systeme.hpp"
#include "support/dossier_temporaire.hpp"

namespace ivorel::cadre {
namespace {

TEST(Plugins, ChaqueServiceEstTrouveParLApplication) {
    // The start-at-login entry must land in a folder of the test's own.
    test::DossierTemporaire dossier;
    const plateforme::EnvironnementFixe env{{{"XDG_CONFIG_HOME", dossier.chemin().string()}}};

    Montage m;
    m.plugins.push_back(plugin_demarrage_automatique({"--autostart"}, plateforme::dossier_demarrage_session(env)));
    m.plugins.push_back(plugin_raccourcis_globaux());
    m.plugins.push_back(plugin_presse_papiers());
    m.plugins.push_back(plugin_notifications());
    ApplicationSansEcran app(std::move(m), ContexteApplication{});
    ASSERT_TRUE(app.demarrer().ok());

    // The headless runtime's own services come after the program's plugins.
    std::vector<std::string> noms;
    for (Plugin* p : app.plugins()) noms.push_back(p->nom());
    EXPECT_EQ(noms, (std::vector<std::string>{"demarrage", "raccourcis", "presse_papiers", "notifications",
                                              "notifications_sans_ecran", "presse_papiers_sans_ecran"}));
    // Each service is found on the program's plugin that provides it.
    EXPECT_EQ(dynamic_cast<Plugin&>(app.service<RaccourcisGlobaux>()).nom(), "raccourcis");
    EXPECT_EQ(dynamic_cast<Plugin&>(app.service<ServicePressePapiers>()).nom(), "presse_papiers");
    EXPECT_EQ(dynamic_cast<Plugin&>(app.service<ServiceNotifications>()).nom(), "notifications");

    // The entry starts this very executable with the launch argument.
    auto& demarrage = app.service<ServiceDemarrageAutomatique>();
    EXPECT_EQ(dynamic_cast<Plugin&>(demarrage).nom(), "demarrage");
    ASSERT_TRUE(demarrage.activer().ok());
    EXPECT_EQ(demarrage.est_actif().valeur(), true);
    std::string entree = test::lire_texte(dossier / "autostart/Ivorel.desktop");
    EXPECT_NE(entree.find("\nExec=\"" + plateforme::executable_courant()->string() + "\" --autostart\n"),
              std::string::npos)
        << entree;
    ASSERT_TRUE(demarrage.desactiver().ok());
    EXPECT_EQ(demarrage.est_actif().valeur(), false);
}

// Before the application has initialised it, a plugin's service answers
// with a failure instead of stopping the program.
TEST(Plugins, AvantLInitialisationLesServicesEchouent) {
    auto demarrage = plugin_demarrage_automatique({"--autostart"}, echec("aucun dossier de démarrage"));
    EXPECT_FALSE(dynamic_cast<ServiceDemarrageAutomatique&>(*demarrage).activer().ok());
    auto raccourcis = plugin_raccourcis_globaux();
    EXPECT_FALSE(dynamic_cast<RaccourcisGlobaux&>(*raccourcis).desenregistrer_tout().ok());
    auto notifications = plugin_notifications();
    EXPECT_FALSE(dynamic_cast<ServiceNotifications&>(*notifications).notifier("a", "b").ok());
}

}  // namespace
}  // namespace ivorel::cadre
