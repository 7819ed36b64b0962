// services-essai: affichage bus dossiers
// The program as `cmake --install` puts it under a prefix: moved elsewhere,
// it runs from there alone (the console mode with the engine it ships, the
// desktop program with its tray item); its menu entry is valid and starts it
// whatever PATH holds, read by GLib or given to gtk-launch by its id; and
// start at login from a folder whose name holds a space and a percent sign
// starts it.
// verrou-ctest: ecran
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gdesktopappinfo.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <csignal>

#include <fstream>
#include <iterator>

#include "cadre/demarrage_automatique.hpp"
#include "configuration/configuration.hpp"
#include "plateforme/dossiers_systeme.hpp"
#include "plateforme/processus.hpp"
#include "coeur/reglages.hpp"
#include "support/dossier_temporaire.hpp"
#include "support/modele_sans_poids.hpp"
#include "support/moteur_factice.hpp"
#include "support/processus_test.hpp"
#include "support/sorties_programme.hpp"
#include "support/wav_silence.hpp"
#include "base/version.hpp"

namespace ivorel {
namespace {

namespace fs = std::filesystem;
using namespace ivorel::test;
using ::testing::MatchesRegex;

const std::string IDENTIFIANT = IDENTIFIANT_APPLICATION;

std::string outil(const char* nom) { return std::string(IVOREL_DOSSIER_OUTILS) + "/" + nom; }

class InstallationProgramme : public ::testing::Test {
protected:
    void SetUp() override {
        if (!environnement_bureau()) GTEST_SKIP() << "pas d'environnement de test";
        if (!exiger_moteur_reel()) return;
    }
    void TearDown() override {
        if (programme_) programme_->terminer();
        if (lance_ > 0 && waitpid(lance_, nullptr, WNOHANG) == 0) {
            kill(lance_, SIGTERM);
            waitpid(lance_, nullptr, 0);
        }
        if (HasFailure()) afficher_lignes(programme_.get(), "programme", panneau_.get());
    }

    // `cmake --install` of the build folder under `prefixe`.
    void installer(const fs::path& prefixe) {
        auto r = plateforme::executer({IVOREL_CMAKE, {"--install", IVOREL_DOSSIER_CONSTRUCTION, "--prefix", prefixe.string()}, {}},
                                      ATTENTE_ESSAI);
        ASSERT_TRUE(r.ok()) << r.erreur();
        ASSERT_EQ(r->code, 0) << r->sortie << r->erreurs;
    }

    // The data folders of the program started by the test.
    std::vector<std::string> donnees() const {
        return {"APPDATA=" + (dossier_ / "itinerant").string(), "LOCALAPPDATA=" + (dossier_ / "local").string()};
    }

    // The stand-in panel, ready.
    void ouvrir_panneau() {
        panneau_ = std::make_unique<ProcessusTest>(std::vector<std::string>{outil("hote_sni")});
        ASSERT_EQ(panneau_->attendre_ligne("PRET"), "");
    }
    // The tray item of the program just started, ready, with its menu; the
    // program's process id, which its item's bus name carries
    // ("org.kde.StatusNotifierItem-{pid}-{n}"), in `pid_icone`.
    void attendre_icone(pid_t* pid_icone = nullptr) {
        const auto service = panneau_->attendre_ligne("INSCRIT ");
        ASSERT_TRUE(service);
        if (pid_icone != nullptr) {
            const std::string prefixe = "org.kde.StatusNotifierItem-";
            ASSERT_TRUE(service->starts_with(prefixe)) << *service;
            *pid_icone = std::stoi(service->substr(prefixe.size()));
        }
        ASSERT_EQ(panneau_->attendre_ligne("INFOBULLE "), "Ivorel : prêt");
        ASSERT_EQ(panneau_->attendre_ligne("MENU "), "Dicter|Ouvrir Ivorel|-|Quitter");
    }
    // Starts the entry `entree` as a session or a menu does, through GLib
    // (which refuses an entry whose program it does not find on the test's
    // PATH), the program given the test's data folders and the variables
    // `variables`; the started process is waited for by TearDown if the test
    // does not.
    void lancer_entree(const fs::path& entree, const std::vector<std::string>& variables = {}) {
        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entree.c_str());
        ASSERT_NE(info, nullptr) << lire_texte(entree);
        GAppLaunchContext* contexte = g_app_launch_context_new();
        std::vector<std::string> toutes = donnees();
        toutes.insert(toutes.end(), variables.begin(), variables.end());
        for (const auto& v : toutes)
            g_app_launch_context_setenv(contexte, v.substr(0, v.find('=')).c_str(), v.substr(v.find('=') + 1).c_str());
        GPid pid = 0;
        GError* erreur = nullptr;
        const gboolean lance = g_desktop_app_info_launch_uris_as_manager(
            info, nullptr, contexte, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
            nullptr, nullptr, [](GDesktopAppInfo*, GPid p, gpointer lu) { *static_cast<GPid*>(lu) = p; }, &pid,
            &erreur);
        g_object_unref(contexte);
        g_object_unref(info);
        ASSERT_TRUE(lance) << erreur->message;
        ASSERT_GT(pid, 0);
        lance_ = pid;
    }
    // Waits for the end of the process `lance_`, a child of the test; its
    // exit status.
    int attendre_lance() {
        int statut = 0;
        EXPECT_EQ(waitpid(lance_, &statut, 0), lance_);
        lance_ = 0;
        return WIFEXITED(statut) ? WEXITSTATUS(statut) : 128 + WTERMSIG(statut);
    }
    // "Quitter" from the tray; the program may be gone before it answers the
    // panel: its exit status tells.
    void quitter() {
        panneau_->ecrire_ligne("choisir Quitter");
        ASSERT_TRUE(reponse_panneau(*panneau_));
    }

