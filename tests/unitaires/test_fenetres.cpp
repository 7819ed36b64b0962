// services-essai: affichage dossiers
// The window in front, the walk down the stacking order and bringing a
// window back: on a stand-in desktop, then on the real test display.
// ctest-etiquettes: fils
// verrou-ctest: ecran
#include <gtest/gtest.h>

#include <future>

#include <map>
#include <thread>
#include <vector>

#include "plateforme/linux/bureau/bureau.hpp"
#include "plateforme/fenetres.hpp"
#include "plateforme/saisie.hpp"
#include "support/fenetre_cible.hpp"

// After the test framework, whose headers use a name that Xlib defines.
#include <X11/Xlib.h>

using namespace std::chrono_literals;
using ivorel::plateforme::chercher_fenetre_cible;
using ivorel::plateforme::Fenetre;
using ivorel::plateforme::fenetres_systeme;

namespace {

constexpr std::uint32_t NOUS = 100;

// A desktop given as its stacking order, top first; it counts the windows
// the walk looked at.
class BureauFictif : public ivorel::plateforme::Fenetres {
public:
    struct Fiche {
        bool visible;
        std::uint32_t pid;
    };
    std::optional<Fenetre> devant;
    std::vector<Fenetre> pile;  // top first
    std::map<Fenetre, Fiche> fiches;
    std::vector<Fenetre> examinees;

    std::optional<Fenetre> premier_plan() override { return devant; }
    std::optional<Fenetre> suivante(Fenetre f) override {
        for (std::size_t i = 0; i + 1 < pile.size(); i++)
            if (pile[i] == f) return pile[i + 1];
        return std::nullopt;
    }
    bool visible(Fenetre f) override { return fiches[f].visible; }
    std::uint32_t processus(Fenetre f) override {
        examinees.push_back(f);
        return fiches[f].pid;
    }
    bool existe(Fenetre f) override { return fiches.count(f) != 0; }
    bool ramener(Fenetre) override { return false; }

    void empiler(Fenetre f, bool visible, std::uint32_t pid) {
        pile.push_back(f);
        fiches[f] = {visible, pid};
        if (!devant) devant = f;
    }
};

}  // namespace

TEST(FenetreCible, MarcheDansLaPile) {
    struct Cas {
        const char* nom;
        std::vector<BureauFictif::Fiche> pile;  // windows 1, 2, 3… top first; the first is in front
        std::optional<Fenetre> attendue;
    };
    const Cas cas[] = {
        {"la fenêtre de devant est d'un autre processus", {{true, 7}, {true, 8}}, 1},
        {"nos propres fenêtres sont passées, visibles ou non", {{true, NOUS}, {false, NOUS}, {true, 8}}, 3},
        {"une fenêtre cachée est passée", {{false, 7}, {true, 8}}, 2},
        {"un processus inconnu (0) est passé", {{true, 0}, {true, 8}}, 2},
        {"rien en dessous", {{true, NOUS}, {false, 7}}, std::nullopt},
        {"aucune fenêtre", {}, std::nullopt},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        BureauFictif bureau;
        Fenetre f = 1;
        for (const auto& fiche : c.pile) bureau.empiler(f++, fiche.visible, fiche.pid);
        EXPECT_EQ(chercher_fenetre_cible(bureau, NOUS), c.attendue);
    }
}

TEST(FenetreCible, DeuxCentsFenetresAuPlus) {
    for (int cachees : {199, 200}) {
        BureauFictif bureau;
        for (int i = 1; i <= cachees; i++) bureau.empiler(i, false, 7);
        bureau.empiler(cachees + 1, true, 7);
        auto trouvee = chercher_fenetre_cible(bureau, NOUS);
        if (cachees == 199) {
            EXPECT_EQ(trouvee, Fenetre(200));
        } else {
            // The 201st window is never examined.
            EXPECT_EQ(trouvee, std::nullopt);
            EXPECT_EQ(bureau.examinees.size(), 200u);
            EXPECT_EQ(bureau.examinees.back(), Fenetre(200));
        }
    }
}

class Fenetres : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ivorel::test::environnement_bureau()) GTEST_SKIP() << "pas d'affichage X11";
    }

    // Brings the windows back from the first to the last until the window
    // manager shows them so: the last in front, each directly above the one
    // before it in the stacking order, which the search walks. The manager
    // gives the focus and restacks in steps of its own; on a busy machine
    // the order it publishes can lag the focus, and the focus was seen to
    // move again after ours (cause not found), so the windows are brought
    // back again until the order holds.
    static void empiler(const std::vector<const ivorel::test::FenetreCible*>& fenetres) {
        ASSERT_TRUE(ivorel::test::attendre_que([&] {
            for (const auto* f : fenetres)
                if (!fenetres_systeme().ramener(f->fenetre())) return false;
            if (fenetres_systeme().premier_plan() != fenetres.back()->fenetre()) return false;
            for (std::size_t i = 1; i < fenetres.size(); ++i)
                if (fenetres_systeme().suivante(fenetres[i]->fenetre()) != fenetres[i - 1]->fenetre()) return false;
            return true;
        })) << "l'ordre d'empilement n'est pas devenu celui demandé : "
            << ivorel::test::sortie_commande("xprop -root _NET_CLIENT_LIST_STACKING _NET_ACTIVE_WINDOW");
    }
};

