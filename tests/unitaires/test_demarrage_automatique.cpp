// services-essai: dossiers
// ctest-etiquettes: fils
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include "cadre/demarrage_automatique.hpp"
#include "plateforme/dossiers_systeme.hpp"
#include "support/dossier_temporaire.hpp"
#include "support/processus_test.hpp"

using ivorel::cadre::creer_entree_demarrage;
using ivorel::plateforme::EnvironnementFixe;
using ivorel::test::DossierTemporaire;
using ivorel::test::ecrire_texte;
using ivorel::test::lire_texte;

namespace {

class DemarrageAutomatique : public ::testing::Test {
protected:
    DossierTemporaire dossier;
    EnvironnementFixe env{{{"XDG_CONFIG_HOME", (dossier / "config").string()}, {"HOME", (dossier / "maison").string()}}};
    std::filesystem::path entree = dossier / "config/autostart/Ivorel.desktop";
    std::filesystem::path lancements = dossier / "lancements.txt";

    // A program at `chemin` (under the test's folder) that writes the
    // arguments it was started with, one line, to `lancements`.
    std::filesystem::path programme(const std::filesystem::path& chemin) {
        const std::filesystem::path p = dossier / chemin;
        ecrire_texte(p, "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" >>'" + lancements.string() + "'\necho >>'" +
                            lancements.string() + "'\n");
        std::filesystem::permissions(p, std::filesystem::perms::owner_all);
        return p;
    }

    std::unique_ptr<ivorel::cadre::ServiceDemarrageAutomatique> service(std::filesystem::path exe) {
        return creer_entree_demarrage("Ivorel", std::move(exe), {"--autostart"},
                                      ivorel::plateforme::dossier_demarrage_session(env));
    }
    std::unique_ptr<ivorel::cadre::ServiceDemarrageAutomatique> service() { return service(programme("opt/ivorel")); }
};

}  // namespace

TEST_F(DemarrageAutomatique, ActiverPuisDesactiver) {
    auto s = service();
    EXPECT_EQ(s->est_actif().valeur(), false);
    ASSERT_TRUE(s->activer().ok());
    EXPECT_EQ(lire_texte(entree),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Ivorel\n"
              "Exec=\"" + (dossier / "opt/ivorel").string() + "\" --autostart\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(s->est_actif().valeur(), true);
    // Enabling again keeps one entry.
    ASSERT_TRUE(s->activer().ok());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entree.parent_path()), {}), 1);
    ASSERT_TRUE(s->desactiver().ok());
    EXPECT_FALSE(std::filesystem::exists(entree));
    EXPECT_EQ(s->est_actif().valeur(), false);
    // No entry left to remove is no failure.
    EXPECT_TRUE(s->desactiver().ok());
}

// The Exec line starts exactly this program, whatever its path holds:
// quotes, backquotes, dollars and backslashes escaped inside the double
// quotes, percent signs doubled, and the backslashes escaped once more as a
// string value of the file. A path with a percent sign goes through sh,
// which GLib finds (it looks for the program named first without undoing
// the doubled percent sign).
TEST_F(DemarrageAutomatique, CheminAvecCaracteresReserves) {
    struct Cas {
        const char* dossier;
        std::string exec;  // after "Exec=", the test's folder in place of {}
    } cas[] = {
        {"Mes Programmes/a\"b`c$d\\e", "\"{}/Mes Programmes/a\\\\\"b\\\\`c\\\\$d\\\\\\\\e/ivorel\" --autostart"},
        {"zoé/100 %/a\"b%f",
         "sh -c \"exec \\\\\"\\\\$0\\\\\" \\\\\"\\\\$@\\\\\"\" \"{}/zoé/100 %%/a\\\\\"b%%f/ivorel\" --autostart"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.dossier);
        std::filesystem::remove(lancements);
        const auto exe = programme(std::filesystem::path(c.dossier) / "ivorel");
        auto s = service(exe);
        ASSERT_TRUE(s->activer().ok());
        std::string exec = c.exec;
        exec.replace(exec.find("{}"), 2, dossier.chemin().string());
        EXPECT_NE(lire_texte(entree).find("\nExec=" + exec + "\n"), std::string::npos) << lire_texte(entree);
        EXPECT_EQ(s->est_actif().valeur(), true);

        // GLib reads the entry as a session manager does at login, and its
        // start runs that program with the launch argument.
        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entree.c_str());
        ASSERT_NE(info, nullptr) << lire_texte(entree);
        GError* erreur = nullptr;
        EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &erreur))
            << (erreur != nullptr ? erreur->message : "");
        if (erreur != nullptr) g_error_free(erreur);
        g_object_unref(info);
        EXPECT_TRUE(ivorel::test::attendre_que([&] { return lire_texte(lancements).ends_with("\n"); }));
        EXPECT_EQ(lire_texte(lancements), exe.string() + "|--autostart|\n");
    }
}