    DossierTemporaire dossier_;
    std::unique_ptr<ProcessusTest> panneau_;
    std::unique_ptr<ProcessusTest> programme_;
    pid_t lance_ = 0;  // a program started through its entry, not yet waited for
};

// Every file under `racine` whose bytes, or whose link's target, hold `texte`.
[[maybe_unused]] std::vector<std::string> fichiers_contenant(const fs::path& racine, const std::string& texte) {
    std::vector<std::string> trouves;
    for (const auto& e : fs::recursive_directory_iterator(racine)) {
        std::string contenu;
        if (e.is_symlink()) {
            contenu = fs::read_symlink(e.path()).string();
        } else if (e.is_regular_file()) {
            std::ifstream f(e.path(), std::ios::binary);
            contenu.assign(std::istreambuf_iterator<char>(f), {});
        }
        if (contenu.find(texte) != std::string::npos) trouves.push_back(e.path().string());
    }
    return trouves;
}

// A child of the test running the executable `programme`: one that
// gtk-launch started and left to the test when it ended; 0 when there is none.
pid_t enfant_executant(const fs::path& programme) {
    const std::string parent = "\nPPid:\t" + std::to_string(getpid()) + "\n";
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string nom = e.path().filename().string();
        if (nom.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code erreur;
        if (fs::read_symlink(e.path() / "exe", erreur) != programme) continue;
        std::ifstream etat(e.path() / "status");
        if (std::string(std::istreambuf_iterator<char>(etat), {}).find(parent) != std::string::npos)
            return std::stoi(nom);
    }
    return 0;
}

std::string valeur_entree(const std::string& entree, const std::string& cle) {
    const auto debut = entree.find("\n" + cle + "=");
    if (debut == std::string::npos) return "";
    const auto valeur = debut + cle.size() + 2;
    return entree.substr(valeur, entree.find('\n', valeur) - valeur);
}

TEST_F(InstallationProgramme, UnPrefixeDeplaceSeSuffit) {
    ASSERT_NO_FATAL_FAILURE(installer(dossier_ / "installé"));
    const fs::path p = dossier_ / "déplacé";
    fs::rename(dossier_ / "installé", p);
    const fs::path ivorel = p / "bin/ivorel";

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (The sanitizer builds carry line tables and source locations that name
    // the build folder: only the normal build is one to ship.)
    EXPECT_EQ(fichiers_contenant(p, IVOREL_DOSSIER_SOURCES), std::vector<std::string>{});
    EXPECT_EQ(fichiers_contenant(p, IVOREL_DOSSIER_CONSTRUCTION), std::vector<std::string>{});
#endif

    auto version = plateforme::executer({ivorel.string(), {"--version"}, {}}, ATTENTE_ESSAI);
    ASSERT_TRUE(version.ok());
    EXPECT_EQ(version->code, 0) << version->erreurs;
    EXPECT_EQ(version->sortie, std::string(VERSION_PROGRAMME) + "\n");

    // The console mode, with the engine installed beside the program, on
    // half a second of silence and a weightless model (one engine thread:
    // its threads wait for each other by spinning).
    fs::create_directories(dossier_ / "local" / IDENTIFIANT / "modeles");
    ecrire_modele_sans_poids(dossier_ / "local" / IDENTIFIANT / "modeles/ggml-small.bin");
    ecrire_texte(dossier_ / "itinerant" / IDENTIFIANT / "reglages.json", R"({"threads": 1})");
    ecrire_texte(dossier_ / "silence.wav", image_wav_silence(16000));
    plateforme::Commande console{ivorel.string(), {(dossier_ / "silence.wav").string(), "-l", "fr"}, {}};
    for (const auto& v : donnees()) console.variables[v.substr(0, v.find('='))] = v.substr(v.find('=') + 1);
    console.variables["GGML_NO_BACKTRACE"] = "1";
    auto transcription = plateforme::executer(console, ATTENTE_ESSAI);
    ASSERT_TRUE(transcription.ok());
    EXPECT_EQ(transcription->code, 0) << transcription->erreurs;
    EXPECT_THAT(transcription->erreurs, MatchesRegex("Transcribed with `small` in [0-9]+\\.[0-9]s\n"));

    // The menu entry's icon in the theme, the window's class the one the
    // entry names (the entry itself names the program's first place: a
    // moved prefix is installed again, see below).
    const std::string texte = lire_texte(p / "share/applications" / IDENTIFIANT);
    EXPECT_EQ(valeur_entree(texte, "Icon"), IDENTIFIANT);
    GError* erreur = nullptr;
    GdkPixbuf* icone = gdk_pixbuf_new_from_file(
        (p / "share/icons/hicolor/32x32/apps" / (IDENTIFIANT + ".png")).c_str(), &erreur);
    ASSERT_NE(icone, nullptr) << erreur->message;
    const cadre::Image attendue = icone_fenetre();
    ASSERT_EQ(gdk_pixbuf_get_width(icone), 32);
    ASSERT_EQ(gdk_pixbuf_get_n_channels(icone), 4);
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < 32; ++y) {
        const guchar* ligne = gdk_pixbuf_get_pixels(icone) + y * gdk_pixbuf_get_rowstride(icone);
        pixels.insert(pixels.end(), ligne, ligne + 32 * 4);
    }
    g_object_unref(icone);
    EXPECT_EQ(pixels, attendue.rgba);

    // The desktop program, its window shown, then its tray item.
    ASSERT_NO_FATAL_FAILURE(ouvrir_panneau());
    programme_ = std::make_unique<ProcessusTest>(avec_erreurs({ivorel.string()}), donnees());
    ASSERT_NO_FATAL_FAILURE(attendre_icone());
    const std::string classe = sortie_commande(
        "for f in $(xdotool search --sync --pid " + std::to_string(programme_->pid()) +
        " --name '^Ivorel$'); do xprop -id $f WM_CLASS; done | head -n 1");
    EXPECT_EQ(classe, "WM_CLASS(STRING) = \"ivorel\", \"" + valeur_entree(texte, "StartupWMClass") + "\"\n");
    ASSERT_NO_FATAL_FAILURE(quitter());
    EXPECT_EQ(programme_->attendre_fin(), 0);
}

// Start at login for the program installed in a folder whose name holds a
// space and a percent sign: the entry is valid, GLib reads it, and its start
// runs that program hidden in the notification area.
TEST_F(InstallationProgramme, DemarrageALaConnexionDepuisUnDossierAvecEspaceEtPourcent) {
    const fs::path p = dossier_ / "Mes programmes 100 %";
    ASSERT_NO_FATAL_FAILURE(installer(p));
    // What the running program finds as its own path when started through
    // bin/ivorel.
    const fs::path executable = fs::canonical(p / "bin/ivorel");
    ASSERT_EQ(executable, p / "lib/ivorel/ivorel");
    const plateforme::EnvironnementFixe env{{{"XDG_CONFIG_HOME", (dossier_ / "config").string()}}};
    auto service =
        cadre::creer_entree_demarrage("Ivorel", executable, {"--autostart"}, plateforme::dossier_demarrage_session(env));
    ASSERT_TRUE(service->activer().ok());
    EXPECT_EQ(service->est_actif().valeur(), true);
    const fs::path entree = dossier_ / "config/autostart/Ivorel.desktop";
    EXPECT_EQ(sortie_commande("desktop-file-validate '" + entree.string() + "' 2>&1; echo $?"), "0\n");

    ASSERT_NO_FATAL_FAILURE(ouvrir_panneau());
    ASSERT_NO_FATAL_FAILURE(lancer_entree(entree));
    ASSERT_NO_FATAL_FAILURE(attendre_icone());
    // That process is the installed program with the launch argument alone.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(lance_) + "/exe"), executable);
    std::string arguments = lire_texte("/proc/" + std::to_string(lance_) + "/cmdline");
    EXPECT_EQ(arguments, executable.string() + std::string("\0--autostart\0", 13));
    ASSERT_NO_FATAL_FAILURE(quitter());
    EXPECT_EQ(attendre_lance(), 0);
}

// The applications menu's entry as an installation writes it: valid, named
// so that its id is the program's identifier, and starting the program of
// its prefix from a PATH that lacks the prefix's bin/ (a first session,
// before ~/.local/bin is on PATH), both as GLib reads the file and through
// gtk-launch with its id. An installation replaces the entry of the older
// name, which would show twice in the menu, and a moved prefix installed
// again names its new place.
TEST_F(InstallationProgramme, LEntreeDuMenuDemarreLeProgrammeDuPrefixe) {
    struct Cas {
        const char* prefixe;
        const char* installe_avant;  // where it was installed before being moved there, if it was
    } cas[] = {
        {"menu", "menu avant déplacement"},
        {"Mes programmes 100 %", nullptr},
    };
    // Without bin/ of any prefix of the test: the program's own path alone
    // can start it.
    const std::string chemin_sans_prefixe = "PATH=/usr/bin:/bin";
    const char* chemin_du_test = std::getenv("PATH");
    ASSERT_EQ(std::string(chemin_du_test != nullptr ? chemin_du_test : "").find(dossier_.chemin().string()),
              std::string::npos);
    // gtk-launch ends once it has started the program, which then comes to
    // the test to be waited for.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ASSERT_NO_FATAL_FAILURE(ouvrir_panneau());
    for (const auto& c : cas) {
        SCOPED_TRACE(c.prefixe);
        const fs::path p = dossier_ / c.prefixe;
        if (c.installe_avant != nullptr) {
            ASSERT_NO_FATAL_FAILURE(installer(dossier_ / c.installe_avant));
            fs::rename(dossier_ / c.installe_avant, p);
        }
        const fs::path applications = p / "share/applications";
        // The entry an older installation left under the name it had then.
        ecrire_texte(applications / (IDENTIFIANT + ".desktop"),
                     "[Desktop Entry]\nType=Application\nName=Ivorel\nExec=ivorel\n");
        ASSERT_NO_FATAL_FAILURE(installer(p));
        const fs::path programme = p / "lib/ivorel/ivorel";
        const fs::path entree = applications / IDENTIFIANT;
        std::vector<std::string> entrees;
        for (const auto& e : fs::directory_iterator(applications)) entrees.push_back(e.path().filename().string());
        EXPECT_EQ(entrees, std::vector<std::string>{IDENTIFIANT});
        EXPECT_EQ(sortie_commande("desktop-file-validate '" + entree.string() + "' 2>&1; echo $?"), "0\n");
        const std::string texte = lire_texte(entree);
        EXPECT_EQ(valeur_entree(texte, "Icon"), IDENTIFIANT);
        EXPECT_EQ(valeur_entree(texte, "StartupWMClass"), "Ivorel");

        // Read by GLib, started from a PATH without the prefix's bin/.
        ASSERT_NO_FATAL_FAILURE(lancer_entree(entree, {chemin_sans_prefixe}));
        pid_t pid = 0;
        ASSERT_NO_FATAL_FAILURE(attendre_icone(&pid));
        EXPECT_EQ(pid, lance_);
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"), programme);
        EXPECT_EQ(lire_texte("/proc/" + std::to_string(pid) + "/cmdline"), programme.string() + '\0');
        ASSERT_NO_FATAL_FAILURE(quitter());
        EXPECT_EQ(attendre_lance(), 0);

        // gtk-launch with the entry's id, the prefix's share/ ahead of the
        // system's (and /usr/local/share/, where another installation may
        // be, left out).
        std::vector<std::string> variables = donnees();
        variables.insert(variables.end(), {chemin_sans_prefixe, "XDG_DATA_HOME=" + (p / "share").string(),
                                           "XDG_DATA_DIRS=" + (p / "share").string() + ":/usr/share"});
        ProcessusTest lanceur(avec_erreurs({"/usr/bin/gtk-launch", IDENTIFIANT}), variables);
        ASSERT_EQ(lanceur.attendre_fin(), 0) << ::testing::PrintToString(lanceur.lignes());
        ASSERT_TRUE(attendre_que([&] { return (lance_ = enfant_executant(programme)) > 0; }));
        ASSERT_NO_FATAL_FAILURE(attendre_icone(&pid));
        EXPECT_EQ(pid, lance_);
        ASSERT_NO_FATAL_FAILURE(quitter());
        EXPECT_EQ(attendre_lance(), 0);
    }
}

}  // namespace
}  // namespace ivorel
