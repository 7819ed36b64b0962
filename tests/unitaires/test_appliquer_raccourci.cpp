// services-essai: affichage
// The push-to-talk shortcut from the text of the settings: its normalisation,
// its registration in place of the one before with the headless plugin, and
// a combination that another program holds on the test display.
// ctest-etiquettes: fils
// verrou-ctest: ecran
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "doubles/application_boucle.hpp"
#include "cadre/constructeur.hpp"
#include "cadre/plugins.hpp"
#include "doubles/raccourci_sans_ecran.hpp"
#include "coeur/contexte_programme.hpp"
#include "application/dictee.hpp"
#include "application/raccourci_dictee.hpp"
#include "support/processus_test.hpp"

namespace ivorel {
namespace {

using namespace std::chrono_literals;
using cadre::analyser_raccourci;

cadre::Raccourci raccourci(const char* texte) { return analyser_raccourci(texte).valeur(); }

TEST(NormaliserRaccourci, SynonymesBlancsEtCasse) {
    struct Cas {
        const char* libelle;
        const char* normalise;
    };
    const Cas cas[] = {
        {"Ctrl+Alt+Space", "CommandOrControl+Alt+Space"},
        {"  ctrl + ALT + space  ", "CommandOrControl+Alt+space"},
        {"Maj+F5", "Shift+F5"},
        {"Win+H", "Super+H"},
        {"Option+K", "Alt+K"},
        {"CMD+meta+Command+super", "Super+Super+Super+Super"},
        {"Control+shift+x", "CommandOrControl+Shift+x"},
        {"Ctrl+Alt+Espace", "CommandOrControl+Alt+Espace"},  // key names are never translated
        {"Ctrl++K", "CommandOrControl+K"},
        {"Ctrl+", "CommandOrControl"},
        {"+", ""},
        {"", ""},
        {"\u00a0Alt\u2003+\tF9\u3000", "Alt+F9"},  // Unicode white space
        {"ĉtrl+K", "ĉtrl+K"},                        // only ASCII letters fold
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.libelle);
        EXPECT_EQ(normaliser_raccourci(c.libelle), c.normalise);
    }
    EXPECT_EQ(normaliser_touche("   "), std::nullopt);
    EXPECT_EQ(normaliser_touche(" MaJ "), "Shift");
}

// The headless application with its shortcut plugin, as the program
// registers it.
class AppliquerRaccourci : public ::testing::Test {
protected:
    void SetUp() override {
        cadre::Montage m;
        auto plugin = std::make_unique<cadre::RaccourcisSansEcran>();
        raccourcis = plugin.get();
        m.plugins.push_back(std::move(plugin));
        app = std::make_unique<cadre::ApplicationSansEcran>(std::move(m), ContexteApplication{});
        ASSERT_TRUE(app->demarrer());
    }
    // Applies `libelle` and gives the result with the lines written.
    std::pair<Resultat<void>, std::string> appliquer(const std::string& libelle) {
        testing::internal::CaptureStderr();
        auto r = appliquer_raccourci(*app, libelle);
        return {std::move(r), testing::internal::GetCapturedStderr()};
    }

    std::unique_ptr<cadre::ApplicationSansEcran> app;
    cadre::RaccourcisSansEcran* raccourcis = nullptr;
};

TEST_F(AppliquerRaccourci, UnTexteValideRemplaceLeRaccourciPrecedent) {
    struct Cas {
        const char* libelle;
        const char* enregistre;
    };
    const Cas cas[] = {
        {"Ctrl+Alt+Space", "Control+Alt+Space"},
        {" ctrl + ALT + space ", "Control+Alt+Space"},
        {"Maj+F5", "Shift+F5"},
        {"Win+H", "Super+H"},
        {"Option+K", "Alt+K"},
        {"F9", "F9"},
        {"Ctrl++K", "Control+K"},
        {"F9", "F9"},  // the same text again: registered anew
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.libelle);
        auto [r, lignes] = appliquer(c.libelle);
        ASSERT_TRUE(r.ok()) << r.erreur();
        EXPECT_EQ(lignes, fmt::format("raccourci : « {} » enregistré sous « {} »\n", c.libelle,
                                      normaliser_raccourci(c.libelle)));
        EXPECT_EQ(raccourcis->enregistres(), std::vector<cadre::Raccourci>{raccourci(c.enregistre)});
    }
}

TEST_F(AppliquerRaccourci, UnTexteInvalideLaisseLeRaccourciPrecedent) {
    ASSERT_TRUE(appliquer("Ctrl+Alt+Space").first.ok());
    for (const char* libelle : {"Ctrl+Alt+Espace", "Ctrl+Alt", "Space+Ctrl", "Ctrl+A+B", "Ctrl+", "+", "",
                                " Hyper + A "}) {
        SCOPED_TRACE(libelle);
        auto [r, lignes] = appliquer(libelle);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.erreur(), fmt::format("Le raccourci « {} » n'est pas valide.", libelle));
        EXPECT_EQ(lignes, "");
        EXPECT_EQ(raccourcis->enregistres(), std::vector<cadre::Raccourci>{raccourci("Ctrl+Alt+Space")});
    }
}

