// services-essai: affichage bus dossiers
// The tray icon of the desktop application, seen from a stand-in panel on
// the test session bus (StatusNotifier host), and from a stand-in XEmbed
// system tray when no such host is there.
// ctest-etiquettes: fils
// verrou-ctest: ecran
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <gio/gio.h>

#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include "cadre/linux/bureau.hpp"
#include "cadre/application_commune.hpp"
#include "cadre/constructeur.hpp"
#include "cadre/plateau.hpp"
#include "support/dossier_temporaire.hpp"
#include "support/processus_test.hpp"

using namespace std::chrono_literals;

// The asynchronous lookups of the session bus made in this process: the
// libraries it loads call this program's `g_bus_get`, which hands each to
// GIO's. While `retenir` is set they are held back, and let go as soon as
// another lookup starts or `liberer` is called, on the thread that started
// it: their answers come back to that thread's context.
namespace {
struct RecherchesBus {
    struct Recherche {
        GBusType type;
        GCancellable* annulation;
        GAsyncReadyCallback rappel;
        gpointer donnees;
    };
    std::mutex mutex;
    bool retenir = false;
    std::vector<Recherche> retenues;
    int nombre_retenues = 0;

    using Fonction = void (*)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
    static Fonction vraie() {
        static auto f = reinterpret_cast<Fonction>(dlsym(RTLD_NEXT, "g_bus_get"));
        return f;
    }
    void liberer() {
        std::vector<Recherche> parties;
        {
            std::lock_guard v(mutex);
            parties.swap(retenues);
        }
        for (auto& r : parties) {
            vraie()(r.type, r.annulation, r.rappel, r.donnees);
            if (r.annulation) g_object_unref(r.annulation);
        }
    }
};
RecherchesBus recherches_bus;
}  // namespace

extern "C" void g_bus_get(GBusType type, GCancellable* annulation, GAsyncReadyCallback rappel, gpointer donnees) {
    {
        std::lock_guard v(recherches_bus.mutex);
        if (recherches_bus.retenir) {
            if (annulation) g_object_ref(annulation);
            recherches_bus.retenues.push_back({type, annulation, rappel, donnees});
            ++recherches_bus.nombre_retenues;
            return;
        }
    }
    recherches_bus.liberer();
    RecherchesBus::vraie()(type, annulation, rappel, donnees);
}

