// services-essai: dossiers
// The program entry through the built executable: launch modes, help and
// version, argument errors, the console transcription with the stand-in
// engine, and the take-over of the older folders.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include <fstream>
#include <regex>

#include "coeur/entree.hpp"
#include "plateforme/processus.hpp"
#include "coeur/reglages.hpp"
#include "coeur/reprise.hpp"
#include "support/dossier_temporaire.hpp"
#include "support/modele_sans_poids.hpp"
#include "support/moteur_factice.hpp"
#include "support/processus_test.hpp"
#include "support/programme.hpp"
#include "support/wav_silence.hpp"
#include "base/version.hpp"

namespace fs = std::filesystem;
using namespace ivorel;
using ivorel::test::DossierTemporaire;
using ivorel::test::ecrire_texte;
using ivorel::test::lire_texte;
using ::testing::HasSubstr;
using ::testing::Contains;
using ::testing::Each;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::ResultOf;
using ::testing::StartsWith;

namespace {

// SortieImpossibleEstUnArretFatal starts this path directly, because it needs its own file
// descriptors; the other tests that run the program go through Installation.
const fs::path IVOREL = test::programme_construit();

ModeLancement fichier(OptionsConsole options) {
    ModeLancement mode;
    mode.variante = ModeLancement::TranscrireFichier;
    mode.options = std::move(options);
    return mode;
}

// `argument` holds the text that the program prints after "Unknown argument: ". For an option
// without its value that is the long name with a remark, not what was typed.
ModeLancement inconnu(std::string argument) {
    ModeLancement mode;
    mode.variante = ModeLancement::ArgumentInconnu;
    mode.argument = std::move(argument);
    return mode;
}

ModeLancement simple(ModeLancement::Variante variante) {
    ModeLancement mode;
    mode.variante = variante;
    return mode;
}

// A private installation: the program with an engine folder beside it, and
// its own data folders.
class Installation {
public:
    // Calling `programme()` here is fine: `dossier_` is already constructed when the constructor's
    // body runs.
    Installation() { test::installer_programme(programme().parent_path()); }
    fs::path programme() const { return dossier_ / "programme" / "ivorel"; }
    fs::path dossier_moteur() const { return dossier_ / "programme" / "moteur"; }
    // This path and `reglages()` must agree with the LOCALAPPDATA and APPDATA values set in
    // `variables()`; otherwise the tests would prepare files where the program does not look.
    fs::path donnees() const { return dossier_ / "local" / IDENTIFIANT_APPLICATION; }
    fs::path reglages() const { return dossier_ / "itinerant" / IDENTIFIANT_APPLICATION; }
    fs::path journal() const { return dossier_ / "journal.txt"; }
    const fs::path& racine() const { return dossier_.chemin(); }

    // The stand-in engine as the CPU variant installed with the program.
    void installer_moteur(Json controles = Json::object()) {
        // Set after the caller's controls, so the journal is always the one that `runs()` reads. A
        // null value, as in the rows of Echecs with `{}`, turns into an object at this assignment.
        controles["journal"] = journal().string();
        test::installer_moteur_factice(dossier_moteur(), controles);
    }
    void installer_modele(const std::string& fichier = "ggml-small.bin") {
        ecrire_texte(donnees() / "modeles" / fichier, "modèle");
    }
    void ecrire_reglages(const std::string& json) { ecrire_texte(reglages() / "reglages.json", json); }
    std::vector<Json> runs() const { return test::lire_journal(journal()); }

    // Runs the installed program to its end and returns its output, error text and exit code. If
    // it cannot be run, the test is marked as failed and an empty result is returned, so callers
    // need no check of their own.
    plateforme::SortieProcessus lancer(std::vector<std::string> arguments,
                                       const std::map<std::string, std::string>& en_plus = {}) const {
        auto environnement = variables();
        // `insert` keeps existing keys: `en_plus` can add variables but cannot replace one from
        // `variables()`.
        environnement.insert(en_plus.begin(), en_plus.end());
        plateforme::Commande commande{programme().string(), std::move(arguments), environnement};
        auto sortie = plateforme::executer(commande, test::ATTENTE_ESSAI);
        EXPECT_TRUE(sortie.ok()) << (sortie.ok() ? "" : sortie.erreur());
        return sortie.ok() ? sortie.valeur() : plateforme::SortieProcessus{};
    }
    std::map<std::string, std::string> variables() const {
        // The two data folders lie inside the temporary folder, away from the user's own. The
        // empty display variables make an interface start fail at once, which the `--autostart`
        // tests depend on.
        return {{"APPDATA", (dossier_ / "itinerant").string()},
                {"LOCALAPPDATA", (dossier_ / "local").string()},
                {"DISPLAY", ""},
                {"WAYLAND_DISPLAY", ""},
                {"GGML_NO_BACKTRACE", "1"}};
    }

private:
    DossierTemporaire dossier_;
};

}  // namespace

