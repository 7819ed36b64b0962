// services-essai: affichage
// The global shortcut: its text, then the real thing on the test display,
// driven with xdotool key down and up.
// ctest-etiquettes: fils
// verrou-ctest: ecran
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "cadre/raccourci.hpp"
#include "doubles/application_boucle.hpp"
#include "support/processus_test.hpp"

using namespace ivorel::cadre;
using ivorel::test::commande;

TEST(AnalyseRaccourci, TextesValides) {
    struct Cas {
        const char* texte;
        std::uint8_t modificateurs;
        Touche touche;
    };
    const Cas cas[] = {
        {"CommandOrControl+Alt+Space", MODIF_CONTROLE | MODIF_ALT, Touche::Espace},
        {"commandorcontrol+ALT+space", MODIF_CONTROLE | MODIF_ALT, Touche::Espace},
        {" Control + Alt + Space ", MODIF_CONTROLE | MODIF_ALT, Touche::Espace},
        {"Shift+F5", MODIF_MAJ, fonction(5)},
        {"Super+H", MODIF_SUPER, lettre('H')},
        {"Cmd+KeyH", MODIF_SUPER, lettre('H')},
        {"Option+k", MODIF_ALT, lettre('K')},
        {"F9", 0, fonction(9)},
        {"Ctrl+Ctrl+A", MODIF_CONTROLE, lettre('A')},
        {"CmdOrCtrl+Shift+Alt+Super+Digit7", MODIF_CONTROLE | MODIF_MAJ | MODIF_ALT | MODIF_SUPER, chiffre(7)},
        {"Alt+\\", MODIF_ALT, Touche::BarreInverse},
        {"Alt+/", MODIF_ALT, Touche::Barre},
        {"Ctrl+NumpadAdd", MODIF_CONTROLE, Touche::PavePlus},
        {"Ctrl+NumPlus", MODIF_CONTROLE, Touche::PavePlus},
        {"Ctrl+Num0", MODIF_CONTROLE, pave(0)},
        {"Alt+PauseBreak", MODIF_ALT, Touche::Pause},
        {"MediaTrackPrevious", 0, Touche::MediaPrecedent},
        {"AudioVolumeMute", 0, Touche::VolumeMuet},
        {"Ctrl+ArrowUp", MODIF_CONTROLE, Touche::Haut},
        {"Ctrl+F24", MODIF_CONTROLE, fonction(24)},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.texte);
        auto r = analyser_raccourci(c.texte);
        ASSERT_TRUE(r.ok()) << r.erreur();
        EXPECT_EQ(*r, (Raccourci{c.modificateurs, c.touche}));
    }
}

TEST(AnalyseRaccourci, TextesRefuses) {
    for (const char* texte : {"CommandOrControl+Alt", "Space+CommandOrControl", "CommandOrControl+A+B",
                              "CommandOrControl+", "+", "", "   ", "CommandOrControl+Alt+Espace", "Ctrl++K",
                              "Ctrl+F25", "Ctrl+KeyAB", "Maj+F5", "Ctrl+Digit10", "Hyper+A"}) {
        SCOPED_TRACE(texte);
        EXPECT_FALSE(analyser_raccourci(texte).ok());
    }
}

TEST(AnalyseRaccourci, DescriptionRelue) {
    EXPECT_EQ(decrire_raccourci(*analyser_raccourci("ctrl+alt+space")), "Control+Alt+Space");
    for (const char* texte : {"Super+Shift+F5", "Alt+PageDown", "Control+Num7", "MediaStop"})
        EXPECT_EQ(analyser_raccourci(decrire_raccourci(*analyser_raccourci(texte))).valeur(),
                  analyser_raccourci(texte).valeur())
            << texte;
}

