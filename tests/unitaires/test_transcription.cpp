// services-essai: aucun
// One engine run on an audio file: pre-checks, command line, output and
// failure texts. Through the stand-in engine, and once through the real one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>

#include "coeur/contexte_programme.hpp"
#include "plateforme/environnement.hpp"
#include "coeur/transcription.hpp"
#include "support/dossier_temporaire.hpp"
#include "support/modele_sans_poids.hpp"
#include "support/moteur_factice.hpp"
#include "support/wav_silence.hpp"

namespace fs = std::filesystem;
using namespace ivorel;

namespace {

// GoogleTest builds a new fixture for each test, so every test has its own folder, model, audio
// file and journal.
class Transcrire : public ::testing::Test {
protected:
    void SetUp() override {
        test::ecrire_texte(modele, "modèle");
        test::ecrire_texte(audio, "RIFF");
    }

    // Installs the stand-in engine with these controls (plus a journal of
    // its runs) and returns its path.
    fs::path moteur(Json controles = Json::object()) {
        // The controls are taken by value, so adding the journal path does not alter the caller's
        // table row.
        controles["journal"] = journal.string();
        return test::installer_moteur_factice(dossier / "moteur", controles);
    }

    // Language, model and audio are fixed; a test passes only what it varies. The default prompt
    // is an empty optional, meaning no prompt at all.
    Resultat<Transcription> lancer(const fs::path& programme, const std::optional<std::string>& invite = {},
                                   float temperature = 0, std::uint32_t threads = 4) {
        return transcrire(programme, modele, audio, "fr", threads, temperature, invite, contexte);
    }

    // One entry per engine run, so the size tells how many processes were started.
    std::vector<Json> runs() const { return test::lire_journal(journal); }

    // Must stay the first member: the paths below are built from it, and members are initialised
    // in declaration order.
    test::DossierTemporaire dossier;
    const fs::path modele = dossier / "modeles" / "ggml-small.bin";
    const fs::path audio = dossier / "ivorel 1.wav";
    const fs::path journal = dossier / "journal.jsonl";
    // The engine's PATH is this process's, as the program's.
    const ContexteProgramme contexte =
        contexte_programme(plateforme::EnvironnementFixe{{{"PATH", std::getenv("PATH") != nullptr ? std::getenv("PATH") : ""}}});
};

}  // namespace

TEST_F(Transcrire, LigneDeCommande) {
    // The common part stops at "-t", so the first item of each row's ending is the thread count,
    // for example "4".
    const std::vector<std::string> base = {"-m", modele.string(), "-f", audio.string(), "-l", "fr", "-t"};
    const struct {
        const char* nom;
        // The value must reach the command line in short form: 0.2f is written "0.2", not with the
        // extra digits of its binary value, and 1.0f is "1".
        float temperature;
        std::uint32_t threads;
        std::optional<std::string> invite;
        std::vector<std::string> fin;
    } cas[] = {
        {"sans invite", 0.0f, 4, std::nullopt, {"4", "--temperature", "0", "--no-timestamps", "--no-prints"}},
        {"température 0.2", 0.2f, 4, std::nullopt, {"4", "--temperature", "0.2", "--no-timestamps", "--no-prints"}},
        {"température 1", 1.0f, 64, std::nullopt, {"64", "--temperature", "1", "--no-timestamps", "--no-prints"}},
        {"avec invite",
         0.0f,
         1,
         "Loire, Mont Saint-Michel",
         {"1", "--temperature", "0", "--no-timestamps", "--no-prints", "--prompt", "Loire, Mont Saint-Michel",
          "--carry-initial-prompt"}},
    };
    const fs::path programme = moteur();
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        // The journal gathers runs across rows, so it is cleared to keep the count of exactly one
        // true for each.
        fs::remove(journal);
        auto r = lancer(programme, c.invite, c.temperature, c.threads);
        ASSERT_TRUE(r.ok()) << r.erreur();
        std::vector<std::string> attendu = base;
        attendu.insert(attendu.end(), c.fin.begin(), c.fin.end());
        const auto j = runs();
        ASSERT_EQ(j.size(), 1u);
        // Comparing the whole list also catches an extra, missing or misplaced argument.
        EXPECT_EQ(j[0]["arguments"].get<std::vector<std::string>>(), attendu);
    }
}