TEST_F(Fenetres, LaFenetreDeDevantEtSonProcessus) {
    ivorel::test::FenetreCible a("fenetres-a");
    ASSERT_TRUE(a.prete());
    ASSERT_TRUE(fenetres_systeme().ramener(a.fenetre()));
    EXPECT_EQ(fenetres_systeme().premier_plan(), a.fenetre());
    EXPECT_TRUE(fenetres_systeme().visible(a.fenetre()));
    EXPECT_EQ(fenetres_systeme().processus(a.fenetre()), static_cast<std::uint32_t>(a.pid()));
    EXPECT_TRUE(fenetres_systeme().existe(a.fenetre()));
    EXPECT_FALSE(fenetres_systeme().existe(0x7ffffff0));
    EXPECT_EQ(fenetres_systeme().processus(0x7ffffff0), 0u);
    EXPECT_FALSE(fenetres_systeme().visible(0x7ffffff0));

    Fenetre disparue = a.fenetre();
    a.terminer();
    EXPECT_TRUE(ivorel::test::attendre_que([&] { return !fenetres_systeme().existe(disparue); }));
    EXPECT_FALSE(fenetres_systeme().ramener(disparue));
}

// What a dictation started from the tray menu does: the window in front
// belongs to the program (here: B stands for it), the window the user worked
// in (A) lies below it; A is found, brought back and receives the text.
TEST_F(Fenetres, LaFenetrePrecedenteEstTrouveeEtRamenee) {
    ivorel::test::FenetreCible a("fenetres-precedente");
    ivorel::test::FenetreCible b("fenetres-programme");
    ASSERT_TRUE(a.prete() && b.prete());
    ASSERT_NO_FATAL_FAILURE(empiler({&a, &b}));

    std::optional<Fenetre> cible;
    ASSERT_TRUE(ivorel::test::attendre_que([&] {
        cible = chercher_fenetre_cible(fenetres_systeme(), static_cast<std::uint32_t>(b.pid()));
        return cible == a.fenetre();
    })) << (cible ? std::to_string(*cible) : "aucune");
    ASSERT_TRUE(fenetres_systeme().ramener(*cible));
    EXPECT_TRUE(ivorel::test::attendre_que([&] { return fenetres_systeme().premier_plan() == a.fenetre(); }));
    ASSERT_TRUE(ivorel::plateforme::saisie_systeme().saisir("retour à A", 0ms).ok());
    EXPECT_EQ(a.attendre_texte("retour à A"), "retour à A");
    EXPECT_EQ(b.texte(), "");
}

// A minimised window is not a target, and bringing it back un-minimises it.
TEST_F(Fenetres, UneFenetreReduite) {
    ivorel::test::FenetreCible a("fenetres-dessous");
    ivorel::test::FenetreCible reduite("fenetres-reduite");
    ivorel::test::FenetreCible b("fenetres-dessus");
    ASSERT_TRUE(a.prete() && reduite.prete() && b.prete());
    ASSERT_NO_FATAL_FAILURE(empiler({&a, &reduite, &b}));
    ASSERT_EQ(ivorel::test::commande("xdotool windowminimize --sync " + std::to_string(reduite.fenetre())), 0);
    ASSERT_TRUE(ivorel::test::attendre_que([&] { return !fenetres_systeme().visible(reduite.fenetre()); }));

    EXPECT_TRUE(ivorel::test::attendre_que([&] {
        return chercher_fenetre_cible(fenetres_systeme(), static_cast<std::uint32_t>(b.pid())) == a.fenetre();
    }));
    ASSERT_TRUE(fenetres_systeme().ramener(reduite.fenetre()));
    EXPECT_TRUE(fenetres_systeme().visible(reduite.fenetre()));
}

// While a bring-back waits for the window manager (here for a window it never
// activates: one that is not shown), the other queries of the windows service
// are answered: the search for a target window is not held up by the wait.
TEST_F(Fenetres, UnRetourQuiAttendNeRetientPasLesAutresQuestions) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    const Window racine = DefaultRootWindow(d);
    const Window cachee = XCreateSimpleWindow(d, racine, 0, 0, 10, 10, 0, 0, 0);
    XSelectInput(d, racine, SubstructureNotifyMask);
    const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    XSync(d, False);

    auto retour = std::async(std::launch::async, [&] { return fenetres_systeme().ramener(cachee); });
    // The request to the window manager is the sign that the wait has begun.
    bool demandee = false;
    for (auto fin = std::chrono::steady_clock::now() + 20s; !demandee && std::chrono::steady_clock::now() < fin;) {
        while (!demandee && XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            demandee = e.type == ClientMessage && e.xclient.message_type == active && e.xclient.window == cachee;
        }
        if (!demandee) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(demandee);
    auto question = std::async(std::launch::async, [] { return fenetres_systeme().premier_plan(); });
    ASSERT_EQ(question.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(retour.wait_for(0s), std::future_status::timeout) << "la question a attendu la fin du retour";
    EXPECT_FALSE(retour.get());
    XDestroyWindow(d, cachee);
    XCloseDisplay(d);
}