namespace {

struct Evenement {
    EtatRaccourci etat;
    bool sur_boucle;
};

class RaccourciX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ivorel::test::environnement_bureau()) GTEST_SKIP() << "pas d'affichage X11";
        auto s = creer_raccourcis_globaux(app);
        ASSERT_TRUE(s.ok()) << s.erreur();
        service = std::move(*s);
    }
    void TearDown() override {
        service.reset();
        app.arreter();
    }

    GestionnaireRaccourci journaliser() {
        return [this](Application& a, const Raccourci&, EtatRaccourci etat) {
            std::lock_guard verrou(mutex);
            evenements.push_back({etat, a.sur_boucle()});
        };
    }
    std::vector<Evenement> lus() {
        std::lock_guard verrou(mutex);
        return evenements;
    }
    // The events once `n` have come and every key event sent before now has
    // been handled: a witness shortcut is then pressed and released, and its
    // release comes only after everything before it (the keys are read in
    // order on one thread, the presses run in order on the event loop, and
    // the releases are reported in order on another thread), so that an
    // event that should not come shows among those given.
    std::vector<Evenement> attendre(std::size_t n) {
        EXPECT_TRUE(ivorel::test::attendre_que([&] { return lus().size() >= n; }))
            << lus().size() << " événements sur " << n;
        if (!temoin_enregistre) {
            auto r = service->enregistrer(*analyser_raccourci(TEMOIN),
                                          [this](Application&, const Raccourci&, EtatRaccourci etat) {
                                              if (etat == EtatRaccourci::Relache) ++relachements_temoin;
                                          });
            EXPECT_TRUE(r.ok()) << r.erreur();
            temoin_enregistre = true;
        }
        const int avant = relachements_temoin;
        EXPECT_EQ(commande("xdotool key ctrl+shift+F11"), 0);
        EXPECT_TRUE(ivorel::test::attendre_que([&] { return relachements_temoin > avant; }))
            << "le raccourci témoin n'a pas été relâché";
        return lus();
    }
    void enregistrer(const char* texte) {
        auto r = service->enregistrer(*analyser_raccourci(texte), journaliser());
        ASSERT_TRUE(r.ok()) << r.erreur();
    }
    void attendre_appui_puis_relachement(const std::vector<Evenement>& e) {
        ASSERT_EQ(e.size(), 2u);
        EXPECT_EQ(e[0].etat, EtatRaccourci::Appuye);
        EXPECT_TRUE(e[0].sur_boucle);
        EXPECT_EQ(e[1].etat, EtatRaccourci::Relache);
        EXPECT_FALSE(e[1].sur_boucle);
    }

    ApplicationAvecBoucle app;
    std::unique_ptr<RaccourcisGlobaux> service;
    std::mutex mutex;
    std::vector<Evenement> evenements;
    static constexpr const char* TEMOIN = "Ctrl+Shift+F11";
    bool temoin_enregistre = false;
    std::atomic<int> relachements_temoin{0};
};

}  // namespace

// Held for 1.5 s, the key repeats; the handler sees one press, on the event
// loop, and one release, from another thread.
TEST_F(RaccourciX11, UnAppuiLongDonneUnAppuiEtUnRelachement) {
    enregistrer("Ctrl+Alt+Space");
    ASSERT_EQ(commande("xdotool keydown ctrl+alt+space sleep 1.5 keyup space keyup ctrl+alt"), 0);
    attendre_appui_puis_relachement(attendre(2));
}

TEST_F(RaccourciX11, LesVerrousAllumesNeGenentPas) {
    enregistrer("Ctrl+Alt+Space");
    for (const char* verrous : {"Caps_Lock", "Num_Lock", "Caps_Lock Num_Lock"}) {
        SCOPED_TRACE(verrous);
        {
            std::lock_guard verrou(mutex);
            evenements.clear();
        }
        ASSERT_EQ(commande(std::string("xdotool key ") + verrous), 0);
        ASSERT_EQ(commande("xdotool keydown ctrl+alt+space sleep 0.2 keyup space keyup ctrl+alt"), 0);
        auto e = attendre(2);
        ASSERT_EQ(commande(std::string("xdotool key ") + verrous), 0);
        attendre_appui_puis_relachement(e);
    }
}

// Letting go of the modifiers first is no release: the key's own release is.
TEST_F(RaccourciX11, LeRelachementSuitLaToucheEtNonLesModificateurs) {
    enregistrer("Ctrl+Alt+Space");
    ASSERT_EQ(commande("xdotool keydown ctrl+alt+space keyup ctrl+alt sleep 0.4"), 0);
    auto e = lus();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].etat, EtatRaccourci::Appuye);
    ASSERT_EQ(commande("xdotool keyup space"), 0);
    attendre_appui_puis_relachement(attendre(2));
}

