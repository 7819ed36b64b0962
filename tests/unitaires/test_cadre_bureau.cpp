// ctest-etiquettes: fils
// verrou-ctest: ecran
// The desktop application for real, under the test X server and window
// manager: the program's own window and page, and the page bridge driven by a
// test page in the framework's test host (tests/outils/hote_cadre).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "cadre/bureau_linux.hpp"
#include "json.hpp"
#include "cadre/constructeur.hpp"
#include "cadre/application_commune.hpp"
#include "plateforme/processus.hpp"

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
    auto r = plateforme::executer(c, 10s);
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
    ASSERT_TRUE(attendre([] { return fenetre_ivorel().etat == "IsViewable"; }, 60s));
    auto f = fenetre_ivorel();
    EXPECT_EQ(f.largeur, 560);
    EXPECT_EQ(f.hauteur, 640);
    // Centred on the 1280 × 800 screen, with no frame from the window manager.
    EXPECT_EQ(f.x, (1280 - 560) / 2);
    EXPECT_EQ(f.y, (800 - 640) / 2);
    auto cadre = sortie_de({"/usr/bin/xprop", "-id", f.id, "_NET_FRAME_EXTENTS"});
    EXPECT_NE(cadre.find("= 0, 0, 0, 0"), std::string::npos) << cadre;
    // The page's style sheet, served from the program's scheme, draws the
    // header: 44 px high, ending in a 1 px rule of the border colour.
    fs::create_directories(IVOREL_DOSSIER_CONSTRUCTION "/artefacts");
    const std::string image = IVOREL_DOSSIER_CONSTRUCTION "/artefacts/fenetre-principale.png";
    EXPECT_TRUE(attendre([&] { return pixel_ecran(image, f.x + 280, f.y + 43) == "#2D2D3D"; }, 60s))
        << pixel_ecran(image, f.x + 280, f.y + 43);
}

TEST(CadreBureau, UnDemarrageDiscretLaisseLaFenetreCachee) {
    EXIGER_ECRAN();
    Enfant ivorel({PROGRAMME, "--autostart"});
    ASSERT_TRUE(attendre([] { return fenetre_ivorel().existe; }, 60s));
    std::this_thread::sleep_for(1500ms);
    auto f = fenetre_ivorel();
    EXPECT_EQ(f.etat, "IsUnMapped");
    EXPECT_EQ(etat_gestionnaire(f.id), "Withdrawn");
    EXPECT_FALSE(ivorel.fin(0ms).has_value());  // it lives on
}

TEST(CadreBureau, SansAffichageLeDemarrageEstUnArretFatal) {
    plateforme::Commande c;
    c.programme = "/usr/bin/env";
    c.arguments = {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", PROGRAMME};
    auto r = plateforme::executer(c, 30s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code, 101);
    EXPECT_NE(r->erreurs.find("l'interface n'a pas pu demarrer : "), std::string::npos) << r->erreurs;
    EXPECT_NE(r->erreurs.find("Cannot open display"), std::string::npos) << r->erreurs;
}

TEST(CadrePont, AppelsEvenementsRefusEtFenetreDeLaPage) {
    EXIGER_ECRAN();
    Enfant hote({HOTE, IVOREL_FIXTURES "/cadre"});
    std::map<std::string, Json> rapports;
    auto lire_rapport = [&](const std::string& attendu) {
        while (rapports.count(attendu) == 0) {
            auto l = hote.ligne(60s);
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
    EXPECT_EQ(rapports["evenement"], Json::parse(R"({"texte":"depuis un fil"})"));
    EXPECT_EQ(rapports["adresse"], "ivorel://localhost/index.html");  // navigation away refused
    EXPECT_EQ(rapports.count("echec"), 0u);

    auto f = fenetre_ivorel();
    ASSERT_EQ(f.etat, "IsViewable");
    // Pressing in the header and moving drags the window; a double click
    // there toggles its maximised state.
    sortie_de({"/usr/bin/xdotool", "mousemove", std::to_string(f.x + 40), std::to_string(f.y + 20), "mousedown", "1",
               "sleep", "0.2", "mousemove", std::to_string(f.x + 60), std::to_string(f.y + 30), "sleep", "0.2",
               "mousemove", std::to_string(f.x + 140), std::to_string(f.y + 80), "sleep", "0.3", "mouseup", "1"});
    EXPECT_TRUE(attendre([&] { return fenetre_ivorel().x > f.x + 50 && fenetre_ivorel().y > f.y + 30; }, 10s));
    f = fenetre_ivorel();
    auto double_clic = [&] {
        sortie_de({"/usr/bin/xdotool", "mousemove", std::to_string(f.x + 40), std::to_string(f.y + 20), "click",
                   "--repeat", "2", "--delay", "80", "1"});
    };
    auto agrandie = [&] {
        return sortie_de({"/usr/bin/xprop", "-id", f.id, "_NET_WM_STATE"}).find("MAXIMIZED_VERT") != std::string::npos;
    };
    double_clic();
    EXPECT_TRUE(attendre(agrandie, 10s));
    // The header is where the maximised window now has it.
    EXPECT_TRUE(attendre([] { return fenetre_ivorel().largeur == 1280; }, 10s));
    f = fenetre_ivorel();
    std::this_thread::sleep_for(800ms);  // past the double-click time: a new pair, not clicks 3 and 4
    double_clic();
    EXPECT_TRUE(attendre([&] { return !agrandie(); }, 10s));
    // The page hides its own window; a request from another thread shows it.
    hote.ecrire("cacher");
    ASSERT_TRUE(lire_rapport("cacher"));
    EXPECT_EQ(rapports["cacher"], Json::parse(R"({"ok":null})"));
    EXPECT_TRUE(attendre([] { return fenetre_ivorel().etat == "IsUnMapped"; }, 10s));
    hote.ecrire("!montrer");
    EXPECT_TRUE(attendre([] { return fenetre_ivorel().etat == "IsViewable"; }, 10s));
    // The page minimises its own window.
    hote.ecrire("reduire");
    ASSERT_TRUE(lire_rapport("reduire"));
    EXPECT_EQ(rapports["reduire"], Json::parse(R"({"ok":null})"));
    EXPECT_TRUE(attendre([&] { return etat_gestionnaire(f.id) == "Iconic"; }, 10s));
    // An exit asked from another thread ends the process with its code.
    hote.ecrire("!quitter 3");
    EXPECT_EQ(hote.fin(10s), 3);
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

}  // namespace
}  // namespace ivorel::cadre