TEST_F(Transcrire, FormesDeLaSortie) {
    // Each output line is trimmed, blank ones are dropped and the rest are joined with one space.
    // In the first row, four lines leave two, giving "Bonjour à tous. Comment ça va ?". Invalid
    // bytes go through the hex control because a JSON string holds only valid Unicode. Any text
    // makes the run a success whatever the error output says, and a warning alone leaves an empty
    // success.
    const struct {
        const char* nom;
        Json controles;
        std::string texte;
    } cas[] = {
        {"retours chariot et lignes vides",
         {{"stdout", "\r\n Bonjour à tous.\r\n\r\n  Comment ça va ?\n"}},
         "Bonjour à tous. Comment ça va ?"},
        {"vide", Json::object(), ""},
        {"seulement des lignes blanches", {{"stdout", "\n \n\t\r\n\u00a0\n"}}, ""},
        {"sans saut de ligne final", {{"stdout", " un\ndeux"}}, "un deux"},
        {"UTF-8 invalide", {{"stdout_hex", test::en_hex("caf\xE9 cr\xC3\xA8me\n")}}, "caf\uFFFD crème"},
        {"la sortie d'erreur ne compte pas", {{"stdout", "texte\n"}, {"stderr", "whisper_init: bla\n"}}, "texte"},
        {"du texte malgré une erreur", {{"stdout", "texte\n"}, {"stderr", "warning: w\nerror: e\n"}}, "texte"},
        {"ni texte ni erreur", {{"stderr", "warning: w\n"}}, ""},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        auto r = lancer(moteur(c.controles));
        ASSERT_TRUE(r.ok()) << r.erreur();
        EXPECT_EQ(r->texte, c.texte);
    }
}

TEST_F(Transcrire, EchecsDuMoteur) {
    // With a non-zero status the message is the last line of the error output, trimmed, and text
    // on standard output is ignored. It is the last line even when blank: "usage\n\n" leaves
    // nothing after the colon, whereas an error output with no line at all gives "no details".
    // With status 0 and no text, a later line that reports no error, such as "usage", is passed
    // over in favour of "error: b".
    const struct {
        const char* nom;
        Json controles;
        std::string message;
    } cas[] = {
        {"dernière ligne", {{"code", 1}, {"stderr", "load failed\nerror: model not found\n"}},
         "Engine failed: error: model not found"},
        {"rien sur la sortie d'erreur", {{"code", 1}, {"stdout", "du texte\n"}}, "Engine failed: no details"},
        {"fin de ligne Windows, rognée", {{"code", 3}, {"stderr", "a\r\n  b  \r\n"}}, "Engine failed: b"},
        {"sans saut de ligne final", {{"code", 2}, {"stderr", "a\nb"}}, "Engine failed: b"},
        {"dernière ligne blanche", {{"code", 2}, {"stderr", "usage\n\n"}}, "Engine failed: "},
        {"UTF-8 invalide", {{"code", 1}, {"stderr_hex", test::en_hex("erreur \xFF\n")}},
         "Engine failed: erreur \uFFFD"},
        // Status 0, no text, an error reported: the last such line.
        {"statut 0 et erreur", {{"stderr", "error: a\n  error: b  \nusage\n"}}, "Engine failed: error: b"},
        {"statut 0, blancs et erreur", {{"stdout", " \n\n"}, {"stderr", "error: x\n"}}, "Engine failed: error: x"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        // The engine is installed again for each row, since its controls are fixed at
        // installation.
        auto r = lancer(moteur(c.controles));
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.erreur(), c.message);
    }
}