TEST_F(RaccourciX11, DesenregistrerLibereLaCombinaison) {
    enregistrer("Ctrl+Alt+Space");
    ASSERT_TRUE(service->desenregistrer_tout().ok());
    ASSERT_EQ(commande("xdotool keydown ctrl+alt+space keyup space keyup ctrl+alt"), 0);
    EXPECT_TRUE(attendre(0).empty());
    ivorel::test::ProcessusTest autre({std::string(IVOREL_DOSSIER_OUTILS) + "/raccourci_tenu", "Ctrl+Alt+Space"});
    EXPECT_EQ(autre.attendre_ligne("TENU"), "");
}

TEST_F(RaccourciX11, UneCombinaisonTenueParUnAutreProgrammeEstRefusee) {
    {
        ivorel::test::ProcessusTest autre({std::string(IVOREL_DOSSIER_OUTILS) + "/raccourci_tenu", "Alt+Shift+F7"});
        ASSERT_EQ(autre.attendre_ligne("TENU"), "");
        auto r = service->enregistrer(*analyser_raccourci("Alt+Shift+F7"), journaliser());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.erreur(), "la combinaison est déjà réservée par un autre programme (BadAccess)");
        // Nothing of the refused registration is left behind.
        enregistrer("Alt+Shift+F8");
    }
    // Once the other program has let it go, it can be registered.
    ASSERT_TRUE(ivorel::test::attendre_que([&] {
        return service->enregistrer(*analyser_raccourci("Alt+Shift+F7"), journaliser()).ok();
    }));
}

TEST_F(RaccourciX11, UnRaccourciDejaEnregistreEstRefuse) {
    enregistrer("Ctrl+Alt+Space");
    EXPECT_FALSE(service->enregistrer(*analyser_raccourci("Control+Alt+Space"), journaliser()).ok());
}

// A release handler that waits for the event loop while the loop registers
// the shortcut again (what the dictation stop and the settings page do at
// the same time) must not lock up.
TEST_F(RaccourciX11, UnGestionnaireQuiAttendLaBouclePendantUnEnregistrement) {
    std::atomic<int> fini{0};
    GestionnaireRaccourci gestionnaire;
    gestionnaire = [&](Application& a, const Raccourci& r, EtatRaccourci etat) {
        if (etat != EtatRaccourci::Relache) return;
        auto attente = a.executer_et_attendre([&] {
            (void)service->desenregistrer_tout();
            (void)service->enregistrer(r, gestionnaire);
        });
        if (attente.ok()) fini++;
    };
    ASSERT_TRUE(service->enregistrer(*analyser_raccourci("Ctrl+Alt+Space"), gestionnaire).ok());
    ASSERT_EQ(commande("xdotool keydown ctrl+alt+space keyup space keyup ctrl+alt"), 0);
    ASSERT_TRUE(ivorel::test::attendre_que([&] { return fini == 1; }));
    ASSERT_EQ(commande("xdotool keydown ctrl+alt+space keyup space keyup ctrl+alt"), 0);
    EXPECT_TRUE(ivorel::test::attendre_que([&] { return fini == 2; }));
}

// A service stopped as soon as it is made (a program that quits at once, or
// a test) must not wait forever for its release thread: the stop may come
// while that thread is about to sleep.
TEST(RaccourciX11Arret, UnServiceArreteAussitotCreeSeTermine) {
    if (!ivorel::test::environnement_bureau()) GTEST_SKIP() << "pas d'affichage X11";
    ApplicationAvecBoucle app;
    auto fin = std::async(std::launch::async, [&] {
        for (int i = 0; i < 400; i++) {
            auto s = creer_raccourcis_globaux(app);
            if (!s.ok()) return s.erreur();
        }
        return std::string();
    });
    if (fin.wait_for(ivorel::test::ATTENTE_ESSAI) != std::future_status::ready) {
        ADD_FAILURE() << "l'arrêt du service des raccourcis ne se termine pas";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    EXPECT_EQ(fin.get(), "");
    app.arreter();
}
