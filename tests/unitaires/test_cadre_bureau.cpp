// services-essai: affichage bus dossiers
// ctest-etiquettes: fils
// verrou-ctest: ecran
// The desktop application for real, under the test X server and window
// manager: the program's own window and page, and the page bridge driven by a
// test page in the framework's test host (tests/outils/hote_cadre).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <X11/Xproto.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "doubles/attente_essais.hpp"
#include "cadre/linux/bureau.hpp"
#include "configuration/configuration.hpp"
#include "base/json.hpp"
#include "cadre/constructeur.hpp"
#include "cadre/application_commune.hpp"
#include "plateforme/processus.hpp"
#include "coeur/reglages.hpp"
#include "support/dossier_temporaire.hpp"

extern char** environ;

namespace ivorel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string PROGRAMME = IVOREL_DOSSIER_CONSTRUCTION "/ivorel";
const std::string HOTE = IVOREL_DOSSIER_OUTILS "/hote_cadre";

// A child with its standard input and output on pipes; ended (SIGKILL) and
// waited for at destruction unless it already ended.
class Enfant {
public:
    explicit Enfant(std::vector<std::string> arguments) {
        int entree[2], sortie[2];
        EXPECT_EQ(pipe(entree), 0);
        EXPECT_EQ(pipe(sortie), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, entree[0], 0);
        posix_spawn_file_actions_adddup2(&actions, sortie[1], 1);
        posix_spawn_file_actions_addclose(&actions, entree[1]);
        posix_spawn_file_actions_addclose(&actions, sortie[0]);
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(entree[0]);
        close(sortie[1]);
        entree_ = entree[1];
        sortie_ = sortie[0];
    }
    ~Enfant() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(entree_);
        close(sortie_);
    }

    void ecrire(const std::string& ligne) {
        std::string l = ligne + "\n";
        EXPECT_EQ(write(entree_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
    }

    // The next line of standard output, or nothing after `delai`.
    std::optional<std::string> ligne(std::chrono::milliseconds delai) {
        auto fin = std::chrono::steady_clock::now() + delai;
        for (;;) {
            auto nl = tampon_.find('\n');
            if (nl != std::string::npos) {
                std::string l = tampon_.substr(0, nl);
                tampon_.erase(0, nl + 1);
                return l;
            }
            auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
            if (reste <= 0ms) return std::nullopt;
            pollfd p{sortie_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(reste.count())) <= 0) continue;
            char b[4096];
            ssize_t n = read(sortie_, b, sizeof b);
            if (n <= 0) return std::nullopt;
            tampon_.append(b, static_cast<std::size_t>(n));
        }
    }

    // The exit code, waiting at most `delai`; nothing if it is still running.
    std::optional<int> fin(std::chrono::milliseconds delai) {
        auto limite = std::chrono::steady_clock::now() + delai;
        while (std::chrono::steady_clock::now() < limite) {
            int statut = 0;
            if (waitpid(pid_, &statut, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(statut) ? WEXITSTATUS(statut) : 128 + WTERMSIG(statut);
            }
            std::this_thread::sleep_for(20ms);
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
    int entree_ = -1, sortie_ = -1;
    std::string tampon_;
};

std::string sortie_de(std::vector<std::string> arguments) {
    plateforme::Commande c;
    c.programme = arguments[0];
    c.arguments.assign(arguments.begin() + 1, arguments.end());
    auto r = plateforme::executer(c, cadre::ATTENTE_ESSAI);
    return r ? r->sortie : std::string();
}

bool attendre(const std::function<bool()>& condition, std::chrono::milliseconds delai) {
    auto fin = std::chrono::steady_clock::now() + delai;
    while (std::chrono::steady_clock::now() < fin) {
        if (condition()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return condition();
}

// What xwininfo says of the top-level window titled "Ivorel".
struct Fenetre {
    bool existe = false;
    std::string etat;  // "IsViewable", "IsUnMapped"
    std::string id;
    int x = 0, y = 0, largeur = 0, hauteur = 0;
};

Fenetre fenetre_ivorel() {
    Fenetre f;
    auto texte = sortie_de({"/usr/bin/xwininfo", "-name", "Ivorel"});
    std::smatch m;
    if (!std::regex_search(texte, m, std::regex(R"(Window id: (0x[0-9a-f]+))"))) return f;
    f.existe = true;
    f.id = m[1];
    auto nombre = [&](const char* motif) {
        std::smatch n;
        return std::regex_search(texte, n, std::regex(motif)) ? std::stoi(n[1]) : -1;
    };
    f.x = nombre(R"(Absolute upper-left X:\s+(-?\d+))");
    f.y = nombre(R"(Absolute upper-left Y:\s+(-?\d+))");
    f.largeur = nombre(R"(Width:\s+(\d+))");
    f.hauteur = nombre(R"(Height:\s+(\d+))");
    if (std::regex_search(texte, m, std::regex(R"(Map State: (\w+))"))) f.etat = m[1];
    return f;
}

// The ICCCM state the window manager gives the window: Normal, Iconic, Withdrawn.
std::string etat_gestionnaire(const std::string& id) {
    auto texte = sortie_de({"/usr/bin/xprop", "-id", id, "WM_STATE"});
    std::smatch m;
    if (std::regex_search(texte, m, std::regex(R"(window state: (\w+))"))) return m[1];
    return "Withdrawn";
}

// The screen's pixel at (x, y) as "#RRGGBB", from a screenshot kept at `image`.
std::string pixel_ecran(const std::string& image, int x, int y) {
    sortie_de({"/usr/bin/import", "-window", "root", image});
    auto texte = sortie_de({"/usr/bin/convert", image, "-crop", fmt::format("1x1+{}+{}", x, y), "txt:-"});
    std::smatch m;
    return std::regex_search(texte, m, std::regex(R"(#[0-9A-F]{6})")) ? m[0].str() : std::string();
}

// Whether a compositing manager runs on the screen (it owns the selection
// _NET_WM_CM_S0 of screen 0).
bool compositeur_present() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return false;
    const bool present = XGetSelectionOwner(d, XInternAtom(d, "_NET_WM_CM_S0", False)) != None;
    XCloseDisplay(d);
    return present;
}

bool ecran_present() {
    const char* env = std::getenv("IVOREL_ENV_TEST");
    const char* affichage = std::getenv("DISPLAY");
    bool present = affichage != nullptr && *affichage != '\0';
    if (!present && env != nullptr && std::string(env) == "1") ADD_FAILURE() << "IVOREL_ENV_TEST=1 sans DISPLAY";
    return present;
}

#define EXIGER_ECRAN()                                                   \
    do {                                                                 \
        if (!ecran_present()) {                                          \
            if (std::getenv("IVOREL_ENV_TEST") == nullptr) GTEST_SKIP(); \
            return;                                                      \
        }                                                                \
    } while (0)

TEST(CadreBureau, LaFenetrePrincipaleSansDecorationsMontreLaPageDuProgramme) {
    EXIGER_ECRAN();
    Enfant ivorel({PROGRAMME});
    ASSERT_TRUE(attendre([] { return fenetre_ivorel().etat == "IsViewable"; }, cadre::ATTENTE_ESSAI));
    auto f = fenetre_ivorel();
    EXPECT_EQ(f.largeur, 560);
    EXPECT_EQ(f.hauteur, 640);
    // Centred on the 1280 × 800 screen, with no frame from the window manager.
    EXPECT_EQ(f.x, (1280 - 560) / 2);
    EXPECT_EQ(f.y, (800 - 640) / 2);
    auto cadre = sortie_de({"/usr/bin/xprop", "-id", f.id, "_NET_FRAME_EXTENTS"});
    EXPECT_NE(cadre.find("= 0, 0, 0, 0"), std::string::npos) << cadre;
    // Where the toolkit cannot draw the shadow (no compositor here), it
    // draws no edges of its own either.
    auto ombre = sortie_de({"/usr/bin/xprop", "-id", f.id, "_GTK_FRAME_EXTENTS"});
    EXPECT_EQ(ombre.find('='), std::string::npos) << ombre;
    // The page's style sheet, served from the program's scheme, draws the
    // header: 44 px high, ending in a 1 px rule of the border colour.
    fs::create_directories(IVOREL_DOSSIER_CONSTRUCTION "/artefacts");
    const std::string image = IVOREL_DOSSIER_CONSTRUCTION "/artefacts/fenetre-principale.png";
    EXPECT_TRUE(attendre([&] { return pixel_ecran(image, f.x + 280, f.y + 43) == "#2D2D3D"; }, cadre::ATTENTE_ESSAI))
        << pixel_ecran(image, f.x + 280, f.y + 43);
}

// With a compositor and a window manager that takes the shadow's extents,
// the window without decorations has the toolkit's shadow around its page.
TEST(CadreBureau, LaFenetreSansDecorationsALOmbreDeLaBoiteAOutils) {
    EXIGER_ECRAN();
    Enfant annonce({IVOREL_DOSSIER_OUTILS "/ombres_annoncees"});
    ASSERT_EQ(annonce.ligne(cadre::ATTENTE_ESSAI), "PRET");
    Enfant compositeur({"/usr/bin/xcompmgr"});
    // The toolkit looks for a compositor when the window is made.
    ASSERT_TRUE(attendre(compositeur_present, cadre::ATTENTE_ESSAI));
    sortie_de({"/usr/bin/xsetroot", "-solid", "#808080"});
    Enfant ivorel({PROGRAMME});
    ASSERT_TRUE(attendre([] { return fenetre_ivorel().etat == "IsViewable"; }, cadre::ATTENTE_ESSAI));
    auto f = fenetre_ivorel();
    const std::string ombre = sortie_de({"/usr/bin/xprop", "-id", f.id, "_GTK_FRAME_EXTENTS"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(ombre, m, std::regex(R"(= (\d+), (\d+), (\d+), (\d+))"))) << ombre;
    const int gauche = std::stoi(m[1]), droite = std::stoi(m[2]), haut = std::stoi(m[3]), bas = std::stoi(m[4]);
    EXPECT_GT(std::min({gauche, droite, haut, bas}), 0);
    // The page keeps its size inside; the shadow darkens the grey beside it.
    EXPECT_EQ(f.largeur - gauche - droite, 560);
    EXPECT_EQ(f.hauteur - haut - bas, 640);
    fs::create_directories(IVOREL_DOSSIER_CONSTRUCTION "/artefacts");
    const std::string image = IVOREL_DOSSIER_CONSTRUCTION "/artefacts/fenetre-ombre.png";
    EXPECT_TRUE(attendre(
        [&] {
            const std::string p = pixel_ecran(image, f.x + f.largeur - droite + 2, f.y + f.hauteur / 2);
            return !p.empty() && p != "#808080" && std::stoi(p.substr(1, 2), nullptr, 16) < 0x80;
        },
        cadre::ATTENTE_ESSAI));
    annonce.ecrire("");
    EXPECT_EQ(annonce.ligne(cadre::ATTENTE_ESSAI), "REMIS");
}

TEST(CadreBureau, UnDemarrageDiscretLaisseLaFenetreCachee) {
    EXIGER_ECRAN();
    // Its error stream read with its output: the shortcut's line comes from
    // the start-up step, which hides the window at its end.
    Enfant ivorel({"/bin/sh", "-c", "exec \"$0\" --autostart 2>&1", PROGRAMME});
    std::optional<std::string> ligne;
    while ((ligne = ivorel.ligne(cadre::ATTENTE_ESSAI)) && ligne->find("raccourci") == std::string::npos) {
    }
    ASSERT_TRUE(ligne) << "pas de fin de démarrage";
    ASSERT_TRUE(attendre([] { return fenetre_ivorel().existe; }, cadre::ATTENTE_ESSAI));
    EXPECT_TRUE(attendre(
        [] {
            auto f = fenetre_ivorel();
            return f.etat == "IsUnMapped" && etat_gestionnaire(f.id) == "Withdrawn";
        },
        cadre::ATTENTE_ESSAI));
    auto f = fenetre_ivorel();
    EXPECT_EQ(f.etat, "IsUnMapped");
    EXPECT_EQ(etat_gestionnaire(f.id), "Withdrawn");
    EXPECT_FALSE(ivorel.fin(0ms).has_value());  // it lives on
}

// The folders made under a folder while it is watched (inotify), each with
// every mode it was seen with: when its creation was told, and at each change
// of its attributes after. A folder made before its parent was watched is
// seen when the watch is set.
class GuetteurDossiers {
public:
    explicit GuetteurDossiers(const fs::path& racine) : descripteur_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(descripteur_, 0);
        surveiller(racine);
    }
    ~GuetteurDossiers() { close(descripteur_); }

    // Reads what has happened until `fin` holds, for at most `delai`.
    bool lire_jusqua(const std::function<bool()>& fin, std::chrono::milliseconds delai) {
        const auto limite = std::chrono::steady_clock::now() + delai;
        for (;;) {
            lire();
            if (fin()) return true;
            if (std::chrono::steady_clock::now() >= limite) return false;
            pollfd p{descripteur_, POLLIN, 0};
            poll(&p, 1, 100);
        }
    }
    // Reads what is still queued.
    void lire() {
        alignas(inotify_event) char tampon[65536];
        for (ssize_t n; (n = read(descripteur_, tampon, sizeof tampon)) > 0;) {
            for (char* e = tampon; e < tampon + n;) {
                const auto* evenement = reinterpret_cast<const inotify_event*>(e);
                e += sizeof(inotify_event) + evenement->len;
                auto dossier = surveilles_.find(evenement->wd);
                if (dossier == surveilles_.end()) continue;
                noter(evenement->len > 0 ? dossier->second / evenement->name : dossier->second);
            }
        }
    }

    std::map<fs::path, std::vector<fs::perms>> modes;

private:
    void surveiller(const fs::path& dossier) {
        const int surveillance =
            inotify_add_watch(descripteur_, dossier.c_str(), IN_CREATE | IN_ATTRIB | IN_MOVED_TO | IN_ONLYDIR);
        if (surveillance < 0) return;  // gone meanwhile
        surveilles_[surveillance] = dossier;
        std::error_code e;
        for (const auto& entree : fs::directory_iterator(dossier, e)) noter(entree.path());
    }
    void noter(const fs::path& chemin) {
        std::error_code e;
        const auto etat = fs::symlink_status(chemin, e);
        if (e || !fs::is_directory(etat)) return;
        const bool nouveau = modes.count(chemin) == 0;
        modes[chemin].push_back(etat.permissions() & fs::perms::mask);
        if (nouveau) surveiller(chemin);
    }

    int descripteur_;
    std::map<int, fs::path> surveilles_;
};

// A first start of the program, under the usual umask 022, with data folders
// that do not exist yet: every folder made under them down to the web view's
// folders for its data and its cache is its user's alone from its creation
// on, and stays so. What the web view makes inside those two is its own
// business, and out of anyone else's reach.
TEST(CadreBureau, UnPremierDemarrageFaitSesDossiersPrivesDesLeurCreation) {
    EXIGER_ECRAN();
    test::DossierTemporaire racine;
    GuetteurDossiers guetteur(racine.chemin());
    const fs::path page = racine / "local" / IDENTIFIANT_APPLICATION / "webview";
    {
        Enfant ivorel({"/usr/bin/env", "APPDATA=" + (racine / "itinerant").string(),
                       "LOCALAPPDATA=" + (racine / "local").string(), "/bin/sh", "-c", "umask 022 && exec \"$0\"",
                       PROGRAMME});
        // The window shown, and the web view's folders there.
        EXPECT_TRUE(guetteur.lire_jusqua(
            [&] {
                return fenetre_ivorel().etat == "IsViewable" && fs::is_directory(page / "donnees") &&
                       fs::is_directory(page / "cache");
            },
            cadre::ATTENTE_ESSAI));
    }
    guetteur.lire();
    for (const auto& entree : fs::recursive_directory_iterator(racine.chemin()))
        if (entree.is_directory()) guetteur.modes[entree.path()].push_back(entree.status().permissions() & fs::perms::mask);

    for (const fs::path& attendu : {racine / "local", racine / "local" / IDENTIFIANT_APPLICATION, page,
                                    page / "donnees", page / "cache"})
        EXPECT_EQ(guetteur.modes.count(attendu), 1u) << attendu;
    for (const auto& [dossier, vus] : guetteur.modes) {
        const std::string texte = dossier.string();
        if (texte.starts_with((page / "donnees/").string()) || texte.starts_with((page / "cache/").string())) continue;
        for (const fs::perms mode : vus)
            EXPECT_EQ(mode, fs::perms::owner_all)
                << dossier << " : " << fmt::format("{:o}", static_cast<unsigned>(mode));
    }
}

TEST(CadreBureau, SansAffichageLeDemarrageEstUnArretFatal) {
    plateforme::Commande c;
    c.programme = "/usr/bin/env";
    c.arguments = {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", PROGRAMME};
    auto r = plateforme::executer(c, cadre::ATTENTE_ESSAI);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 101);
    EXPECT_NE(r->erreurs.find("l'interface n'a pas pu demarrer : "), std::string::npos) << r->erreurs;
    EXPECT_NE(r->erreurs.find("Cannot open display"), std::string::npos) << r->erreurs;
}

// A window of another program that GTK knows (as the icon docked in a tray
// knows the tray's cell), destroyed by its owner before GTK asks where it is,
// as GTK's tooltips ask of the window under the pointer: the program goes on
// (GTK's handler would end it), one line says so, and GTK's own catching of
// errors still sees the error of a question it asks under it.
TEST(CadreBureau, UneFenetreDetruiteParSonProprietaireNeTerminePasLeProgramme) {
    EXIGER_ECRAN();
    Display* autre = XOpenDisplay(nullptr);
    ASSERT_NE(autre, nullptr);
    const Window fenetre = XCreateSimpleWindow(autre, DefaultRootWindow(autre), 0, 0, 8, 8, 0, 0, 0);
    XSync(autre, False);
    int erreur_piegee = Success;
    testing::internal::CaptureStderr();
    cadre::ConstructeurApplication b;
    b.preparation([&](cadre::Application& app) {
        app.executer_sur_boucle([&] {
            GdkDisplay* affichage = gdk_display_get_default();
            GdkWindow* etrangere = gdk_x11_window_foreign_new_for_display(affichage, fenetre);
            XDestroyWindow(autre, fenetre);
            XSync(autre, False);
            if (etrangere != nullptr) {
                gint x = 0, y = 0;
                gdk_window_get_root_coords(etrangere, 0, 0, &x, &y);
                g_object_unref(etrangere);
            }
            gdk_x11_display_error_trap_push(affichage);
            XWindowAttributes attributs;
            XGetWindowAttributes(GDK_DISPLAY_XDISPLAY(affichage), fenetre, &attributs);
            erreur_piegee = gdk_x11_display_error_trap_pop(affichage);
            app.quitter(6);
        });
        return reussi();
    });
    auto app = std::move(b).construire(ivorel::cadre::services_bureau_linux(), ContexteApplication{});
    int code = app ? (*app)->executer() : -1;
    const std::string erreurs = testing::internal::GetCapturedStderr();
    XCloseDisplay(autre);
    ASSERT_TRUE(app) << app.erreur();
    EXPECT_EQ(code, 6);
    EXPECT_EQ(erreur_piegee, BadWindow);
    EXPECT_NE(erreurs.find(fmt::format("affichage : fenêtre 0x{:x} disparue avant la requête X {}, qui est ignorée",
                                       fenetre, X_TranslateCoords)),
              std::string::npos)
        << erreurs;
}

// The window the program's configuration asks for, as the window manager
// sees it: its title, a minimum size and no maximum, a normal window that
// can be resized, maximised, minimised and closed, in the taskbar and
// neither above nor below the others, that takes the keyboard focus, and
// whose icon is the program's own drawing, pixel for pixel.
TEST(CadreBureau, LaFenetreQueLeGestionnaireVoit) {
    EXIGER_ECRAN();
    Enfant ivorel({PROGRAMME});
    ASSERT_TRUE(attendre([] { return fenetre_ivorel().etat == "IsViewable"; }, cadre::ATTENTE_ESSAI));
    const auto f = fenetre_ivorel();
    auto propriete = [&](const char* nom) { return sortie_de({"/usr/bin/xprop", "-id", f.id, nom}); };
    EXPECT_EQ(propriete("_NET_WM_NAME"), "_NET_WM_NAME(UTF8_STRING) = \"Ivorel\"\n");
    const std::string tailles = propriete("WM_NORMAL_HINTS");
    EXPECT_NE(tailles.find("program specified minimum size: 460 by 420\n"), std::string::npos) << tailles;
    EXPECT_EQ(tailles.find("maximum size"), std::string::npos) << tailles;
    EXPECT_EQ(propriete("_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_NORMAL\n");
    const std::string actions = propriete("_NET_WM_ALLOWED_ACTIONS");
    for (const char* action : {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MINIMIZE",
                               "_NET_WM_ACTION_CLOSE"})
        EXPECT_NE(actions.find(action), std::string::npos) << action << " : " << actions;
    // No state: not above, below, out of the taskbar, full screen or maximised.
    EXPECT_EQ(propriete("_NET_WM_STATE"), "_NET_WM_STATE(ATOM) = \n");
    EXPECT_NE(propriete("WM_HINTS").find("Client accepts input or input focus: True"), std::string::npos);

    // The icon: width, height, then one ARGB value per pixel.
    const std::string texte = sortie_de({"/usr/bin/xprop", "-id", f.id, "32c", "_NET_WM_ICON"});
    std::vector<std::uint64_t> valeurs;
    const std::regex nombre(R"(\d+)");
    for (std::sregex_iterator it(texte.begin(), texte.end(), nombre), fin; it != fin; ++it)
        valeurs.push_back(std::stoull(it->str()));
    const cadre::Image attendue = icone_fenetre();
    ASSERT_GE(valeurs.size(), 2 + attendue.rgba.size() / 4) << texte.substr(0, 200);
    EXPECT_EQ(valeurs[0], attendue.largeur);
    EXPECT_EQ(valeurs[1], attendue.hauteur);
    for (std::size_t i = 0; i < attendue.rgba.size() / 4; ++i) {
        const std::uint8_t* p = &attendue.rgba[4 * i];
        const std::uint64_t argb = (std::uint64_t{p[3]} << 24) | (std::uint64_t{p[0]} << 16) |
                                   (std::uint64_t{p[1]} << 8) | p[2];
        ASSERT_EQ(valeurs[2 + i], argb) << "pixel " << i;
    }
}

TEST(CadrePont, AppelsEvenementsRefusEtFenetreDeLaPage) {
    EXIGER_ECRAN();
    Enfant hote({HOTE, IVOREL_FIXTURES "/cadre"});
    std::map<std::string, Json> rapports;
    auto lire_rapport = [&](const std::string& attendu) {
        while (rapports.count(attendu) == 0) {
            auto l = hote.ligne(cadre::ATTENTE_ESSAI);
            if (!l) return false;
            std::smatch m;
            if (std::regex_match(*l, m, std::regex(R"(RAPPORT (\S+) (.*))"))) rapports[m[1]] = Json::parse(m[2].str());
        }
        return true;
    };
    ASSERT_TRUE(lire_rapport("pret")) << "la page n'a pas fini ses essais";
    EXPECT_EQ(rapports["en_ligne"], false);  // the inline script was refused by the policy
    EXPECT_EQ(rapports["echo"], Json::parse(R"({"ok":{"texte":"é « » 😀","n":3}})"));
    EXPECT_EQ(rapports["refus"], Json::parse(R"({"erreur":"Command fenetre.montrer not allowed by ACL"})"));
    EXPECT_EQ(rapports["inconnue"], Json::parse(R"({"erreur":"Command inconnue not found"})"));
    EXPECT_EQ(rapports["plugin"],
              Json::parse(R"({"erreur":"Command presse_papiers.ecrire_texte not allowed by ACL"})"));
    EXPECT_EQ(rapports["profond"], Json::parse(R"({"erreur":"invalid IPC message"})"));
    EXPECT_EQ(rapports["evenement"], Json::parse(R"({"texte":"depuis un fil"})"));
    EXPECT_EQ(rapports["adresse"], "ivorel://localhost/index.html");  // navigation away refused
    EXPECT_EQ(rapports.count("echec"), 0u);

    auto f = fenetre_ivorel();
    ASSERT_EQ(f.etat, "IsViewable");
    // Pressing in the header and moving drags the window; a double click
    // there toggles its maximised state. The page asks for the drag once the
    // pointer has moved a few pixels with the button down, and the window
    // manager moves the window from where the pointer is at that moment: the
    // button stays down and the pointer keeps moving until the window
    // follows it, however long the page takes to ask on a loaded machine.
    auto pointeur = [](int x, int y) {
        sortie_de({"/usr/bin/xdotool", "mousemove", std::to_string(x), std::to_string(y)});
    };
    pointeur(f.x + 40, f.y + 20);
    sortie_de({"/usr/bin/xdotool", "mousedown", "1"});
    int pas = 0;
    EXPECT_TRUE(attendre(
        [&] {
            ++pas;
            pointeur(f.x + 60 + 10 * (pas % 2), f.y + 30 + 5 * (pas % 2));
            const auto g = fenetre_ivorel();
            return g.x != f.x || g.y != f.y;
        },
        cadre::ATTENTE_ESSAI))
        << "la fenêtre n'a pas suivi le pointeur";
    pointeur(f.x + 140, f.y + 80);
    EXPECT_TRUE(attendre([&] { return fenetre_ivorel().x > f.x + 50 && fenetre_ivorel().y > f.y + 30; }, cadre::ATTENTE_ESSAI));
    sortie_de({"/usr/bin/xdotool", "mouseup", "1"});
    f = fenetre_ivorel();
    auto double_clic = [&] {
        sortie_de({"/usr/bin/xdotool", "mousemove", std::to_string(f.x + 40), std::to_string(f.y + 20), "click",
                   "--repeat", "2", "--delay", "80", "1"});
    };
    auto agrandie = [&] {
        return sortie_de({"/usr/bin/xprop", "-id", f.id, "_NET_WM_STATE"}).find("MAXIMIZED_VERT") != std::string::npos;
    };
    double_clic();
    EXPECT_TRUE(attendre(agrandie, cadre::ATTENTE_ESSAI));
    // The header is where the maximised window now has it.
    EXPECT_TRUE(attendre([] { return fenetre_ivorel().largeur == 1280; }, cadre::ATTENTE_ESSAI));
    f = fenetre_ivorel();
    std::this_thread::sleep_for(800ms);  // past the double-click time: a new pair, not clicks 3 and 4
    double_clic();
    EXPECT_TRUE(attendre([&] { return !agrandie(); }, cadre::ATTENTE_ESSAI));
    // The page hides its own window; a request from another thread shows it.
    hote.ecrire("cacher");
    ASSERT_TRUE(lire_rapport("cacher"));
    EXPECT_EQ(rapports["cacher"], Json::parse(R"({"ok":null})"));
    EXPECT_TRUE(attendre([] { return fenetre_ivorel().etat == "IsUnMapped"; }, cadre::ATTENTE_ESSAI));
    hote.ecrire("!montrer");
    EXPECT_TRUE(attendre([] { return fenetre_ivorel().etat == "IsViewable"; }, cadre::ATTENTE_ESSAI));
    // The page minimises its own window.
    hote.ecrire("reduire");
    ASSERT_TRUE(lire_rapport("reduire"));
    EXPECT_EQ(rapports["reduire"], Json::parse(R"({"ok":null})"));
    EXPECT_TRUE(attendre([&] { return etat_gestionnaire(f.id) == "Iconic"; }, cadre::ATTENTE_ESSAI));
    // An exit asked from another thread ends the process with its code.
    hote.ecrire("!quitter 3");
    EXPECT_EQ(hote.fin(cadre::ATTENTE_ESSAI), 3);
}

}  // namespace
}  // namespace ivorel

namespace ivorel::cadre {
namespace {

// The event loop of the desktop implementation, with no window: requests from
// another thread run on the loop and are waited for; once the loop has ended
// they fail at once; the exit code is the one asked for.
TEST(CadreBoucle, DemandesDUnAutreFilPuisApresLaFin) {
    EXIGER_ECRAN();
    std::thread autre;
    bool sur_la_boucle = false, attendu_ok = false, apres_depot = false;
    std::vector<std::string> inconnue;
    ConstructeurApplication b;
    b.preparation([&](Application& app) {
        EXPECT_TRUE(app.sur_boucle());
        // A window that does not exist: the same failure here and from
        // another thread.
        auto r = app.montrer_fenetre("absente");
        inconnue.push_back(r ? "" : r.erreur());
        autre = std::thread([&app, &sur_la_boucle, &attendu_ok, &apres_depot, &inconnue] {
            auto r = app.cacher_fenetre("absente");
            inconnue.push_back(r ? "" : r.erreur());
            bool vu = false;
            attendu_ok = app.executer_et_attendre([&] { sur_la_boucle = app.sur_boucle(); }).ok();
            app.executer_sur_boucle([&] { vu = true; });
            apres_depot = app.executer_et_attendre([] {}).ok() && vu;  // queued in order
            app.quitter(5);
        });
        return reussi();
    });
    auto app = std::move(b).construire(ivorel::cadre::services_bureau_linux(), ContexteApplication{});
    ASSERT_TRUE(app) << app.erreur();
    EXPECT_EQ((*app)->executer(), 5);
    autre.join();
    EXPECT_TRUE(sur_la_boucle);
    EXPECT_TRUE(attendu_ok);
    EXPECT_TRUE(apres_depot);
    EXPECT_EQ(inconnue, (std::vector<std::string>{"fenêtre absente introuvable", "fenêtre absente introuvable"}));
    Resultat<void> apres_la_fin = reussi();
    std::thread([&] { apres_la_fin = (*app)->executer_et_attendre([] { ADD_FAILURE() << "exécuté après la fin"; }); })
        .join();
    ASSERT_FALSE(apres_la_fin.ok());
    EXPECT_EQ(apres_la_fin.erreur(), "la boucle d'événements est terminée");
}

// The drag source's file, and whether its drop was taken.
void donner_fichier(GtkWidget*, GdkDragContext*, GtkSelectionData* donnees, guint, guint, gpointer) {
    gchar* uris[] = {const_cast<gchar*>("file:///etc/hostname"), nullptr};
    gtk_selection_data_set_uris(donnees, uris);
}
struct Depots {
    int fins = 0;       // drags ended
    bool pris = false;  // whether the last one's drop was taken
};
void noter_depot(GtkWidget*, GdkDragContext* contexte, gpointer depots) {
    auto* d = static_cast<Depots*>(depots);
    d->fins++;
    d->pris = gdk_drag_drop_succeeded(contexte);
}

// What the window's configuration says of its page, carried out: the zoom
// keys only where asked for, a file dropped on the page never opening it,
// the page's data kept in a folder of the program's own or, for private
// browsing, nowhere.
TEST(CadreFenetreGtk, ZoomDepotDeFichiersEtDonneesDeLaPage) {
    EXIGER_ECRAN();
    const fs::path local = fs::temp_directory_path() / fmt::format("ivorel-fenetre-{}", getpid());
    ContexteApplication contexte;
    contexte.identifiant = "org.falmorex.ivorel.desktop";
    contexte.dossier_page = local / "org.falmorex.ivorel.desktop" / "webview";
    DescriptionFenetre programme;  // as the program's window
    programme.label = "main";
    programme.titre = "Programme";
    programme.taille = {400, 300};
    programme.decorations = true;
    programme.depot_fichiers = true;
    programme.raccourcis_zoom = false;
    programme.navigation_privee = false;
    DescriptionFenetre autre = programme;
    autre.label = "autre";
    autre.titre = "Autre";
    autre.depot_fichiers = false;
    autre.raccourcis_zoom = true;
    autre.navigation_privee = true;
    contexte.fenetres = {programme, autre};

    struct Vue {
        WebKitWebView* vue = nullptr;
        GtkWindow* fenetre = nullptr;
        int x = 0, y = 0;
    };
    // The window titled `titre` and its web view, looked up on the loop.
    auto trouver = [](const char* titre) {
        Vue v;
        GList* liste = gtk_window_list_toplevels();
        for (GList* l = liste; l != nullptr; l = l->next) {
            auto* w = GTK_WINDOW(l->data);
            if (gtk_window_get_title(w) == nullptr || std::string(gtk_window_get_title(w)) != titre) continue;
            v.fenetre = w;
            v.vue = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(w)));
            if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w))) gdk_window_get_origin(g, &v.x, &v.y);
        }
        g_list_free(liste);
        return v;
    };
    auto xid = [](GtkWindow* w) { return std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(w)))); };

    double zoom_programme = 0, zoom_autre = 0, zoom_autre_remis = 0;
    std::string uri_programme, uri_autre;
    Depots depots;
    bool ephemere_programme = true, ephemere_autre = false;
    std::thread scenario;
    ConstructeurApplication b;
    b.preparation([&](Application& app) {
        scenario = std::thread([&] {
            auto sur_boucle = [&](const std::function<void()>& f) { (void)app.executer_et_attendre(f); };
            auto vue = [&](const char* titre) {
                Vue v;
                sur_boucle([&] { v = trouver(titre); });
                return v;
            };
            attendre(
                [&] {
                    bool montrees = false;
                    sur_boucle([&] {
                        auto a = trouver("Programme"), b = trouver("Autre");
                        montrees = a.fenetre && b.fenetre && gtk_widget_get_mapped(GTK_WIDGET(a.fenetre)) &&
                                   gtk_widget_get_mapped(GTK_WIDGET(b.fenetre));
                    });
                    return montrees;
                },
                ATTENTE_ESSAI);
            auto zoom = [&](const char* titre) {
                double z = 0;
                sur_boucle([&] { z = webkit_web_view_get_zoom_level(trouver(titre).vue); });
                return z;
            };
            // The window in front, where it now is.
            auto activer = [&](const char* titre) {
                std::string id;
                sur_boucle([&] { id = xid(trouver(titre).fenetre); });
                sortie_de({"/usr/bin/xdotool", "windowactivate", "--sync", id});
                return vue(titre);
            };
            // Zoom: Ctrl and + (main keyboard and keypad) and Ctrl with the
            // wheel. One display connection brings both windows their keys in
            // order: once the second has taken all three steps, the first
            // has had its own.
            for (const char* titre : {"Programme", "Autre"}) {
                Vue v = activer(titre);
                sortie_de({"/usr/bin/xdotool", "key", "ctrl+equal", "ctrl+KP_Add"});
                sortie_de({"/usr/bin/xdotool", "mousemove", std::to_string(v.x + 200), std::to_string(v.y + 150),
                           "keydown", "ctrl", "click", "4", "keyup", "ctrl"});
            }
            attendre([&] { return zoom("Autre") > 1.1 * 1.1 * 1.1 - 1e-9; }, ATTENTE_ESSAI);
            zoom_programme = zoom("Programme");
            zoom_autre = zoom("Autre");
            sortie_de({"/usr/bin/xdotool", "key", "ctrl+0"});
            attendre([&] { return zoom("Autre") == 1.0; }, ATTENTE_ESSAI);
            zoom_autre_remis = zoom("Autre");

            // A file dragged from another window onto each page.
            GtkWidget* source = nullptr;
            sur_boucle([&] {
                source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
                gtk_window_set_title(GTK_WINDOW(source), "Source");
                gtk_window_set_default_size(GTK_WINDOW(source), 120, 120);
                static const GtkTargetEntry cibles[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
                gtk_drag_source_set(source, GDK_BUTTON1_MASK, cibles, 1, GDK_ACTION_COPY);
                g_signal_connect(source, "drag-data-get", G_CALLBACK(&donner_fichier), nullptr);
                g_signal_connect(source, "drag-end", G_CALLBACK(&noter_depot), &depots);
                gtk_widget_show_all(source);
            });
            attendre(
                [&] {
                    bool montree = false;
                    sur_boucle([&] { montree = gtk_widget_get_mapped(source); });
                    return montree;
                },
                ATTENTE_ESSAI);
            for (const char* titre : {"Autre", "Programme"}) {
                Vue s = activer("Source"), v = vue(titre);
                int fins = 0;
                sur_boucle([&] { fins = depots.fins; });
                const std::string sx = std::to_string(s.x + 60), sy = std::to_string(s.y + 60);
                sortie_de({"/usr/bin/xdotool", "mousemove", sx, sy, "mousedown", "1", "mousemove", std::to_string(s.x + 90),
                           std::to_string(s.y + 90), "sleep", "0.2", "mousemove", std::to_string(v.x + 200),
                           std::to_string(v.y + 150), "sleep", "0.3", "mousemove", std::to_string(v.x + 210),
                           std::to_string(v.y + 160), "sleep", "0.3", "mouseup", "1"});
                // The drag is over once its source says so; whatever the drop
                // made the page do was asked of the page before a script
                // given after it answers.
                attendre(
                    [&] {
                        int n = 0;
                        sur_boucle([&] { n = depots.fins; });
                        return n > fins;
                    },
                    ATTENTE_ESSAI);
                std::atomic<bool> repondu{false};
                sur_boucle([&] {
                    webkit_web_view_evaluate_javascript(
                        trouver(titre).vue, "1", -1, nullptr, nullptr, nullptr,
                        +[](GObject*, GAsyncResult*, gpointer p) { static_cast<std::atomic<bool>*>(p)->store(true); },
                        &repondu);
                });
                attendre([&] { return repondu.load(); }, ATTENTE_ESSAI);
            }
            sur_boucle([&] {
                uri_programme = webkit_web_view_get_uri(trouver("Programme").vue);
                uri_autre = webkit_web_view_get_uri(trouver("Autre").vue);
                ephemere_programme = webkit_web_context_is_ephemeral(webkit_web_view_get_context(trouver("Programme").vue));
                ephemere_autre = webkit_web_context_is_ephemeral(webkit_web_view_get_context(trouver("Autre").vue));
                gtk_widget_destroy(source);
            });
            app.quitter(0);
        });
        return reussi();
    });
    auto app = std::move(b).construire(ivorel::cadre::services_bureau_linux(), std::move(contexte));
    ASSERT_TRUE(app) << app.erreur();
    EXPECT_EQ((*app)->executer(), 0);
    scenario.join();

    EXPECT_EQ(zoom_programme, 1.0);
    EXPECT_GT(zoom_autre, 1.2);
    EXPECT_EQ(zoom_autre_remis, 1.0);
    EXPECT_TRUE(depots.pris) << "le fichier n'a pas été déposé";
    EXPECT_EQ(uri_programme, "ivorel://localhost/");
    EXPECT_EQ(uri_autre, "ivorel://localhost/");
    EXPECT_FALSE(ephemere_programme);
    EXPECT_TRUE(ephemere_autre);
    const fs::path donnees = local / "org.falmorex.ivorel.desktop" / "webview";
    EXPECT_TRUE(fs::is_directory(donnees));
    EXPECT_EQ(fs::status(donnees).permissions() & fs::perms::all, fs::perms::owner_all);
    fs::remove_all(local);
}

}  // namespace
}  // namespace ivorel::cadre
