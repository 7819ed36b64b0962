// Child processes for tests: start a helper program with pipes on its
// standard input and output, read its lines with a time limit, stop it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doubles/attente_essais.hpp"

namespace ivorel::test {

// Every wait of the helpers below, unless the test gives its own limit.
using cadre::ATTENTE_ESSAI;

class ProcessusTest {
public:
    // Starts `arguments[0]` (looked up in PATH when it has no slash) with the
    // extra environment variables `environnement` ("NOM=valeur").
    explicit ProcessusTest(std::vector<std::string> arguments, std::vector<std::string> environnement = {});
    ~ProcessusTest();
    ProcessusTest(const ProcessusTest&) = delete;
    ProcessusTest& operator=(const ProcessusTest&) = delete;

    pid_t pid() const { return pid_; }
    void ecrire_ligne(const std::string& ligne);
    // The next line of its output that starts with `prefixe` (the earlier
    // lines are dropped), without the prefix; nothing after `limite`.
    std::optional<std::string> attendre_ligne(const std::string& prefixe,
                                              std::chrono::milliseconds limite = ATTENTE_ESSAI);
    // Every line read so far.
    const std::vector<std::string>& lignes() const { return lignes_; }
    // Reads what it has written until now into `lignes()`, without waiting
    // and without moving past any line for `attendre_ligne`.
    void lire_ecrites();
    // Sends SIGTERM and waits; gives the exit status (or 128 + signal).
    int terminer();
    // Waits for the process to end on its own; nothing after `limite`.
    std::optional<int> attendre_fin(std::chrono::milliseconds limite = ATTENTE_ESSAI);

private:
    int lire(std::chrono::milliseconds limite);

    pid_t pid_ = -1;
    int entree_ = -1, sortie_ = -1;
    std::string tampon_;
    std::vector<std::string> lignes_;
    std::size_t lues_ = 0;
    std::optional<int> statut_;
};

// Runs `travail` in a child process made by fork (a copy of this one, so
// that it may drop its rights or hang without touching the test) and gives
// the text it returned; nothing when the child did not end normally within
// `limite` (it is then killed).
std::optional<std::string> texte_d_un_enfant(const std::function<std::string()>& travail,
                                             std::chrono::milliseconds limite = ATTENTE_ESSAI);

// Runs a shell command; gives its exit status.
int commande(const std::string& ligne);
// `mot` as one word for the shell: as it is when it holds no character the
// shell reads, else in single quotes.
std::string mot_shell(const std::string& mot);
// Runs a shell command; gives its standard output.
std::string sortie_commande(const std::string& ligne);

// The Python interpreter of the tests' helper scripts: Debian's, which the
// install script provides, by its path. One found first on PATH may be a
// version manager's shim: another Python, and several processes and seconds
// of work per start on a busy machine.
inline constexpr char PYTHON[] = "/usr/bin/python3";

// Polls `condition` every 10 ms until it holds or `limite` passes.
bool attendre_que(const std::function<bool()>& condition,
                  std::chrono::milliseconds limite = ATTENTE_ESSAI);
// Polls `avancee` until it reaches `but`; false once it has stayed the same
// for `limite` (a long transfer on a busy machine takes longer than one wait
// as long as it moves on).
bool attendre_avancee(const std::function<std::uint64_t()>& avancee, std::uint64_t but,
                      std::chrono::milliseconds limite = ATTENTE_ESSAI);

// The number of this process's threads, or of those named `nom` when it is
// given; -1 when the system does not say.
int fils_du_processus(std::string_view nom = {});

// For tests of a real desktop service: true when the test environment is
// there; false (the test then skips) when it is not and was not promised
// (IVOREL_ENV_TEST unset); a failure when it was promised but is missing.
bool environnement_bureau(const char* variable = "DISPLAY");

// Asks the window manager, with xdotool, to make the X window `id` (decimal)
// the active one until it is (a manager may refuse while a window maps);
// false when it is not within the usual wait.
bool activer_fenetre(const std::string& id);

// The rounds a soak runs: `tours` in its own case; `tours_entier` when the
// whole test program runs in one process (IVOREL_PROGRAMME_ENTIER=1, set by
// that run), which looks for what one case leaves to the next, not for what
// the soak's length shows.
int tours_d_endurance(int tours, int tours_entier = 1);

}  // namespace ivorel::test