TEST(Arguments, Classement) {
    auto options = [](std::string f, std::optional<std::string> m = {}, std::optional<std::string> l = {},
                      std::optional<std::string> o = {}, bool q = false) {
        OptionsConsole r;
        r.fichier = std::move(f);
        r.modele = std::move(m);
        r.langue = std::move(l);
        r.sortie = std::move(o);
        r.silencieux = q;
        return r;
    };
    OptionsConsole a = options("a.wav");
    OptionsConsole complet = options("a.wav", "medium", "de", "t.txt", true);
    // The word after an option is taken as its value even when it looks like an option itself: `-m
    // -q` asks for a model named `-q` and does not switch on quiet mode.
    OptionsConsole modele_tiret = options("a.wav", "-q");
    // An empty first argument is still a file name. It does not open the interface, and Echecs
    // shows it ending as a file not found.
    OptionsConsole vide = options("");
    OptionsConsole langue_derniere = options("a.wav", std::nullopt, "en");
    OptionsConsole silencieux = options("a.wav", std::nullopt, std::nullopt, std::nullopt, true);
    // The first argument chooses the mode. After `--autostart`, version or help the rest is
    // ignored, so `-h -m` is not an error. After a file name only the transcription options are
    // accepted, a repeated one keeps its last value, and the first problem from the left is
    // reported: `-z -m` names `-z`, not the missing model.
    struct Cas {
        std::vector<std::string> arguments;
        ModeLancement attendu;
    } cas[] = {
        {{}, simple(ModeLancement::OuvrirInterface)},
        {{"--autostart"}, simple(ModeLancement::DemarrageDiscret)},
        {{"--autostart", "--version"}, simple(ModeLancement::DemarrageDiscret)},
        {{"-V"}, simple(ModeLancement::AfficherVersion)},
        {{"--version", "x", "--bogus"}, simple(ModeLancement::AfficherVersion)},
        {{"-h", "-m"}, simple(ModeLancement::AfficherAide)},
        {{"--help"}, simple(ModeLancement::AfficherAide)},
        {{"--Help"}, inconnu("--Help")},
        {{"--VERSION"}, inconnu("--VERSION")},
        {{"-"}, inconnu("-")},
        {{"--"}, inconnu("--")},
        {{"-m", "small", "a.wav"}, inconnu("-m")},
        {{"a.wav"}, fichier(a)},
        {{""}, fichier(vide)},
        {{"", "-x"}, inconnu("-x")},
        {{"a.wav", "--model", "medium", "-l", "de", "--output", "t.txt", "-q"}, fichier(complet)},
        {{"a.wav", "-m", "-q"}, fichier(modele_tiret)},
        {{"a.wav", "-l", "fr", "--language", "en"}, fichier(langue_derniere)},
        {{"a.wav", "-q", "--quiet"}, fichier(silencieux)},
        {{"a.wav", "-m"}, inconnu("--model (missing value)")},
        {{"a.wav", "--language"}, inconnu("--language (missing value)")},
        {{"a.wav", "-o"}, inconnu("--output (missing value)")},
        {{"a.wav", "b.wav"}, inconnu("b.wav")},
        {{"a.wav", "--version"}, inconnu("--version")},
        {{"a.wav", "--autostart"}, inconnu("--autostart")},
        {{"a.wav", "--model=small"}, inconnu("--model=small")},
        {{"a.wav", "-z", "-m"}, inconnu("-z")},
    };
    for (const Cas& c : cas) {
        std::string ligne;
        // The brackets make an empty argument visible in a failure message.
        for (const auto& a : c.arguments) ligne += "[" + a + "]";
        EXPECT_EQ(classer_arguments(c.arguments), c.attendu) << ligne;
    }
}

TEST(Arguments, AideAlignee) {
    std::string aide = texte_aide();
    std::vector<std::string> lignes;
    std::size_t debut = 0;
    for (std::size_t fin; (fin = aide.find('\n', debut)) != std::string::npos; debut = fin + 1)
        lignes.push_back(aide.substr(debut, fin - debut));
    // After the loop `debut` stands just behind the last line feed, so it equals the size only if
    // no text follows it.
    ASSERT_EQ(debut, aide.size()) << "every line ends with a line feed";
    // Must be an assertion, since fixed positions up to 14 are read below.
    ASSERT_EQ(lignes.size(), 15u);
    EXPECT_EQ(lignes[0], std::string("Ivorel ") + VERSION_PROGRAMME);
    EXPECT_EQ(lignes[2], "Usage: ivorel [FILE] [OPTIONS]");
    // The option lines are the last seven, 8 to 14. On the `--autostart` line, six spaces, eleven
    // characters and five spaces fill positions 0 to 21, and the description starts at position
    // 22.
    for (std::size_t i = 8; i < 15; ++i) {
        // Descriptions begin at the 23rd character, after at least one space.
        ASSERT_GT(lignes[i].size(), 22u);
        EXPECT_EQ(lignes[i][21], ' ') << lignes[i];
        EXPECT_NE(lignes[i][22], ' ') << lignes[i];
    }
    EXPECT_EQ(lignes[13], "      --autostart     Start in the notification area without showing the window");
}

