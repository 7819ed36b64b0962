// A test program started on its own, outside the test environment, runs no
// case: it says which services it lacks and the command that gives them, and
// fails instead of passing with every case skipped.
#include <gtest/gtest.h>

#include <cstdlib>

#include "plateforme/chemins_systeme.hpp"
#include "plateforme/processus.hpp"
#include "support/processus_test.hpp"

namespace ivorel {
namespace {

// This program with `arguments` and no variable of the environment but PATH
// (and the sanitizers' options of a sanitizer build).
plateforme::SortieProcessus lancer_seul(std::vector<std::string> arguments) {
    std::vector<std::string> ligne = {"-i", std::string("PATH=") + std::getenv("PATH")};
    for (const char* nom : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* v = std::getenv(nom)) ligne.push_back(std::string(nom) + "=" + v);
    ligne.push_back(plateforme::executable_courant().valeur().string());
    ligne.insert(ligne.end(), arguments.begin(), arguments.end());
    auto r = plateforme::executer({"/usr/bin/env", ligne, {}}, test::ATTENTE_ESSAI);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : plateforme::SortieProcessus{};
}

TEST(ProgrammesEssai, DansLEnvironnement) {
    EXPECT_STREQ(std::getenv("IVOREL_ENV_TEST"), "1");
}

TEST(ProgrammesEssai, SeulIlDitCeQuiManqueEtCommentLeLancer) {
    const std::string moi = plateforme::executable_courant().valeur().string();
    auto seul = lancer_seul({"--gtest_filter=ProgrammesEssai.DansLEnvironnement"});
    EXPECT_EQ(seul.code, 2);
    EXPECT_EQ(seul.sortie, "");
    const std::string commande = "bash " IVOREL_DOSSIER_SOURCES "/scripts/environnement-prive.sh " + moi +
                                 " --gtest_filter=ProgrammesEssai.DansLEnvironnement";
    EXPECT_EQ(seul.erreurs,
              "hors de l'environnement de test, il manque un serveur X (DISPLAY), un bus de session "
              "(DBUS_SESSION_BUS_ADDRESS), un serveur de notifications (IVOREL_JOURNAL_NOTIFICATIONS), un serveur "
              "de son et ses micros de test (IVOREL_MICRO_FIFO), des dossiers de données privés (IVOREL_ENV) ; "
              "lancez ce programme avec : " + commande + "\n");

    // The command given runs that case, in an environment of its own.
    auto r = plateforme::executer({"/bin/sh", {"-c", commande}, {}}, test::ATTENTE_ESSAI);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->code, 0) << r->sortie << r->erreurs;
    EXPECT_NE(r->sortie.find("[  PASSED  ] 1 test."), std::string::npos) << r->sortie;
}

// Listing the cases, as the build does, needs no service.
TEST(ProgrammesEssai, LaListeDesCasSePasseDeLEnvironnement) {
    auto liste = lancer_seul({"--gtest_list_tests"});
    EXPECT_EQ(liste.code, 0);
    EXPECT_EQ(liste.sortie.rfind("ProgrammesEssai.\n  DansLEnvironnement\n", 0), 0u) << liste.sortie;
}

}  // namespace
}  // namespace ivorel
