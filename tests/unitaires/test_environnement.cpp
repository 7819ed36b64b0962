// services-essai: aucun
#include <gtest/gtest.h>

#include "plateforme/environnement.hpp"

using ivorel::plateforme::EnvironnementFixe;
using ivorel::plateforme::environnement_processus;

TEST(Environnement, FixeLitSesVariables) {
    EnvironnementFixe env({{"APPDATA", "/a"}, {"VIDE", ""}});
    EXPECT_EQ(env.lire("APPDATA"), "/a");
    // A variable set to the empty string still counts as present, so it reads back as "" while a
    // name missing from the map gives nullopt.
    EXPECT_EQ(env.lire("VIDE"), "");
    EXPECT_EQ(env.lire("ABSENTE"), std::nullopt);
}

TEST(Environnement, ProcessusLitLeVraiEnvironnement) {
    // The value of PATH differs between machines, so only its presence is checked; the test fails
    // if run without PATH.
    EXPECT_TRUE(environnement_processus().lire("PATH").has_value());
    EXPECT_EQ(environnement_processus().lire("IVOREL_VARIABLE_QUI_N_EXISTE_PAS"), std::nullopt);
}

#include <cerrno>

#include "plateforme/erreur_systeme.hpp"

TEST(ErreurSysteme, TexteSuiviDuNumero) {
    EXPECT_EQ(ivorel::plateforme::texte_erreur_systeme(ENOENT), "No such file or directory (os error 2)");
    // An error code gets the same format: permission_denied is EACCES, hence the 13.
    EXPECT_EQ(ivorel::plateforme::texte_erreur_systeme(std::make_error_code(std::errc::permission_denied)),
              "Permission denied (os error 13)");
}
