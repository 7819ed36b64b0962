#include <gtest/gtest.h>

#include "plateforme/environnement.hpp"

using ivorel::plateforme::EnvironnementFixe;
using ivorel::plateforme::environnement_processus;

TEST(Environnement, FixeLitSesVariables) {
    EnvironnementFixe env({{"APPDATA", "/a"}, {"VIDE", ""}});
    EXPECT_EQ(env.lire("APPDATA"), "/a");
    EXPECT_EQ(env.lire("VIDE"), "");
    EXPECT_EQ(env.lire("ABSENTE"), std::nullopt);
}

TEST(Environnement, ProcessusLitLeVraiEnvironnement) {
    EXPECT_TRUE(environnement_processus().lire("PATH").has_value());
    EXPECT_EQ(environnement_processus().lire("IVOREL_VARIABLE_QUI_N_EXISTE_PAS"), std::nullopt);
}
