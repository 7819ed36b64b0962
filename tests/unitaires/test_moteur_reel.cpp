// services-essai: aucun
// The real engine built by scripts/construire-moteur.sh, run for real.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "coeur/contexte_programme.hpp"
#include "coeur/moteur.hpp"
#include "plateforme/processus.hpp"
#include "support/dossier_temporaire.hpp"
#include "support/modele_sans_poids.hpp"
#include "support/moteur_factice.hpp"
#include "support/wav_silence.hpp"

namespace fs = std::filesystem;
using namespace ivorel;

namespace {

// Runs the real engine binary in four ways: probed for its back ends, looked up as the variant
// shipped beside the program, run on a silent recording, and run with a missing model. GoogleTest
// builds the fixture anew for each test, so a model or recording written to the temporary folder
// by one test is never seen by another.
class MoteurReel : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ivorel::test::exiger_moteur_reel()) return;
    }

    const fs::path moteur = ivorel::test::chemin_moteur_reel();
    ivorel::test::DossierTemporaire dossier;
    // The engine's PATH is this process's, as the program's.
    const ContexteProgramme contexte =
        contexte_programme(plateforme::EnvironnementFixe{{{"PATH", std::getenv("PATH") != nullptr ? std::getenv("PATH") : ""}}});
};

}  // namespace

TEST_F(MoteurReel, LaSondeTrouveLeBackEndCpu) {
    auto noms = sonder_moteur(moteur, contexte);
    EXPECT_NE(std::find(noms.begin(), noms.end(), "CPU"), noms.end()) << ::testing::PrintToString(noms);
}

// The build folder's ivorel has the real engine as its shipped variant.
TEST_F(MoteurReel, EtatDeLaVarianteEmbarquee) {
    plateforme::EnvironnementFixe env(std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}});
    const ContexteProgramme sys = contexte_programme(env, fs::path(IVOREL_DOSSIER_CONSTRUCTION) / "ivorel");
    EtatMoteur e = etat_moteur(CATALOGUE_MOTEURS[0], sys);
    EXPECT_TRUE(e.installe);
    EXPECT_EQ(e.chemin, moteur.string());
    EXPECT_NE(std::find(e.acceleration_chargee.begin(), e.acceleration_chargee.end(), "CPU"),
              e.acceleration_chargee.end());
    // Listing CPU as loaded is not a confirmation: asking for the state leaves this field empty.
    EXPECT_EQ(e.acceleration_confirmee, std::nullopt);
}

TEST_F(MoteurReel, TranscritAvecUnModeleSansPoids) {
    ivorel::test::ecrire_modele_sans_poids(dossier / "modele.bin");
    // Stops here on a model of the wrong size, which would otherwise show up later as an engine
    // failure.
    ASSERT_EQ(fs::file_size(dossier / "modele.bin"), 64385u);
    ivorel::test::ecrire_wav_silence(dossier / "silence.wav");
    plateforme::Commande c = commande_moteur(moteur, contexte);
    // Timestamps are turned off because their digits and brackets would fail the blank-output
    // check below.
    c.arguments = {"-m", (dossier / "modele.bin").string(), "-f", (dossier / "silence.wav").string(), "-l", "fr",
                   "-t", "2", "--temperature", "0", "--no-timestamps", "--no-prints"};
    c.variables["GGML_NO_BACKTRACE"] = "1";
    auto r = plateforme::executer(c);
    ASSERT_TRUE(r.ok()) << r.erreur();
    EXPECT_EQ(r->code, 0) << r->erreurs;
    // Passes for empty output or only spaces and newlines: "" and " \n" give npos, while " a\n"
    // gives 1 and fails.
    EXPECT_EQ(r->sortie.find_first_not_of(" \n"), std::string::npos) << r->sortie;
}

TEST_F(MoteurReel, ModeleAbsentDonneUnStatutDEchec) {
    ivorel::test::ecrire_wav_silence(dossier / "silence.wav");
    plateforme::Commande c = commande_moteur(moteur, contexte);
    c.arguments = {"-m", (dossier / "absent.bin").string(), "-f", (dossier / "silence.wav").string(),
                   "--no-timestamps", "--no-prints"};
    c.variables["GGML_NO_BACKTRACE"] = "1";
    auto r = plateforme::executer(c);
    // A failing engine still gives an ok result; its failure is read from the exit code.
    ASSERT_TRUE(r.ok()) << r.erreur();
    EXPECT_NE(r->code, 0);
    // The message ties the failure to the model, since a non-zero code alone could have another
    // cause.
    EXPECT_NE(r->erreurs.find("error: failed to initialize whisper context"), std::string::npos) << r->erreurs;
}