TEST_F(Transcrire, VerificationsPrealablesDansLOrdre) {
    const fs::path programme = moteur();
    const fs::path absent = dossier / "absent";
    fs::create_directories(dossier / "un dossier");

    // All three paths are missing, yet only the engine is reported: checks run engine, model,
    // audio and stop at the first failure. Each one is then tried with a directory too, which
    // exists but does not count as a file.
    EXPECT_EQ(transcrire(absent, absent, absent, "fr", 4, 0, {}, contexte).erreur(),
              "The transcription engine is not installed.");
    EXPECT_EQ(transcrire(dossier / "un dossier", modele, audio, "fr", 4, 0, {}, contexte).erreur(),
              "The transcription engine is not installed.");
    EXPECT_EQ(transcrire(programme, absent, absent, "fr", 4, 0, {}, contexte).erreur(),
              "The selected model is not downloaded.");
    EXPECT_EQ(transcrire(programme, dossier / "un dossier", audio, "fr", 4, 0, {}, contexte).erreur(),
              "The selected model is not downloaded.");
    EXPECT_EQ(transcrire(programme, modele, absent, "fr", 4, 0, {}, contexte).erreur(),
              "File not found: " + absent.string());
    EXPECT_EQ(transcrire(programme, modele, dossier / "un dossier", "fr", 4, 0, {}, contexte).erreur(),
              "File not found: " + (dossier / "un dossier").string());
    // No process was started for any of them.
    EXPECT_TRUE(runs().empty());

    // Links are followed.
    fs::create_symlink(audio, dossier / "lien.wav");
    // This run has to come after the journal check above, as it does start the engine. The engine
    // prints nothing, and an empty text is still a success.
    EXPECT_TRUE(transcrire(programme, modele, dossier / "lien.wav", "fr", 4, 0, {}, contexte).ok());
}

// Engines that never run, and one that crashes: a crash has no exit status
// and is a failure, never an empty success.
TEST_F(Transcrire, MoteurQuiNeDemarrePasOuPlante) {
    // The second script prints text, then a diagnostic, then kills itself, so a result built from
    // standard output alone would look valid. Its last error line must become the message instead.
    const struct {
        const char* nom;
        const char* script;
        mode_t mode;
        const char* message;
    } cas[] = {
        {"pas exécutable", "#!/bin/sh\n", 0644, "Engine could not be started: Permission denied (os error 13)"},
        {"tué par un signal", "#!/bin/sh\necho 'du texte'\necho 'whisper_full: plantage' >&2\nkill -KILL $$\n", 0755,
         "Engine failed: whisper_full: plantage"},
    };
    const fs::path programme = dossier / "whisper-cli.exe";
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        // Both rows reuse one path, and the mode is set after each write so that no row depends on
        // the permissions left by the previous one.
        test::ecrire_texte(programme, c.script);
        ::chmod(programme.c_str(), c.mode);
        auto r = lancer(programme);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.erreur(), c.message);
    }
}

TEST_F(Transcrire, LesSecondesCouvrentLeTravailDuMoteur) {
    auto r = lancer(moteur({{"stdout", "ok\n"}, {"attente_ms", 300}}));
    ASSERT_TRUE(r.ok()) << r.erreur();
    // Only a lower bound is checked, the 300 ms the engine is told to wait, because a loaded
    // machine can make the run longer.
    EXPECT_GE(r->secondes, 0.3);
}

namespace {

class TranscrireMoteurReel : public Transcrire {
protected:
    void SetUp() override {
        // Returning early prepares no files. GoogleTest then leaves out the test body only if the
        // call recorded a skip or a fatal failure.
        if (!test::exiger_moteur_reel()) return;
        // No debugger backtrace on standard output should the engine crash.
        // Set before any thread of this test exists.
        ::setenv("GGML_NO_BACKTRACE", "1", 1);
        // The base set-up writes its placeholders first; the next two lines replace them with
        // files the real engine can load. In the other order the placeholders would win.
        Transcrire::SetUp();
        test::ecrire_modele_sans_poids(modele);
        test::ecrire_wav_silence(audio);
    }
};

}  // namespace

TEST_F(TranscrireMoteurReel, AccepteLaLigneDeCommandeAvecInvite) {
    auto r = transcrire(test::chemin_moteur_reel(), modele, audio, "fr", 2, 0.2f, "Loire, Mont Saint-Michel", contexte);
    ASSERT_TRUE(r.ok()) << r.erreur();
    EXPECT_EQ(r->texte, "");
    EXPECT_GT(r->secondes, 0.0);
}

TEST_F(TranscrireMoteurReel, UnModeleIllisibleDonneLeDiagnosticDuMoteur) {
    // Overwrites the loadable model from the set-up. The file still exists, so the pre-checks pass
    // and the failure has to come from the engine.
    test::ecrire_texte(modele, "pas un modèle ggml");
    auto r = transcrire(test::chemin_moteur_reel(), modele, audio, "auto", 2, 0, std::nullopt, contexte);
    ASSERT_FALSE(r.ok());
    // Everything after the prefix is the engine's own wording, so an engine that phrases it
    // differently breaks this test.
    EXPECT_EQ(r.erreur(), "Engine failed: error: failed to initialize whisper context");
}