namespace ivorel::cadre {
namespace {

std::vector<std::uint8_t> image(const char* nom) {
    std::string t = test::lire_texte(std::string(IVOREL_FIXTURES) + "/plateau/" + nom);
    return {t.begin(), t.end()};
}

// ARGB, row by row, of the two fixture images.
constexpr const char* PIXELS_DEUX_SUR_DEUX = "2x2 ff9a9aa880ff00000000ff00ff0000ff";
constexpr const char* PIXELS_ROUGE = "2x2 ffe05a45ffe05a45ffe05a45ffe05a45";

std::string outil(const char* nom) { return std::string(IVOREL_DOSSIER_OUTILS) + "/" + nom; }

// A desktop application whose setup step builds the tray icon "principale"
// with the menu Dicter, Ouvrir Ivorel, a separator, Quitter; `scenario` then
// runs on a thread of its own, and the application ends when it returns.
class Plateau : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::environnement_bureau()) GTEST_SKIP() << "pas d'affichage X11";
    }

    struct Vu {
        std::mutex mutex;
        std::vector<std::string> evenements;  // "clic gauche relâché", "menu quitter"…
        bool hors_boucle = false;
        void noter(Application& app, std::string e) {
            std::lock_guard v(mutex);
            if (!app.sur_boucle()) hors_boucle = true;
            evenements.push_back(std::move(e));
        }
        bool contient(const std::string& e) {
            std::lock_guard v(mutex);
            return std::find(evenements.begin(), evenements.end(), e) != evenements.end();
        }
    };

    int executer(const std::function<void(Application&)>& scenario) {
        ConstructeurApplication b;
        b.plugin(plugin_plateau());
        std::thread fil;
        b.preparation([&](Application& app) -> Resultat<void> {
            auto* plateau = &app.service<ServicePlateau>();
            auto ouvrir = plateau->creer_element("ouvrir", "Ouvrir Ivorel");
            auto d = plateau->creer_element("dicter", "Dicter");
            auto quitter = plateau->creer_element("quitter", "Quitter");
            if (!ouvrir || !d || !quitter) return echec("éléments non créés");
            dicter = *d;
            DescriptionIcone description;
            description.id = "principale";
            description.image_png = image("deux_sur_deux.png");
            description.infobulle = "Ivorel : prêt";
            description.menu = {dicter, *ouvrir, nullptr, *quitter};
            description.menu_au_clic_gauche = false;
            description.sur_evenement = [this](Application& a, const EvenementIcone& e) {
                static const char* types[] = {"clic", "double clic", "entrée", "déplacement", "sortie"};
                static const char* boutons[] = {"gauche", "droit", "milieu"};
                std::string texte = std::string(types[static_cast<int>(e.type)]) + " " +
                                    boutons[static_cast<int>(e.bouton)];
                if (e.type == TypeEvenementIcone::Clic)
                    texte += e.etat == EtatBouton::Relache ? " relâché" : " enfoncé";
                vu.noter(a, texte + " " + e.id);
            };
            description.sur_menu = [this](Application& a, const std::string& id) {
                vu.noter(a, "menu " + id);
                if (id == "quitter") a.quitter(7);
            };
            {
                std::lock_guard v(recherches_bus.mutex);
                recherches_bus.retenir = retenir_recherches_bus;
            }
            auto r = plateau->creer_icone(std::move(description));
            {
                std::lock_guard v(recherches_bus.mutex);
                recherches_bus.retenir = false;
            }
            if (!r) return echec(r.erreur());
            icone = *r;
            fil = std::thread([&app, &scenario] { scenario(app); });
            return reussi();
        });
        auto app = std::move(b).construire(ivorel::cadre::services_bureau_linux(), ContexteApplication{});
        EXPECT_TRUE(app.ok()) << app.erreur();
        if (!app) return -1;
        int code = (*app)->executer();
        if (fil.joinable()) fil.join();
        icone.reset();
        dicter.reset();
        return code;
    }

    Vu vu;
    // Whether the session bus lookups made while the icon is built are held back.
    bool retenir_recherches_bus = false;
    std::shared_ptr<IconePlateau> icone;
    std::shared_ptr<ElementMenu> dicter;
};

TEST_F(Plateau, UnHoteLitLIconeEtLaCommande) {
    test::ProcessusTest hote({outil("hote_sni")});
    ASSERT_EQ(hote.attendre_ligne("PRET"), "");
    int code = executer([&](Application& app) {
        auto fin = [&] { app.quitter(99); };
        auto inscrit = hote.attendre_ligne("INSCRIT ");
        if (!inscrit) return fin();
        EXPECT_EQ(hote.attendre_ligne("INFOBULLE "), "Ivorel : prêt");
        EXPECT_EQ(hote.attendre_ligne("IMAGE "), PIXELS_DEUX_SUR_DEUX);
        // A left click is the icon's own event, not the menu.
        EXPECT_EQ(hote.attendre_ligne("CLIC_GAUCHE_MENU "), "0");
        EXPECT_EQ(hote.attendre_ligne("MENU "), "Dicter|Ouvrir Ivorel|-|Quitter");
        EXPECT_EQ(app.icone_plateau("principale"), icone);

        hote.ecrire_ligne("activer");
        EXPECT_EQ(hote.attendre_ligne("FAIT"), "");
        EXPECT_TRUE(test::attendre_que([&] { return vu.contient("clic gauche relâché principale"); }));
        hote.ecrire_ligne("secondaire");
        EXPECT_TRUE(test::attendre_que([&] { return vu.contient("clic milieu relâché principale"); }));

        // Changes asked from another thread than the loop's, as the
        // dictation does; each has reached the host once it returns.
        EXPECT_TRUE(dicter->definir_texte("Arrêter la dictée").ok());
        EXPECT_EQ(hote.attendre_ligne("MENU "), "Arrêter la dictée|Ouvrir Ivorel|-|Quitter");
        EXPECT_TRUE(icone->definir_infobulle("Ivorel : enregistrement").ok());
        EXPECT_EQ(hote.attendre_ligne("INFOBULLE "), "Ivorel : enregistrement");
        EXPECT_TRUE(icone->definir_image(image("rouge.png")).ok());
        EXPECT_EQ(hote.attendre_ligne("IMAGE "), PIXELS_ROUGE);
        auto illisible = icone->definir_image({1, 2, 3});
        EXPECT_FALSE(illisible.ok());

        hote.ecrire_ligne("choisir Ouvrir Ivorel");
        EXPECT_TRUE(test::attendre_que([&] { return vu.contient("menu ouvrir"); }));
        hote.ecrire_ligne("choisir Quitter");
        if (!test::attendre_que([&] { return vu.contient("menu quitter"); })) fin();
    });
    EXPECT_EQ(code, 7);
    std::lock_guard v(vu.mutex);
    EXPECT_FALSE(vu.hors_boucle) << "un gestionnaire a été appelé hors de la boucle";
}