TEST(Programme, LignesDeCommande) {
    const std::string essai = "Try `ivorel --help`.\n";
    const std::string version = std::string(VERSION_PROGRAMME) + "\n";
    // Checks both streams whole, so nothing extra may appear on either. Argument errors leave
    // standard output empty and exit with 2, unlike a failed transcription, which exits with 1.
    struct Cas {
        std::vector<std::string> arguments;
        std::string sortie;
        std::string erreurs;
        int code;
    } cas[] = {
        {{"--version"}, version, "", 0},
        {{"-V", "--help", "x"}, version, "", 0},
        {{"--help"}, texte_aide(), "", 0},
        {{"-h", "--version"}, texte_aide(), "", 0},
        {{"--Help"}, "", "Unknown argument: --Help\n" + essai, 2},
        {{"-"}, "", "Unknown argument: -\n" + essai, 2},
        {{"-m", "small", "a.wav"}, "", "Unknown argument: -m\n" + essai, 2},
        {{"a.wav", "-m"}, "", "Unknown argument: --model (missing value)\n" + essai, 2},
        {{"a.wav", "-o"}, "", "Unknown argument: --output (missing value)\n" + essai, 2},
        {{"a.wav", "b.wav"}, "", "Unknown argument: b.wav\n" + essai, 2},
        {{"a.wav", "--version"}, "", "Unknown argument: --version\n" + essai, 2},
    };
    Installation installation;
    for (const Cas& c : cas) {
        auto sortie = installation.lancer(c.arguments);
        // Only the first argument labels a failure; it exists because no row here has an empty
        // list.
        std::string ligne = c.arguments.front();
        EXPECT_EQ(sortie.sortie, c.sortie) << ligne;
        EXPECT_EQ(sortie.erreurs, c.erreurs) << ligne;
        EXPECT_EQ(sortie.code, c.code) << ligne;
    }
}

TEST(Programme, ArgumentQuiNEstPasDeLUnicode) {
    Installation installation;
    // The byte 0xff cannot occur in UTF-8. The program must stop with one line about it and code
    // 101, not treat the name as a missing file.
    auto sortie = installation.lancer({"a\xff.wav"});
    EXPECT_EQ(sortie.code, 101);
    EXPECT_EQ(sortie.sortie, "");
    EXPECT_THAT(sortie.erreurs, MatchesRegex("[^\n]*UTF-8[^\n]*\n"));
}

