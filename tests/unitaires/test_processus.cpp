// services-essai: aucun
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include "plateforme/processus.hpp"
#include "support/dossier_temporaire.hpp"
#include "support/moteur_factice.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ivorel::Json;
using ivorel::plateforme::Commande;
using ivorel::plateforme::executer;
using ivorel::test::DossierTemporaire;

namespace {

class Processus : public ::testing::Test {
protected:
    // A stand-in engine in its own folder with the given controls.
    Commande factice(const Json& controles) {
        // Arguments and variables start empty; a test that needs them fills in the returned
        // command before running it.
        return Commande{ivorel::test::installer_moteur_factice(dossier.chemin(), controles).string(), {}, {}};
    }
    // Each test gets its own folder, but a test that calls factice in a loop installs into the
    // same one again, so the latest controls must be the ones that apply.
    DossierTemporaire dossier;
};

}  // namespace

// Each stream far larger than a pipe holds, written in either order: a runner
// that reads one stream to its end before the other would stall here.
TEST_F(Processus, GrandesSortiesSurLesDeuxFlux) {
    const std::string motif_sortie = "sortie 0123456789\n";
    const std::string motif_erreurs = "erreurs abcdefghij";
    // Both patterns are 18 bytes long, so each stream carries 18 × 40000 = 720000 bytes, against
    // 64 KiB for a default Linux pipe.
    const long fois = 40000;  // about 700 KiB per stream
    for (bool stdout_d_abord : {false, true}) {
        SCOPED_TRACE(stdout_d_abord ? "stdout d'abord" : "stderr d'abord");
        auto r = executer(factice({{"stdout", motif_sortie},
                                   {"stdout_fois", fois},
                                   {"stderr", motif_erreurs},
                                   {"stderr_fois", fois},
                                   {"stdout_d_abord", stdout_d_abord}}),
                          30s);
        ASSERT_TRUE(r.ok()) << r.erreur();
        EXPECT_FALSE(r->delai_depasse);
        EXPECT_EQ(r->code, 0);
        // Fatal on purpose: with a shorter output, the subtraction in the substr below would wrap
        // around and substr would throw.
        ASSERT_EQ(r->sortie.size(), motif_sortie.size() * fois);
        ASSERT_EQ(r->erreurs.size(), motif_erreurs.size() * fois);
        EXPECT_EQ(r->sortie.substr(r->sortie.size() - motif_sortie.size()), motif_sortie);
        EXPECT_EQ(r->erreurs.substr(0, motif_erreurs.size()), motif_erreurs);
    }
}

TEST_F(Processus, OctetsRendusTelsQuelsSansLigneFinale) {
    // The length is explicit because the text holds a zero byte, at which a plain C string would
    // end: 11 bytes come before it and 5 after, 17 in all.
    const std::string octets("\n un\r\ndeux\xff\0trois", 17);
    // Sent as hexadecimal because the byte 0xff is not valid UTF-8 and cannot stand in JSON text.
    auto r = executer(factice({{"stdout_hex", ivorel::test::en_hex(octets)}, {"stderr", "pas de fin de ligne"}}));
    ASSERT_TRUE(r.ok()) << r.erreur();
    EXPECT_EQ(r->sortie, octets);
    EXPECT_EQ(r->erreurs, "pas de fin de ligne");
}

TEST_F(Processus, CodesDeSortie) {
    // 255 is the largest exit status. 127, which shells use for a command not found, must come
    // back as an ordinary code and not as a failed start.
    for (int code : {0, 1, 2, 3, 127, 255}) {
        SCOPED_TRACE(code);
        auto r = executer(factice({{"code", code}}));
        ASSERT_TRUE(r.ok()) << r.erreur();
        EXPECT_EQ(r->code, code);
        EXPECT_EQ(r->signal, 0);
        EXPECT_EQ(r->reussi(), code == 0);
    }
}

TEST_F(Processus, FinParUnSignal) {
    // $$ is the shell's own process number, so the shell kills itself. A death by signal leaves
    // code empty, whereas a normal exit leaves signal at 0.
    auto r = executer(Commande{"/bin/sh", {"-c", "kill -TERM $$"}, {}});
    ASSERT_TRUE(r.ok()) << r.erreur();
    EXPECT_EQ(r->code, std::nullopt);
    EXPECT_EQ(r->signal, SIGTERM);
    EXPECT_FALSE(r->reussi());
}