// A combination the system refuses gives the plugin's reason, and the
// shortcut of before is registered again: push-to-talk never disappears.
TEST_F(AppliquerRaccourci, UnRefusDuSystemeRemetLeRaccourciPrecedent) {
    ASSERT_TRUE(appliquer("Ctrl+Alt+Space").first.ok());
    raccourcis->reserver(raccourci("Alt+F7"), "tenu ailleurs");
    auto [r, lignes] = appliquer("alt+f7");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erreur(),
              "Le raccourci « alt+f7 » n'a pas pu être enregistré : il est peut-être déjà pris par une autre "
              "application. (tenu ailleurs)");
    EXPECT_EQ(lignes, "raccourci : « alt+f7 » enregistré sous « Alt+f7 »\n");
    EXPECT_EQ(raccourcis->enregistres(), std::vector<cadre::Raccourci>{raccourci("Ctrl+Alt+Space")});

    // With nothing registered before, nothing is left.
    ASSERT_TRUE(raccourcis->desenregistrer_tout());
    EXPECT_FALSE(appliquer("Alt+F7").first.ok());
    EXPECT_TRUE(raccourcis->enregistres().empty());
}

// The headless plugin delivers as the desktop's does: the press on the event
// loop, the release from a thread of its own after the press handler, a
// press during a pending release after that release.
TEST(CadreRaccourciSansEcran, AppuiSurLaBoucleRelachementSurSonFil) {
    cadre::Montage m;
    auto plugin = std::make_unique<cadre::RaccourcisSansEcran>();
    auto* raccourcis = plugin.get();
    m.plugins.push_back(std::move(plugin));
    cadre::ApplicationAvecBoucle app(std::move(m), ContexteApplication{});
    ASSERT_TRUE(app.demarrer());

    std::mutex mutex;
    std::vector<std::string> journal;
    std::atomic<bool> relache_en_attente{false};
    const auto r = raccourci("Ctrl+Alt+Space");
    ASSERT_TRUE(raccourcis->enregistrer(r, [&](cadre::Application& a, const cadre::Raccourci&, cadre::EtatRaccourci e) {
        const bool appui = e == cadre::EtatRaccourci::Appuye;
        if (!appui) {
            // What the dictation stop does: wait for the loop.
            while (relache_en_attente) std::this_thread::sleep_for(1ms);
            EXPECT_TRUE(a.executer_et_attendre([] {}).ok());
        }
        std::lock_guard v(mutex);
        journal.push_back(std::string(appui ? "appui" : "relâchement") + (a.sur_boucle() ? " boucle" : " fil"));
    }));
    raccourcis->appuyer(r);
    raccourcis->appuyer(r);  // held down: no second press
    relache_en_attente = true;
    raccourcis->relacher(r);
    raccourcis->appuyer(r);  // pressed again before the release was handled
    relache_en_attente = false;
    raccourcis->relacher(r);
    ASSERT_TRUE(raccourcis->attendre_livraisons());
    EXPECT_EQ(journal, (std::vector<std::string>{"appui boucle", "relâchement fil", "appui boucle",
                                                 "relâchement fil"}));
    app.arreter();
}

// On the test display: a combination held by another program is refused
// with the system's reason, and the shortcut of before still starts and ends
// push-to-talk.
TEST(AppliquerRaccourciX11, LeRaccourciPrecedentResteActif) {
    if (!test::environnement_bureau()) GTEST_SKIP() << "pas d'affichage X11";
    // No data folder: the settings are the defaults, and no model is there.
    const plateforme::EnvironnementFixe env;
    cadre::ConstructeurApplication b;
    b.plugin(cadre::plugin_raccourcis_globaux())
        .gerer(std::make_shared<ContexteProgramme>(contexte_programme(env)))
        .gerer(std::make_shared<EnCours>(std::vector<SuiviDictee>{}));
    cadre::ApplicationAvecBoucle app(std::move(b).extraire(), ContexteApplication{});
    ASSERT_TRUE(app.demarrer());
    testing::internal::CaptureStderr();
    ASSERT_TRUE(appliquer_raccourci(app, "Ctrl+Alt+Space").ok());

    test::ProcessusTest autre({std::string(IVOREL_DOSSIER_OUTILS) + "/raccourci_tenu", "Alt+Shift+F7"});
    ASSERT_EQ(autre.attendre_ligne("TENU"), "");
    auto refus = appliquer_raccourci(app, "Alt+Maj+F7");
    ASSERT_FALSE(refus.ok());
    EXPECT_EQ(refus.erreur(),
              "Le raccourci « Alt+Maj+F7 » n'a pas pu être enregistré : il est peut-être déjà pris par une autre "
              "application. (la combinaison est déjà réservée par un autre programme (BadAccess))");

    ASSERT_EQ(test::commande("xdotool keydown ctrl+alt+space sleep 0.2 keyup space keyup ctrl+alt"), 0);
    std::string lignes;
    test::attendre_que([&] {
        lignes += testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        return lignes.find("raccourci : relâchement") != std::string::npos;
    });
    (void)testing::internal::GetCapturedStderr();
    // (The press reports that no model is there.)
    const auto appui = lignes.find("raccourci : appui\n");
    EXPECT_NE(appui, std::string::npos) << lignes;
    EXPECT_GT(lignes.find("raccourci : relâchement\n"), appui) << lignes;
    app.arreter();
}

}  // namespace
}  // namespace ivorel