TEST(Programme, SortieImpossibleEstUnArretFatal) {
    // Standard output on a full device, then on a pipe whose reader is gone:
    // both are write failures (no death by SIGPIPE), exit code 101.
    for (const bool tube : {false, true}) {
        int descripteurs[2];
        int sortie;
        if (tube) {
            ASSERT_EQ(::pipe(descripteurs), 0);
            ::close(descripteurs[0]);
            // The read end is closed before the program starts, so its first write already finds
            // no reader.
            sortie = descripteurs[1];
        } else {
            // Opening this device works, but each write to it fails as if the disk were full.
            sortie = ::open("/dev/full", O_WRONLY);
            ASSERT_GE(sortie, 0);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The duplication takes place in the child, so the test's own standard output is left
        // alone.
        posix_spawn_file_actions_adddup2(&actions, sortie, STDOUT_FILENO);
        int erreurs[2];
        ASSERT_EQ(::pipe(erreurs), 0);
        posix_spawn_file_actions_adddup2(&actions, erreurs[1], STDERR_FILENO);
        // A local copy, because `argv` needs a pointer to modifiable characters that stays valid
        // during the call.
        std::string programme = IVOREL.string();
        char* argv[] = {programme.data(), const_cast<char*>("--help"), nullptr};
        pid_t pid;
        // `posix_spawn` returns the error number itself, so 0 is the only success and `errno` is
        // not consulted.
        ASSERT_EQ(posix_spawn(&pid, programme.c_str(), &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(sortie);
        ::close(erreurs[1]);
        std::string texte;
        char tampon[512];
        // Reads until end of file, which comes only because the parent's copy of the write end was
        // closed above; with it open this loop would never finish. Reading before `waitpid` also
        // keeps the child from blocking on a full pipe.
        for (ssize_t n; (n = ::read(erreurs[0], tampon, sizeof tampon)) > 0;) texte.append(tampon, n);
        ::close(erreurs[0]);
        int statut = 0;
        ASSERT_EQ(::waitpid(pid, &statut, 0), pid);
        // Separates an exit from a death by signal: `WEXITSTATUS` has a meaning only after a
        // normal exit.
        ASSERT_TRUE(WIFEXITED(statut)) << "ended by signal " << WTERMSIG(statut);
        EXPECT_EQ(WEXITSTATUS(statut), 101) << (tube ? "pipe" : "/dev/full");
        EXPECT_THAT(texte, MatchesRegex("[^\n]*standard output[^\n]*\n")) << texte;
    }
}

TEST(Programme, DemarrageDiscretIgnoreLaSuite) {
    // Without a display the desktop start-up fails: that it is tried at all
    // shows that `--version` after `--autostart` was not looked at.
    Installation installation;
    auto sortie = installation.lancer({"--autostart", "--version"});
    // Handling `--version` would have printed the version and returned 0.
    EXPECT_EQ(sortie.code, 101);
    EXPECT_EQ(sortie.sortie, "");
    EXPECT_THAT(sortie.erreurs, HasSubstr("l'interface n'a pas pu demarrer"));
}

TEST(Programme, RepriseAvantLeModeMaisPasPourVersionNiAide) {
    Installation installation;
    fs::path ancien = installation.racine() / "local" / IDENTIFIANT_ANCIEN;
    // The older folder needs some content, so that the last check can tell a real move from a new
    // empty folder.
    ecrire_texte(ancien / "historique.json", "[]");
    // Both modes must answer without touching the data folders, so the older folder is still there
    // after each of them.
    for (const char* argument : {"--version", "--help"}) {
        installation.lancer({argument});
        EXPECT_TRUE(fs::exists(ancien)) << argument;
    }
    // Even an argument error comes after the take-over: its line is printed first, then the usual
    // message with code 2.
    auto sortie = installation.lancer({"--inconnu"});
    EXPECT_EQ(sortie.code, 2);
    EXPECT_EQ(sortie.erreurs, "données repris depuis " + ancien.string() +
                                  "\nUnknown argument: --inconnu\nTry `ivorel --help`.\n");
    EXPECT_EQ(lire_texte(installation.donnees() / "historique.json"), "[]");
}

// --- console transcription -------------------------------------------------

TEST(Console, TexteEtResume) {
    Installation installation;
    // The engine's text starts with a line feed, has a space before each line and ends with one.
    // The program joins the lines with single spaces and trims both ends.
    installation.installer_moteur({{"stdout", "\n Bonjour,\n tout le monde. "}});
    installation.installer_modele();
    ecrire_texte(installation.racine() / "a.wav", "RIFF");
    auto sortie = installation.lancer({(installation.racine() / "a.wav").string()});
    EXPECT_EQ(sortie.code, 0) << sortie.erreurs;
    EXPECT_EQ(sortie.sortie, "Bonjour, tout le monde.\n");
    EXPECT_THAT(sortie.erreurs, MatchesRegex("Transcribed with `small` in [0-9]+\\.[0-9]s\n"));
}

TEST(Console, ArgumentsRecusParLeMoteur) {
    Installation installation;
    installation.installer_moteur();
    installation.installer_modele("ggml-medium.bin");
    installation.ecrire_reglages(R"({"vocabulary": ["Ivorel", "Kubernetes"], "threads": 3})");
    // Spaces and accents in the name check that the path reaches the engine as one unchanged
    // argument.
    fs::path audio = installation.racine() / "é t é.wav";
    ecrire_texte(audio, "RIFF");
    // The options override the settings for the model and the language, the second `-l` wins over
    // the first, and `-q` must leave the error stream empty.
    auto sortie = installation.lancer({audio.string(), "-m", "medium", "-l", "fr", "-l", "de", "-q"});
    EXPECT_EQ(sortie.code, 0) << sortie.erreurs;
    EXPECT_EQ(sortie.erreurs, "");
    auto runs = installation.runs();
    ASSERT_EQ(runs.size(), 1u);
    std::vector<std::string> arguments = runs[0]["arguments"];
    // Returns the word after the first occurrence of `option`. The bound `i + 1` keeps an option
    // in last place from reading past the end, and the marker returned for an absent option equals
    // none of the expected values, so the comparison fails clearly.
    auto valeur_de = [&](const std::string& option) -> std::string {
        for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
            if (arguments[i] == option) return arguments[i + 1];
        return "<absent>";
    };
    EXPECT_EQ(valeur_de("-m"), (installation.donnees() / "modeles" / "ggml-medium.bin").string());
    EXPECT_EQ(valeur_de("-f"), audio.string());
    EXPECT_EQ(valeur_de("-l"), "de");
    // The thread count and the vocabulary have no option on this command line; they come from the
    // settings file, the words joined by a comma and a space.
    EXPECT_EQ(valeur_de("-t"), "3");
    EXPECT_EQ(valeur_de("--prompt"), "Ivorel, Kubernetes");
}

TEST(Console, SortieDansUnFichier) {
    // The file receives the trimmed text without a final line feed, unlike standard output. The
    // count is in characters, not bytes: "été" takes five bytes in UTF-8 and is reported as 3. An
    // empty result is still written and reported as 0.
    struct Cas {
        std::string moteur;
        std::vector<std::string> options;
        std::string contenu;
        std::string resume;  // regex; empty: nothing on the error stream
    } cas[] = {
        {" été ", {"-q"}, "été", ""},
        {" été ", {}, "été", "3 characters written to .* in [0-9]+\\.[0-9]s\n"},
        {"", {}, "", "0 characters written to .* in [0-9]+\\.[0-9]s\n"},
    };
    for (const Cas& c : cas) {
        Installation installation;
        installation.installer_moteur({{"stdout", c.moteur}});
        installation.installer_modele();
        ecrire_texte(installation.racine() / "a.wav", "RIFF");
        fs::path texte = installation.racine() / "texte.txt";
        // The old content is longer than each new text, so a write that did not truncate the file
        // would leave its tail behind.
        ecrire_texte(texte, "ancien contenu plus long");
        std::vector<std::string> arguments = {(installation.racine() / "a.wav").string(), "-o", texte.string()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        auto sortie = installation.lancer(arguments);
        EXPECT_EQ(sortie.code, 0) << sortie.erreurs;
        EXPECT_EQ(sortie.sortie, "");
        EXPECT_EQ(lire_texte(texte), c.contenu);
        // An empty pattern stands for silence and is compared exactly; the others are matched
        // against the whole error text, because the duration varies.
        if (c.resume.empty()) EXPECT_EQ(sortie.erreurs, "");
        else EXPECT_THAT(sortie.erreurs, MatchesRegex(c.resume));
    }
}

TEST(Console, MoteurMuet) {
    Installation installation;
    installation.installer_moteur();
    installation.installer_modele("ggml-medium.bin");
    // No `-m` is given, so the model named in the summary must come from the settings.
    installation.ecrire_reglages(R"({"model": "medium"})");
    ecrire_texte(installation.racine() / "a.wav", "RIFF");
    auto sortie = installation.lancer({(installation.racine() / "a.wav").string()});
    EXPECT_EQ(sortie.code, 0);
    // No recognised text is a success as long as the engine reports no error: a single line feed
    // is printed, and the summary still follows.
    EXPECT_EQ(sortie.sortie, "\n");
    EXPECT_THAT(sortie.erreurs, MatchesRegex("Transcribed with `medium` in [0-9]+\\.[0-9]s\n"));
}

// Text given with warnings, even with an error line, is a success.
TEST(Console, TexteMalgreDesAvertissements) {
    Installation installation;
    // The counterpart of a row in Echecs: exit status 0 with an `error:` line is a failure only
    // when there is no text.
    installation.installer_moteur({{"stdout", "bonjour"}, {"stderr", "warning: lent\nerror: rien de grave\n"}});
    installation.installer_modele();
    ecrire_texte(installation.racine() / "a.wav", "RIFF");
    auto sortie = installation.lancer({(installation.racine() / "a.wav").string()});
    EXPECT_EQ(sortie.code, 0) << sortie.erreurs;
    EXPECT_EQ(sortie.sortie, "bonjour\n");
}

TEST(Console, Echecs) {
    // The rows also fix the order of the checks. An unknown model is reported even when nothing is
    // installed, and a missing model is reported before a missing engine. Model names are
    // case-sensitive: `Small` is unknown. When the engine fails, its `error:` line is shown
    // without the spaces around it, or "no details" if it wrote nothing.
    struct Cas {
        bool moteur;
        bool modele;
        Json controles;
        std::vector<std::string> arguments;  // "A" stands for the existing audio file
        std::string erreurs;
        // Tells refusals made before the engine starts from failures found after it. An output
        // path that cannot be written belongs to the second kind: the engine has already run by
        // then.
        bool moteur_lance;
    } cas[] = {
        {true, true, {}, {"A", "-m", "tiny"}, "Unknown model: tiny\n", false},
        {false, false, {}, {"A", "-m", "Small"}, "Unknown model: Small\n", false},
        {true, false, {}, {"A"},
         "Model `small` is not downloaded.\nOpen Ivorel and download it from the Models section.\n", false},
        {false, false, {}, {"A"},
         "Model `small` is not downloaded.\nOpen Ivorel and download it from the Models section.\n", false},
        {false, true, {}, {"A"},
         "The transcription engine is not installed.\nOpen Ivorel and install it from the Models section.\n", false},
        {true, true, {}, {"absent.wav"}, "File not found: absent.wav\n", false},
        {true, true, {}, {""}, "File not found: \n", false},
        {true, true, {{"stderr", "ligne 1\n  error: failed to initialize whisper context  \n"}, {"code", 3}}, {"A"},
         "Engine failed: error: failed to initialize whisper context\n", true},
        {true, true, {{"code", 1}}, {"A"}, "Engine failed: no details\n", true},
        // Exit status 0, but an error reported and no text: the engine failed.
        {true, true, {{"stderr", "read_audio_data: failed\nerror: failed to read audio file 'a.wav'\nfin\n"}}, {"A"},
         "Engine failed: error: failed to read audio file 'a.wav'\n", true},
        {true, true, {{"stdout", "texte"}}, {"A", "-o", "dossier/absent/t.txt"},
         "Could not write dossier/absent/t.txt: No such file or directory (os error 2)\n", true},
    };
    for (const Cas& c : cas) {
        // A new installation for each row, so that the journal counts the runs of this row alone.
        Installation installation;
        if (c.moteur) installation.installer_moteur(c.controles);
        if (c.modele) installation.installer_modele();
        fs::path audio = installation.racine() / "a.wav";
        ecrire_texte(audio, "RIFF");
        std::vector<std::string> arguments = c.arguments;
        if (arguments[0] == "A") arguments[0] = audio.string();
        auto sortie = installation.lancer(arguments);
        EXPECT_EQ(sortie.code, 1) << c.erreurs;
        // A failure leaves standard output empty, even in the last row, where the engine did
        // produce text.
        EXPECT_EQ(sortie.sortie, "") << c.erreurs;
        EXPECT_EQ(sortie.erreurs, c.erreurs);
        EXPECT_EQ(installation.runs().size(), c.moteur_lance ? 1u : 0u) << c.erreurs;
    }
}

// --- take-over of the older folders ----------------------------------------

namespace {

// Older and newer folders under one temporary root, for calling `reprendre_dossiers` directly in
// the test process. The variables live in `env` and not in the real environment, so a test can
// remove one without affecting the others.
struct Dossiers {
    DossierTemporaire racine;
    plateforme::EnvironnementFixe env;
    Dossiers() {
        env.definir("APPDATA", (racine / "itinerant").string());
        env.definir("LOCALAPPDATA", (racine / "local").string());
        env.definir("HOME", (racine / "maison").string());
    }
    fs::path ancien_local() const { return racine / "local" / IDENTIFIANT_ANCIEN; }
    fs::path nouveau_local() const { return racine / "local" / IDENTIFIANT_APPLICATION; }
    fs::path ancien_itinerant() const { return racine / "itinerant" / IDENTIFIANT_ANCIEN; }
    fs::path nouveau_itinerant() const { return racine / "itinerant" / IDENTIFIANT_APPLICATION; }
};

}  // namespace

TEST(Reprise, DeplacementsEtSauts) {
    {
        Dossiers d;
        ecrire_texte(d.ancien_local() / "modeles" / "ggml-small.bin", "m");
        ecrire_texte(d.ancien_itinerant() / "reglages.json", "{}");
        // The result has one line per folder moved, the data folder before the settings folder;
        // the comparison includes that order.
        EXPECT_EQ(reprendre_dossiers(d.env),
                  (std::vector<std::string>{"données repris depuis " + d.ancien_local().string(),
                                            "réglages repris depuis " + d.ancien_itinerant().string()}));
        EXPECT_FALSE(fs::exists(d.ancien_local()));
        EXPECT_EQ(lire_texte(d.nouveau_local() / "modeles" / "ggml-small.bin"), "m");
        EXPECT_EQ(lire_texte(d.nouveau_itinerant() / "reglages.json"), "{}");
        // After a move the older folder no longer exists, so repeating the call does nothing and
        // reports nothing.
        EXPECT_TRUE(reprendre_dossiers(d.env).empty()) << "a second start finds nothing to move";
    }
    {
        // Both folders present: never merged.
        Dossiers d;
        ecrire_texte(d.ancien_itinerant() / "reglages.json", "ancien");
        ecrire_texte(d.nouveau_itinerant() / "reglages.json", "nouveau");
        // When the newer folder exists the older one is left as it is, without a message.
        EXPECT_TRUE(reprendre_dossiers(d.env).empty());
        EXPECT_EQ(lire_texte(d.ancien_itinerant() / "reglages.json"), "ancien");
    }
    {
        // The new name is a plain file; the older one is a plain file.
        Dossiers d;
        ecrire_texte(d.ancien_local() / "x", "x");
        ecrire_texte(d.nouveau_local(), "fichier");
        ecrire_texte(d.ancien_itinerant(), "fichier");
        // Neither pair moves: the first has its new name taken by a file, and the second has a
        // file where a folder is expected.
        EXPECT_TRUE(reprendre_dossiers(d.env).empty());
        EXPECT_TRUE(fs::is_directory(d.ancien_local()));
    }
    {
        // The roaming folder cannot be resolved at all: that pair is skipped,
        // the other one still moves.
        Dossiers d;
        d.env.retirer("APPDATA");
        d.env.retirer("HOME");
        ecrire_texte(d.ancien_local() / "x", "x");
        EXPECT_EQ(reprendre_dossiers(d.env),
                  std::vector<std::string>{"données repris depuis " + d.ancien_local().string()});
    }
    {
        // Nothing older at all.
        Dossiers d;
        EXPECT_TRUE(reprendre_dossiers(d.env).empty());
        // The call must not create the new folder when there is nothing to put in it.
        EXPECT_FALSE(fs::exists(d.nouveau_local()));
    }
}

TEST(Reprise, DeplacementRefuse) {
    // The older settings folder is a mount point, so that the rename is
    // refused (a move across file systems is refused the same way): the line
    // names both paths and the system's error, nothing moves, and the next
    // start tries again.
    Dossiers d;
    ecrire_texte(d.ancien_local() / "historique.json", "[]");
    fs::create_directories(d.ancien_itinerant());
    // Mounting needs privileges that an ordinary user lacks, so the test is skipped, not failed,
    // where it is refused.
    if (::mount("ivorel-test", d.ancien_itinerant().c_str(), "tmpfs", 0, nullptr) != 0)
        GTEST_SKIP() << "cannot mount a file system here: " << std::strerror(errno);
    // Written after the mount, so it lies in the mounted file system; a file written earlier would
    // be hidden by it.
    ecrire_texte(d.ancien_itinerant() / "reglages.json", "{}");
    const std::vector<std::string> attendus = {
        "données repris depuis " + d.ancien_local().string(),
        "reprise des réglages impossible : " + d.ancien_itinerant().string() + " vers " +
            d.nouveau_itinerant().string() + " : Device or resource busy (os error 16)"};
    // The data folder moves although the settings folder cannot: one refusal does not stop the
    // other pair. These checks are EXPECTs, so a failing one still lets the test reach the unmount
    // at its end.
    EXPECT_EQ(reprendre_dossiers(d.env), attendus);
    // On the second call only the refusal is left, because the data folder has already moved;
    // hence the list without its first line.
    EXPECT_EQ(reprendre_dossiers(d.env), std::vector<std::string>(attendus.begin() + 1, attendus.end()));
    EXPECT_EQ(lire_texte(d.ancien_itinerant() / "reglages.json"), "{}");
    EXPECT_FALSE(fs::exists(d.nouveau_itinerant()));
    ::umount(d.ancien_itinerant().c_str());
}

TEST(Console, MoteurReel) {
    // The real engine on a weightless model: it runs and recognises nothing.
    const fs::path reel = test::chemin_moteur_reel();
    // Returns false when the real engine cannot be used, and the test then ends before creating
    // anything.
    if (!test::exiger_moteur_reel()) return;
    Installation installation;
    fs::create_directory_symlink(reel.parent_path(), installation.dossier_moteur());
    // Needed because this test does not use `installer_modele`, whose content the real engine
    // could not load.
    fs::create_directories(installation.donnees() / "modeles");
    test::ecrire_modele_sans_poids(installation.donnees() / "modeles" / "ggml-small.bin");
    // One engine thread: the engine's threads wait for each other by
    // spinning, which on a machine whose every core is busy makes several of
    // them crawl.
    installation.ecrire_reglages(R"({"threads": 1})");
    // Half a second of silence, 16 kHz mono 16-bit.
    const std::string wav = test::image_wav_silence(16000);
    // The size is in bytes: half a second at 16000 samples per second and 2 bytes per sample gives
    // 16000.
    ecrire_texte(installation.racine() / "silence.wav", wav);
    auto sortie = installation.lancer({(installation.racine() / "silence.wav").string(), "-l", "fr"});
    EXPECT_EQ(sortie.code, 0) << sortie.erreurs << " (signal " << sortie.signal << ")";
    EXPECT_EQ(sortie.sortie, "\n");
    EXPECT_THAT(sortie.erreurs, MatchesRegex("Transcribed with `small` in [0-9]+\\.[0-9]s\n"));
}

// The real engine on audio it cannot read, and with a language it does not
// know: it says so on its error stream and still exits with 0; the console
// reports the engine's failure and leaves the user's output file alone.
TEST(Console, MoteurReelSurUnAudioIllisible) {
    const fs::path reel = test::chemin_moteur_reel();
    if (!test::exiger_moteur_reel()) return;
    Installation installation;
    fs::create_directory_symlink(reel.parent_path(), installation.dossier_moteur());
    fs::create_directories(installation.donnees() / "modeles");
    test::ecrire_modele_sans_poids(installation.donnees() / "modeles" / "ggml-small.bin");
    // A WAV header (16-bit PCM) with its fields as given, then 0.5 s of data.
    auto wav = [](std::uint16_t format, std::uint16_t canaux, std::uint32_t taux) {
        // The braces follow the order format, channels, rate, which is also the order of the
        // lambda's parameters; the rows below break one of them at a time.
        return test::image_wav_silence(16000, {format, canaux, taux});
    };
    struct Cas {
        const char* nom;
        std::string audio;
        std::vector<std::string> options;
        // `{}` is replaced by the path of the audio file; the row about the language has none,
        // because its message names the language instead.
        std::string erreur;  // after "Engine failed: error: "
    };
    // The unreadable inputs range from no bytes at all to a full header with one impossible field.
    // The last row has a valid sound, so that only the language can be at fault.
    const Cas cas[] = {
        {"vide", "", {}, "failed to read audio file '{}'"},
        {"texte", "bonjour, ceci n'est pas un son\n", {}, "failed to read audio file '{}'"},
        {"en-tête coupé", wav(1, 1, 16000).substr(0, 20), {}, "failed to read audio file '{}'"},
        {"0 canal", wav(1, 0, 16000), {}, "failed to read audio file '{}'"},
        {"taux 0", wav(1, 1, 0), {}, "failed to read audio file '{}'"},
        {"format inconnu", wav(0x1234, 1, 16000), {}, "failed to read audio file '{}'"},
        {"langue inconnue", wav(1, 1, 16000), {"-l", "xx"}, "unknown language 'xx'"},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        const fs::path audio = installation.racine() / "essai.wav";
        const fs::path texte = installation.racine() / "texte.txt";
        ecrire_texte(audio, c.audio);
        // Rewritten before each run, so a row that damaged the file cannot affect the result of
        // the next one.
        ecrire_texte(texte, "texte de l'utilisateur");
        std::vector<std::string> arguments = {audio.string(), "-o", texte.string()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        auto sortie = installation.lancer(arguments);
        // The code comes from the console and not from the engine, which ended with 0.
        EXPECT_EQ(sortie.code, 1);
        EXPECT_EQ(sortie.sortie, "");
        // `fmt::runtime` is needed because the pattern is not known at compile time. The path is
        // passed for each row; fmt ignores an argument that the pattern does not use.
        EXPECT_EQ(sortie.erreurs,
                  "Engine failed: error: " + fmt::format(fmt::runtime(c.erreur), audio.string()) + "\n");
        EXPECT_EQ(lire_texte(texte), "texte de l'utilisateur");
    }
}

namespace {

// The libraries that the program's own process loaded, as the system loader
// reports them (LD_DEBUG=files writes one file per process; only the
// program's is read, not its engine's).
std::vector<std::string> bibliotheques_chargees(const Installation& installation, std::vector<std::string> arguments,
                                                plateforme::SortieProcessus& sortie) {
    // A prefix and not a file name: the loader appends a dot and the process number, for example
    // `chargeur.1234`.
    const fs::path journal = installation.racine() / "chargeur";
    // The run's result goes out through `sortie`, so that the caller can check the exit code as
    // well as the list of libraries.
    sortie = installation.lancer(std::move(arguments), {{"LD_DEBUG", "files"}, {"LD_DEBUG_OUTPUT", journal.string()}});
    std::vector<std::string> fichiers;
    for (const auto& entree : fs::directory_iterator(installation.racine())) {
        // `rfind` with position 0 tests for the prefix only; the folder also holds the program,
        // its data and the audio file.
        if (entree.path().filename().string().rfind("chargeur.", 0) != 0) continue;
        std::ifstream flux(entree.path());
        std::string ligne;
        // One flag per log: the names are collected first and kept only if some line shows that
        // the program itself needed a library.
        bool programme = false;
        std::vector<std::string> vus;
        while (std::getline(flux, ligne)) {
            // "  1234:\tfile=libfmt.so.9 [0];  needed by /…/ivorel [0]"
            auto debut = ligne.find("file=");
            if (debut == std::string::npos) continue;
            auto fin = ligne.find(' ', debut);
            // With the line above, `debut` is at "file=", five characters are skipped and the name
            // runs up to the next space, giving `libfmt.so.9`.
            vus.push_back(ligne.substr(debut + 5, fin - debut - 5));
            // The full path of this installation's program is compared, so the engine's log, which
            // names another executable, is not taken.
            if (ligne.find("needed by " + installation.programme().string()) != std::string::npos) programme = true;
        }
        if (programme) fichiers.insert(fichiers.end(), vus.begin(), vus.end());
        // Removed whether it was used or not: the tests call this function several times on one
        // installation, and an old log would be counted again in the next call.
        fs::remove(entree.path());
    }
    return fichiers;
}

bool est_boite_a_outils(const std::string& bibliotheque) {
    // Matches anywhere in the name and respects case. The expression is compiled at the first call
    // and then reused, as the function is called for every library.
    static const std::regex motif("gtk|gdk|webkit|javascriptcore|soup|X11|Xtst|xcb|pulse|notify|dbusmenu|glib|gio-");
    return std::regex_search(bibliotheque, motif);
}

}  // namespace

TEST(Couches, LaConsoleLAideEtLaVersionNeChargentAucuneBoiteAOutils) {
    Installation installation;
    installation.installer_moteur({{"stdout", "Bonjour."}});
    installation.installer_modele();
    ecrire_texte(installation.racine() / "a.wav", "RIFF");
    // The transcription is a full run with the engine, so the rule also covers what the console
    // loads while working and not only at its start.
    const std::vector<std::vector<std::string>> modes = {
        {"--version"}, {"--help"}, {(installation.racine() / "a.wav").string()}};
    for (const auto& arguments : modes) {
        plateforme::SortieProcessus sortie;
        auto chargees = bibliotheques_chargees(installation, arguments, sortie);
        EXPECT_EQ(sortie.code, 0) << arguments[0] << "\n" << sortie.erreurs;
        // Must stay with the checks below: `Each` accepts an empty list, so without this line a
        // log that was not found or not understood would pass.
        EXPECT_THAT(chargees, Contains(HasSubstr("libivorel_coeur.so"))) << arguments[0];
        // The toolkits are checked by name even though the module is checked separately, since
        // another library could bring them in.
        EXPECT_THAT(chargees, Each(Not(ResultOf(est_boite_a_outils, true)))) << arguments[0];
        EXPECT_THAT(chargees, Each(Not(HasSubstr("ivorel-bureau")))) << arguments[0];
        EXPECT_THAT(chargees, Each(Not(HasSubstr("libivorel_application")))) << arguments[0];
    }
    // The interface start loads the desktop module and its toolkits (here it
    // then stops, for want of a display): what the check above looks for is
    // really there to be seen.
    plateforme::SortieProcessus sortie;
    auto chargees = bibliotheques_chargees(installation, {"--autostart"}, sortie);
    // The failed start is expected here; the libraries are loaded before the display is found
    // missing, so the log already lists them.
    EXPECT_EQ(sortie.code, 101);
    EXPECT_THAT(chargees, Contains(HasSubstr("ivorel-bureau.so")));
    EXPECT_THAT(chargees, Contains(HasSubstr("libgtk-3")));
    EXPECT_THAT(chargees, Contains(HasSubstr("libwebkit2gtk-4.1")));
}

TEST(Couches, UnModuleDuBureauAbsentOuIllisibleArreteLeDemarrage) {
    struct Cas {
        const char* nom;
        // An empty string is not the same as nothing: it creates a module of zero bytes, which the
        // loader refuses for a different reason than an absent file.
        std::optional<std::string> contenu;  // nothing: no module at all
        const char* raison;
    } cas[] = {
        {"absent", std::nullopt, "cannot open shared object file: No such file or directory"},
        {"pas un module", std::string(200, 'x'), "invalid ELF header"},
        {"vide", std::string(), "file too short"},
    };
    for (const auto& c : cas) {
        Installation installation;
        const fs::path module = installation.programme().parent_path() / "ivorel-bureau.so";
        // Done for each case, so the module put there by the installation is gone before the
        // test's own content, if there is any, takes its place.
        fs::remove(module);
        if (c.contenu) ecrire_texte(module, *c.contenu);
        // Both ways to reach the interface, no argument and `--autostart`, must stop in the same
        // way.
        for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"--autostart"}}) {
            auto sortie = installation.lancer(arguments);
            EXPECT_EQ(sortie.code, 101) << c.nom;
            EXPECT_EQ(sortie.sortie, "") << c.nom;
            EXPECT_THAT(sortie.erreurs, StartsWith("ivorel : arrêt : le module de l'interface " + module.string() +
                                                   " n'a pas pu être chargé : "))
                << c.nom;
            // The reason is the system loader's own text, searched for as a part because the
            // loader puts the path in front of it.
            EXPECT_THAT(sortie.erreurs, HasSubstr(c.raison)) << c.nom;
            // A single line feed means one line in all: no second message and no trace after it.
            EXPECT_EQ(std::count(sortie.erreurs.begin(), sortie.erreurs.end(), '\n'), 1) << sortie.erreurs;
        }
    }
}

TEST(Couches, UneBibliothequeSansLePointDEntreeArreteLeDemarrage) {
    // A real shared library that is not the module (the system's zlib, which
    // the program does not load otherwise): the loader opens it, the entry
    // point is not there.
    Installation installation;
    const fs::path module = installation.programme().parent_path() / "ivorel-bureau.so";
    // The installed module must go first: `copy_file` fails when the target already exists.
    fs::remove(module);
    fs::copy_file("/usr/lib/x86_64-linux-gnu/libz.so.1", module);
    auto sortie = installation.lancer({});
    EXPECT_EQ(sortie.code, 101);
    EXPECT_THAT(sortie.erreurs, HasSubstr("n'a pas pu être chargé : "));
    // The file loads, so the failure comes from the later search for the entry point by name.
    // Renaming that function means changing this text as well.
    EXPECT_THAT(sortie.erreurs, HasSubstr("undefined symbol: ivorel_services_bureau"));
}
