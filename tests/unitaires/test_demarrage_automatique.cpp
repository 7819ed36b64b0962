// ctest-etiquettes: fils
#include <gtest/gtest.h>

#include "cadre/demarrage_automatique.hpp"
#include "support/dossier_temporaire.hpp"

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

    std::unique_ptr<ivorel::cadre::ServiceDemarrageAutomatique> service(std::filesystem::path exe = "/opt/ivorel/ivorel") {
        return creer_entree_demarrage("Ivorel", std::move(exe), {"--autostart"}, env);
    }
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
              "Exec=\"/opt/ivorel/ivorel\" --autostart\n"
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
// string value of the file.
TEST_F(DemarrageAutomatique, CheminAvecCaracteresReserves) {
    auto s = service("/home/zoé/Mes Programmes/a\"b`c$d\\e%f/ivorel");
    ASSERT_TRUE(s->activer().ok());
    EXPECT_NE(lire_texte(entree).find("\nExec=\"/home/zoé/Mes Programmes/a\\\\\"b\\\\`c\\\\$d\\\\\\\\e%%f/ivorel\" "
                                      "--autostart\n"),
              std::string::npos)
        << lire_texte(entree);
}

TEST_F(DemarrageAutomatique, UneEntreeEteinteParLUtilisateurNEstPasActive) {
    struct Cas {
        const char* contenu;
        bool actif;
    };
    const Cas cas[] = {
        {"[Desktop Entry]\nType=Application\nExec=ivorel --autostart\n", true},
        {"[Desktop Entry]\nExec=ivorel\nHidden=true\n", false},
        {"[Desktop Entry]\nExec=ivorel\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nExec=ivorel\nHidden=false\nX-GNOME-Autostart-enabled=true\n", true},
        {"ceci n'est pas une entrée\n", false},
        {"[Autre groupe]\nExec=ivorel\n", false},
    };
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