// No entry for a program that is not there to start: the page is told why,
// and an entry in force stays as it was.
TEST_F(DemarrageAutomatique, UnProgrammeAbsentNEstPasInscrit) {
    ASSERT_TRUE(service()->activer().ok());
    const std::string avant = lire_texte(entree);
    ecrire_texte(dossier / "non-executable/ivorel", "#!/bin/sh\n");
    struct Cas {
        const char* chemin;
        const char* erreur;
    } cas[] = {
        {"absent/ivorel", "No such file or directory (os error 2)"},
        {"absent 100 %/ivorel", "No such file or directory (os error 2)"},
        {"non-executable/ivorel", "Permission denied (os error 13)"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.chemin);
        auto r = service(dossier / c.chemin)->activer();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.erreur(), "le programme " + (dossier / c.chemin).string() + " n'est pas exécutable : " + c.erreur);
        EXPECT_EQ(lire_texte(entree), avant);
    }
}

// In force: an entry that GLib reads as an application it can start, which
// the user has not switched off in the desktop's own settings.
TEST_F(DemarrageAutomatique, CeQuiEstEnVigueur) {
    const std::string pourcent = programme("100 %/ivorel").string();
    struct Cas {
        std::string contenu;
        bool actif;
    };
    const Cas cas[] = {
        {"[Desktop Entry]\nType=Application\nExec=true --autostart\n", true},
        {"[Desktop Entry]\nType=Application\nExec=true\nHidden=true\n", false},
        {"[Desktop Entry]\nType=Application\nExec=true\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nType=Application\nExec=true\nHidden=false\nX-GNOME-Autostart-enabled=true\n", true},
        {"ceci n'est pas une entrée\n", false},
        {"[Autre groupe]\nType=Application\nExec=true\n", false},
        {"[Desktop Entry]\nExec=true\n", false},
        {"[Desktop Entry]\nType=Application\nExec=/absent/ivorel --autostart\n", false},
        // The program's path with its percent sign doubled, as the Exec line
        // requires: GLib looks for the path as written, and finds nothing.
        {"[Desktop Entry]\nType=Application\nExec=\"" + (dossier / "100 %%/ivorel").string() + "\" --autostart\n",
         false},
    };
    ASSERT_TRUE(std::filesystem::exists(pourcent));
    for (const auto& c : cas) {
        SCOPED_TRACE(c.contenu);
        ecrire_texte(entree, c.contenu);
        EXPECT_EQ(service()->est_actif().valeur(), c.actif);
    }
}

TEST_F(DemarrageAutomatique, DossierDeRepliEtVariablesAbsentes) {
    env.retirer("XDG_CONFIG_HOME");
    ASSERT_TRUE(service()->activer().ok());
    EXPECT_TRUE(std::filesystem::exists(dossier / "maison/.config/autostart/Ivorel.desktop"));

    // A relative XDG_CONFIG_HOME is to be ignored.
    env.definir("XDG_CONFIG_HOME", "relatif/config");
    EXPECT_EQ(service()->est_actif().valeur(), true);

    env.retirer("XDG_CONFIG_HOME");
    env.retirer("HOME");
    for (auto r : {service()->activer(), service()->desactiver()}) EXPECT_FALSE(r.ok());
    EXPECT_FALSE(service()->est_actif().ok());
}

// Each operation can fail with the system's own text.
TEST_F(DemarrageAutomatique, LeSystemeRefuse) {
    auto s = service();
    // A file where the autostart folder should be.
    ecrire_texte(dossier / "config/autostart", "");
    auto activer = s->activer();
    ASSERT_FALSE(activer.ok());
    EXPECT_EQ(activer.erreur(), "Not a directory (os error 20)");
    EXPECT_EQ(s->est_actif().erreur(), "Not a directory (os error 20)");
    std::filesystem::remove(dossier / "config/autostart");

    // A folder, not empty, in the entry's place.
    ecrire_texte(entree / "x", "");
    EXPECT_EQ(s->desactiver().erreur(), "Is a directory (os error 21)");
    EXPECT_EQ(s->est_actif().erreur(), "Is a directory (os error 21)");
    EXPECT_EQ(s->activer().erreur(), "Is a directory (os error 21)");
    // Nothing left half written beside it.
    EXPECT_FALSE(std::filesystem::exists(entree.string() + ".partiel"));
}
