// services-essai: affichage bus notifications son dossiers
// A test program started on its own, outside the test environment, runs as
// far as what its cases need allows: one that needs no service runs and
// passes, one that needs the private data folders alone runs in folders of
// its own, and one that needs a service runs no case: it says which services
// it lacks and the command that gives them, and fails instead of passing with
// every case skipped. A case that needs the real engine, when it is not
// built, names it and the command that builds it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "plateforme/chemins_systeme.hpp"
#include "plateforme/processus.hpp"
#include "support/dossier_temporaire.hpp"
#include "support/processus_test.hpp"

namespace ivorel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// `programme` with `arguments` and no variable of the environment but PATH,
// those of `variables` ("NOM=valeur") and the sanitizers' options of a
// sanitizer build.
plateforme::SortieProcessus lancer_seul(const std::string& programme, std::vector<std::string> arguments,
                                        const std::vector<std::string>& variables = {}) {
    std::vector<std::string> ligne = {"-i", std::string("PATH=") + std::getenv("PATH")};
    for (const char* nom : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* v = std::getenv(nom)) ligne.push_back(std::string(nom) + "=" + v);
    ligne.insert(ligne.end(), variables.begin(), variables.end());
    ligne.push_back(programme);
    ligne.insert(ligne.end(), arguments.begin(), arguments.end());
    auto r = plateforme::executer({"/usr/bin/env", ligne, {}}, test::ATTENTE_ESSAI);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : plateforme::SortieProcessus{};
}

// This program, so started.
plateforme::SortieProcessus lancer_seul(std::vector<std::string> arguments) {
    return lancer_seul(plateforme::executable_courant().valeur().string(), std::move(arguments));
}

// A test program of this build.
std::string programme_essai(const std::string& nom) { return std::string(IVOREL_DOSSIER_OUTILS) + "/" + nom; }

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
              "de son et ses micros de test (IVOREL_MICRO_FIFO) ; lancez ce programme avec : " + commande + "\n");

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

// Other programs started on their own, with the folders a user's session
// names (the home folder, and XDG folders that win over it) empty: each runs
// or refuses as its line "// services-essai:" says, and none of them leaves
// anything in those folders.
TEST(ProgrammesEssai, SeulChacunTourneOuDitLesServicesQuiLuiManquent) {
    const auto refus = [](const std::string& manque, const std::string& programme) {
        return "hors de l'environnement de test, il manque " + manque + " ; lancez ce programme avec : bash " +
               IVOREL_DOSSIER_SOURCES "/scripts/environnement-prive.sh " + programme_essai(programme) + "\n";
    };
    struct Cas {
        const char* programme;
        std::vector<std::string> variables;  // beyond the user's folders
        int code;
        std::string erreurs;  // for a refusal
    } cas[] = {
        // No service: it runs, and none of its cases skips.
        {"test_reglages", {}, 0, ""},
        // The private data folders alone: it runs in folders of its own.
        {"test_demarrage_automatique", {}, 0, ""},
        // Services: it names those it lacks, and those alone.
        {"test_notifications", {}, 2,
         refus("un bus de session (DBUS_SESSION_BUS_ADDRESS), un serveur de notifications "
               "(IVOREL_JOURNAL_NOTIFICATIONS)",
               "test_notifications")},
        // A display that the test environment did not announce: the user's
        // own desktop, which its cases would share.
        {"test_fenetres", {"DISPLAY=:0"}, 2,
         refus("l'annonce de l'environnement de test (IVOREL_ENV_TEST=1)", "test_fenetres")},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.programme);
        test::DossierTemporaire utilisateur;
        std::vector<std::string> variables = c.variables;
        for (const auto& [variable, dossier] : {std::pair{"HOME", "maison"}, std::pair{"XDG_CONFIG_HOME", "configuration"},
                                                std::pair{"XDG_DATA_HOME", "donnees"}}) {
            fs::create_directories(utilisateur / dossier);
            variables.push_back(std::string(variable) + "=" + (utilisateur / dossier).string());
        }
        auto r = lancer_seul(programme_essai(c.programme), {}, variables);
        EXPECT_EQ(r.code, c.code) << r.sortie << r.erreurs;
        if (c.code == 0) {
            EXPECT_THAT(r.sortie, HasSubstr("[  PASSED  ]"));
            EXPECT_THAT(r.sortie, Not(HasSubstr("SKIPPED")));
            EXPECT_THAT(r.sortie, Not(HasSubstr("FAILED")));
        } else {
            EXPECT_EQ(r.sortie, "");
            EXPECT_EQ(r.erreurs, c.erreurs);
        }
        for (const char* dossier : {"maison", "configuration", "donnees"})
            EXPECT_TRUE(fs::is_empty(utilisateur / dossier)) << dossier;
    }
}

// A case that needs the real engine, run when it is not there (here the
// engine it looks for is named elsewhere), fails on that alone: the failure
// names the engine and the command that builds it, and nothing of the case
// runs after it.
TEST(ProgrammesEssai, UnCasSansLeMoteurReelLeNommeEtDitCommentLeConstruire) {
    test::DossierTemporaire dossier;
    const fs::path absent = dossier / "moteur" / "whisper-cli.exe";
    const std::string message = "le moteur réel manque : " + absent.string() +
                                " ; construisez-le avec : bash " IVOREL_DOSSIER_SOURCES
                                "/scripts/construire-moteur.sh " IVOREL_DOSSIER_CONSTRUCTION "\n";
    struct Cas {
        const char* programme;
        const char* filtre;
    } cas[] = {
        {"test_moteur_reel", "MoteurReel.LaSondeTrouveLeBackEndCpu"},
        {"test_entree", "Console.MoteurReel"},
        {"test_page_reelle", "PageReelle.LaPageMontreLeProgrammeEnregistreUnReglageEtTelechargeUnModele"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.programme);
        auto r = plateforme::executer({programme_essai(c.programme),
                                       {std::string("--gtest_filter=") + c.filtre},
                                       {{"IVOREL_MOTEUR_REEL", absent.string()}}},
                                      test::ATTENTE_ESSAI);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->code, 1) << r->sortie << r->erreurs;
        EXPECT_THAT(r->sortie, HasSubstr("\n" + message));
        std::size_t echecs = 0;
        for (std::size_t i = r->sortie.find(": Failure\n"); i != std::string::npos;
             i = r->sortie.find(": Failure\n", i + 1))
            ++echecs;
        EXPECT_EQ(echecs, 1u) << r->sortie;
        EXPECT_THAT(r->sortie, HasSubstr("[  FAILED  ] 1 test, listed below:"));
    }
}

}  // namespace
}  // namespace ivorel