TEST_F(Processus, EchecDuDemarrageDonneLeTexteDuSysteme) {
    ivorel::test::ecrire_texte(dossier / "pas_executable", "#!/bin/sh\n");
    fs::create_directories(dossier / "un_dossier");
    // A start that fails makes the result itself an error, unlike a program that runs and exits
    // with a non-zero code. Executing a folder gives the same system error as a file without
    // execute permission.
    const struct {
        fs::path programme;
        const char* message;
    } cas[] = {
        {dossier / "absent", "No such file or directory (os error 2)"},
        {dossier / "pas_executable", "Permission denied (os error 13)"},
        {dossier / "un_dossier", "Permission denied (os error 13)"},
        {"", "No such file or directory (os error 2)"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.programme);
        auto r = executer(Commande{c.programme.string(), {"--help"}, {}});
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.erreur(), c.message);
    }
}

// The arguments reach the program as they are: no shell interprets them.
TEST_F(Processus, ArgumentsEtVariablesTransmisTelsQuels) {
    const std::vector<std::string> arguments = {"-f", "a b.wav", "", "$HOME", "x; rm -rf /", "\"guillemets\"",
                                                "é*?"};
    Commande c = factice({{"journal", (dossier / "journal").string()}});
    c.arguments = arguments;
    // The engine is started by its full path, so replacing PATH does not keep it from being found.
    c.variables["PATH"] = "/chemin/choisi";
    auto r = executer(c);
    ASSERT_TRUE(r.ok()) << r.erreur();
    auto runs = ivorel::test::lire_journal(dossier / "journal");
    ASSERT_EQ(runs.size(), 1u);
    // Comparing the whole list also shows that the empty argument is kept and that "a b.wav" is
    // not split in two.
    EXPECT_EQ(runs[0]["arguments"], Json(arguments));
    EXPECT_EQ(runs[0]["PATH"], "/chemin/choisi");
}

TEST_F(Processus, VariablesHeriteesSaufCellesQueLaCommandeDefinit) {
    // Without arguments, env prints the environment it received, one variable per line.
    Commande c{"/usr/bin/env", {}, {{"IVOREL_ESSAI", "oui"}, {"HOME", "/ailleurs"}}};
    auto r = executer(c);
    ASSERT_TRUE(r.ok()) << r.erreur();
    EXPECT_NE(r->sortie.find("\nIVOREL_ESSAI=oui\n"), std::string::npos);
    std::istringstream lignes(r->sortie);
    // Counting the lines catches a HOME that was appended beside the inherited one instead of
    // replacing it.
    int home = 0;
    for (std::string ligne; std::getline(lignes, ligne);)
        if (ligne.rfind("HOME=", 0) == 0) {
            ++home;
            EXPECT_EQ(ligne, "HOME=/ailleurs");
        }
    EXPECT_EQ(home, 1);
    if (auto path = getenv("PATH")) {
        EXPECT_NE(r->sortie.find(std::string("PATH=") + path), std::string::npos);
    }
}

TEST_F(Processus, EntreeStandardVide) {
    // cat without arguments copies its input until the end. If it inherited an open terminal it
    // would wait, and the 10 s bound would turn that into a failure.
    auto r = executer(Commande{"/bin/cat", {}, {}}, 10s);
    ASSERT_TRUE(r.ok()) << r.erreur();
    EXPECT_FALSE(r->delai_depasse);
    EXPECT_EQ(r->code, 0);
    EXPECT_EQ(r->sortie, "");
}

// The program gets every signal at its default and none blocked, whatever
// this process ignores or blocks; the caller's mask, which the start blocks
// whole for a while, is given back as it was.
TEST_F(Processus, SignauxParDefautDansLEnfantMasqueRenduAuParent) {
    // Ignored signals and the blocked mask both survive an exec, so the runner has to reset them
    // for the child to start clean.
    struct sigaction ignorer {};
    ignorer.sa_handler = SIG_IGN;
    struct sigaction pipe_avant {};
    ASSERT_EQ(sigaction(SIGPIPE, &ignorer, &pipe_avant), 0);
    sigset_t usr1, avant;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &avant), 0);

    auto r = executer(Commande{"/bin/cat", {"/proc/self/status"}, {}}, 10s);
    sigset_t apres;
    // One call restores the original mask and reads into apres the one executer left. It comes
    // before the assertions, so that a failing one cannot leave this process with altered signals.
    pthread_sigmask(SIG_SETMASK, &avant, &apres);
    sigaction(SIGPIPE, &pipe_avant, nullptr);

    ASSERT_TRUE(r.ok()) << r.erreur();
    EXPECT_NE(r->sortie.find("\nSigBlk:\t0000000000000000\n"), std::string::npos) << r->sortie;
    EXPECT_NE(r->sortie.find("\nSigIgn:\t0000000000000000\n"), std::string::npos) << r->sortie;
    // SIGUSR1 must still be blocked, and every other signal must be as it was in avant. Comparing
    // with 1 makes an error from sigismember count as not blocked.
    for (int s = 1; s < SIGRTMIN; ++s)
        EXPECT_EQ(sigismember(&apres, s) == 1, s == SIGUSR1 || sigismember(&avant, s) == 1) << strsignal(s);
}