// A change made while the host is still reading the icon it has just been
// told of (its tooltip read, its image, click and menu not yet) reaches the
// host, as a dictation started right after the program's start must.
TEST_F(Plateau, UnChangementPendantQueLHoteLitLIconeLuiParvient) {
    test::ProcessusTest hote({outil("hote_sni")});
    ASSERT_EQ(hote.attendre_ligne("PRET"), "");
    int code = executer([&](Application& app) {
        if (hote.attendre_ligne("INFOBULLE ") != "Ivorel : prêt") return app.quitter(99);
        EXPECT_TRUE(icone->definir_infobulle("Ivorel : enregistrement").ok());
        EXPECT_EQ(hote.attendre_ligne("INFOBULLE "), "Ivorel : enregistrement");
        app.quitter(5);
    });
    EXPECT_EQ(code, 5);
}

// The menu's server puts the menu on the bus once its lookup of the bus
// ends, which on a busy machine may come after the icon has its name, while
// a host reads the menu as soon as the icon registers: the icon registers
// only once its menu is there. Here the lookups made while the icon is built
// wait until another starts (the icon's own, looking again for its menu) or
// the host has shown what it first read of the menu.
TEST_F(Plateau, LHoteQuiLitLeMenuDesLInscriptionLeTrouve) {
    test::ProcessusTest hote({outil("hote_sni")});
    ASSERT_EQ(hote.attendre_ligne("PRET"), "");
    retenir_recherches_bus = true;
    int code = executer([&](Application& app) {
        EXPECT_TRUE(hote.attendre_ligne("INSCRIT ").has_value());
        // The menu is read right after whether a left click opens it.
        EXPECT_TRUE(hote.attendre_ligne("CLIC_GAUCHE_MENU ").has_value());
        EXPECT_EQ(hote.attendre_ligne(""), "MENU Dicter|Ouvrir Ivorel|-|Quitter");
        EXPECT_TRUE(app.executer_et_attendre([] { recherches_bus.liberer(); }).ok());
        app.quitter(6);
    });
    EXPECT_EQ(code, 6);
    std::lock_guard v(recherches_bus.mutex);
    EXPECT_GE(recherches_bus.nombre_retenues, 1) << "le menu n'a pas cherché le bus pendant la construction";
}

// A panel busy elsewhere (here: stopped) while the tooltip changes and comes
// back to what it showed reads the same text for each notice once it is
// free, and shows it again: a dictation that starts anew after one that went
// through "transcription" while the panel was busy must still be seen.
TEST_F(Plateau, UnHoteOccupePendantDesChangementsMontreLEtatOuIlsFinissent) {
    test::ProcessusTest hote({outil("hote_sni")});
    ASSERT_EQ(hote.attendre_ligne("PRET"), "");
    int code = executer([&](Application& app) {
        // The first read of the item ends with its menu.
        if (hote.attendre_ligne("INFOBULLE ") != "Ivorel : prêt" || !hote.attendre_ligne("MENU "))
            return app.quitter(99);
        EXPECT_TRUE(icone->definir_infobulle("Ivorel : enregistrement").ok());
        EXPECT_EQ(hote.attendre_ligne("INFOBULLE "), "Ivorel : enregistrement");
        ::kill(hote.pid(), SIGSTOP);
        EXPECT_TRUE(icone->definir_infobulle("Ivorel : transcription").ok());
        EXPECT_TRUE(icone->definir_infobulle("Ivorel : enregistrement").ok());
        ::kill(hote.pid(), SIGCONT);
        EXPECT_EQ(hote.attendre_ligne("INFOBULLE "), "Ivorel : enregistrement");
        app.quitter(5);
    });
    EXPECT_EQ(code, 5);
}

}  // namespace
}  // namespace ivorel::cadre

namespace ivorel::cadre {
namespace {

// With no StatusNotifier host, the icon docks in the XEmbed tray, where a
// click reaches it; once a host appears it leaves that tray for the host,
// and it comes back when the host goes.
TEST_F(Plateau, SansHoteLIconeSeReplieSurLeTiroirXEmbed) {
    test::ProcessusTest tiroir({outil("hote_xembed")});
    ASSERT_EQ(tiroir.attendre_ligne("PRET"), "");
    int code = executer([&](Application& app) {
        auto ancre = tiroir.attendre_ligne("ANCRE ");
        if (!ancre) return app.quitter(99);
        std::string fenetre = ancre->substr(0, ancre->find(' '));
        // GTK takes the icon as docked a moment after the tray has docked
        // it, and sizes it itself: click inside it until the click arrives.
        EXPECT_TRUE(test::attendre_que([&] {
            test::commande("xdotool mousemove --window " + fenetre + " 3 3 click 1");
            return test::attendre_que([&] { return vu.contient("clic gauche relâché principale"); }, 300ms);
        }));
        EXPECT_TRUE(vu.contient("clic gauche enfoncé principale"));

        {
            test::ProcessusTest hote({outil("hote_sni")});
            EXPECT_TRUE(hote.attendre_ligne("INSCRIT ").has_value());
            EXPECT_TRUE(tiroir.attendre_ligne("RETIRE ").has_value());
            EXPECT_EQ(hote.attendre_ligne("MENU "), "Dicter|Ouvrir Ivorel|-|Quitter");
        }
        EXPECT_TRUE(tiroir.attendre_ligne("ANCRE ").has_value());
        app.quitter(3);
    });
    EXPECT_EQ(code, 3);
}

}  // namespace
}  // namespace ivorel::cadre

namespace ivorel::cadre {
namespace {

// A watcher with no host behind it shows nothing: the icon stays in the
// XEmbed tray until the watcher says a host has come.
TEST_F(Plateau, UnVeilleurSansHoteLaisseLIconeAuTiroir) {
    test::ProcessusTest tiroir({outil("hote_xembed")});
    test::ProcessusTest hote({outil("hote_sni"), "--sans-hote"});
    ASSERT_EQ(tiroir.attendre_ligne("PRET"), "");
    ASSERT_EQ(hote.attendre_ligne("PRET"), "");
    int code = executer([&](Application& app) {
        EXPECT_TRUE(hote.attendre_ligne("INSCRIT ").has_value());
        EXPECT_TRUE(tiroir.attendre_ligne("ANCRE ").has_value());
        hote.ecrire_ligne("hote");
        EXPECT_TRUE(tiroir.attendre_ligne("RETIRE ").has_value());
        app.quitter(4);
    });
    EXPECT_EQ(code, 4);
}

}  // namespace
}  // namespace ivorel::cadre