TEST_F(Processus, LaLimiteTueUnProgrammeQuiNeFinitPas) {
    auto debut = std::chrono::steady_clock::now();
    auto r = executer(factice({{"stderr", "avant le blocage"}, {"bloque", true}}), 2s);
    auto duree = std::chrono::steady_clock::now() - debut;
    ASSERT_TRUE(r.ok()) << r.erreur();
    EXPECT_TRUE(r->delai_depasse);
    EXPECT_EQ(r->signal, SIGKILL);
    // What the program wrote before being killed is kept.
    EXPECT_EQ(r->erreurs, "avant le blocage");
    // The lower bound shows that the kill did not come early; the upper one leaves room for a slow
    // machine.
    EXPECT_GE(duree, 2s);
    EXPECT_LT(duree, 10s);
}

TEST_F(Processus, UnProgrammeRapideNAtteintPasLaLimite) {
    auto r = executer(factice({{"stdout", "fini"}, {"code", 4}}), 30s);
    ASSERT_TRUE(r.ok()) << r.erreur();
    EXPECT_FALSE(r->delai_depasse);
    EXPECT_EQ(r->code, 4);
    EXPECT_EQ(r->sortie, "fini");
}

// A descendant that keeps the streams open past the bound is killed with the
// whole group. The test process adopts orphans so that it can reap it.
TEST_F(Processus, LaLimiteTueToutLeGroupe) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const fs::path fichier_pid = dossier / "pid";
    auto r = executer(factice({{"enfant_bloque", fichier_pid.string()}, {"code", 0}}), 2s);
    ASSERT_TRUE(r.ok()) << r.erreur();
    EXPECT_TRUE(r->delai_depasse);
    pid_t descendant = std::stoi(ivorel::test::lire_texte(fichier_pid));
    int statut = 0;
    // Waiting on an orphan works only because of the prctl above; otherwise it would be adopted by
    // another process and waitpid would fail.
    ASSERT_EQ(waitpid(descendant, &statut, 0), descendant);
    EXPECT_TRUE(WIFSIGNALED(statut));
    EXPECT_EQ(WTERMSIG(statut), SIGKILL);
}

// A program started by a process that dies is killed with it.
TEST_F(Processus, LEnfantNeSurvitPasAuProgramme) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const fs::path journal = dossier / "journal";
    Commande c = factice({{"journal", journal.string()}, {"bloque", true}});
    pid_t intermediaire = fork();
    ASSERT_GE(intermediaire, 0);
    if (intermediaire == 0) {
        (void)executer(c);
        // _exit runs neither destructors nor exit handlers, so the forked copy does not destroy
        // dossier while the parent still uses it, nor go on with the tests.
        _exit(0);
    }
    // Once the engine runs, kill the process that started it.
    for (int i = 0; i < 1000 && !fs::exists(journal); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(journal));
    // SIGKILL cannot be caught, so the intermediate process has no chance to stop the engine
    // itself.
    kill(intermediaire, SIGKILL);
    int statut = 0;
    // Reaped by number first, so that the waitpid(-1) below cannot return this process in place of
    // the engine.
    ASSERT_EQ(waitpid(intermediaire, &statut, 0), intermediaire);
    // The orphaned engine comes to this process; it must end by itself.
    pid_t moteur = 0;
    // waitpid gives 0 while the engine lives and -1 while there is no child to wait for; both are
    // retried, for about 10 s (1000 × 10 ms).
    for (int i = 0; i < 1000 && moteur <= 0; ++i) {
        moteur = waitpid(-1, &statut, WNOHANG);
        if (moteur <= 0) std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(moteur, 0) << "le moteur a survécu à son parent";
    EXPECT_TRUE(WIFSIGNALED(statut));
    EXPECT_EQ(WTERMSIG(statut), SIGKILL);
}
