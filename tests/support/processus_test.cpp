/*
 * Runs child processes for the tests and supplies the polling helpers built around them.
 * ProcessusTest joins a child's standard input and output to two pipes: lire moves output into
 * tampon_, cuts it into lignes_, and attendre_ligne consumes those in order. The exit status is
 * collected once and kept in statut_, which later calls return. The free functions run shell
 * commands, wait for conditions with a deadline, and query the desktop and the threads.
 */
#include "support/processus_test.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace ivorel::test {

ProcessusTest::ProcessusTest(std::vector<std::string> arguments, std::vector<std::string> environnement) {
    int vers_enfant[2], depuis_enfant[2];
    // With O_CLOEXEC the pipe ends vanish at exec, in this child and in others started later; only
    // the dup2 copies on 0 and 1 survive. A stray copy of a write end would hide the end of the
    // output.
    if (pipe2(vers_enfant, O_CLOEXEC) != 0 || pipe2(depuis_enfant, O_CLOEXEC) != 0) return;
    // The given variables replace those of the same name.
    std::vector<std::string> env;
    for (char** e = environ; *e; e++) {
        std::string v(*e);
        // The name keeps its "=", so that replacing PATH= leaves a variable such as PATH_X= alone.
        std::string nom = v.substr(0, v.find('=') + 1);
        bool remplacee = false;
        for (const auto& d : environnement) remplacee = remplacee || d.rfind(nom, 0) == 0;
        if (!remplacee) env.push_back(v);
    }
    for (auto& e : environnement) env.push_back(e);
    // These arrays point into the strings of arguments and env, which must not change before the
    // exec. They are built before the fork, so the child has nothing left to allocate.
    std::vector<char*> argv, envp;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(vers_enfant[0], 0);
        dup2(depuis_enfant[1], 1);
        execvpe(argv[0], argv.data(), envp.data());
        std::fprintf(stderr, "exec %s: %s\n", argv[0], std::strerror(errno));
        // _exit leaves without flushing the stdio buffers copied from the parent, which would
        // otherwise be written twice. 127 is the shell's status for a command not found.
        _exit(127);
    }
    // The parent drops the child's ends; if it kept the write end of the output pipe, read would
    // not report the end when the child exits.
    close(vers_enfant[0]);
    close(depuis_enfant[1]);
    entree_ = vers_enfant[1];
    sortie_ = depuis_enfant[0];
}

ProcessusTest::~ProcessusTest() {
    if (pid_ > 0 && !statut_) terminer();
    if (entree_ >= 0) close(entree_);
    if (sortie_ >= 0) close(sortie_);
}

void ProcessusTest::ecrire_ligne(const std::string& ligne) {
    std::string l = ligne + "\n";
    ssize_t r = write(entree_, l.data(), l.size());
    (void)r;
}

// 1: something was read, 0: nothing within the limit, -1: end of its output.
int ProcessusTest::lire(std::chrono::milliseconds limite) {
    if (sortie_ < 0) return -1;
    pollfd p{sortie_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limite.count())) <= 0) return 0;
    char morceau[4096];
    ssize_t n = read(sortie_, morceau, sizeof morceau);
    if (n <= 0) return -1;
    tampon_.append(morceau, static_cast<std::size_t>(n));
    std::size_t fin;
    // An unfinished line waits in tampon_ for its newline: "FENETRE 1a\nFO" yields one line and
    // leaves "FO" for the next read.
    while ((fin = tampon_.find('\n')) != std::string::npos) {
        lignes_.push_back(tampon_.substr(0, fin));
        tampon_.erase(0, fin + 1);
    }
    return 1;
}

std::optional<std::string> ProcessusTest::attendre_ligne(const std::string& prefixe, std::chrono::milliseconds limite) {
    auto echeance = std::chrono::steady_clock::now() + limite;
    for (;;) {
        while (lues_ < lignes_.size()) {
            // Lines that do not match are consumed too, so a caller must wait for lines in the
            // order the child writes them.
            const std::string& l = lignes_[lues_++];
            // Gives what follows the prefix: "FENETRE 1a" with the prefix "FENETRE " returns "1a".
            if (l.rfind(prefixe, 0) == 0) return l.substr(prefixe.size());
        }
        auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(echeance - std::chrono::steady_clock::now());
        if (reste.count() <= 0 || lire(reste) < 0) return std::nullopt;
    }
}

void ProcessusTest::lire_ecrites() {
    while (lire(std::chrono::milliseconds(0)) > 0) {
    }
}

// Asks with SIGTERM first and uses SIGKILL only if the child outlasts the wait. Returns -1 if no
// status could be collected even then.
int ProcessusTest::terminer() {
    if (statut_) return *statut_;
    kill(pid_, SIGTERM);
    auto fin = attendre_fin(ATTENTE_ESSAI);
    if (!fin) {
        kill(pid_, SIGKILL);
        fin = attendre_fin(ATTENTE_ESSAI);
    }
    return fin.value_or(-1);
}

std::optional<int> ProcessusTest::attendre_fin(std::chrono::milliseconds limite) {
    if (statut_) return statut_;
    auto echeance = std::chrono::steady_clock::now() + limite;
    for (;;) {
        int s = 0;
        pid_t r = waitpid(pid_, &s, WNOHANG);
        if (r == pid_) {
            // A child ended by a signal is reported as a shell would: SIGTERM, 15, gives 143. The
            // status is stored because waitpid can collect it only once.
            statut_ = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
            // Keep the last lines it wrote.
            while (lire(std::chrono::milliseconds(0)) > 0) {
            }
            return statut_;
        }
        if (std::chrono::steady_clock::now() >= echeance) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Runs travail in a forked copy of this process, so that its effects on memory stay there, and
// brings its text back through a pipe. The text counts only if the pipe reached its end in time
// and the child exited with 0; a partial text is dropped.
std::optional<std::string> texte_d_un_enfant(const std::function<std::string()>& travail,
                                             std::chrono::milliseconds limite) {
    int tube[2];
    if (::pipe2(tube, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t enfant = ::fork();
    if (enfant < 0) {
        ::close(tube[0]);
        ::close(tube[1]);
        return std::nullopt;
    }
    if (enfant == 0) {
        ::close(tube[0]);
        const std::string texte = travail();
        for (std::size_t ecrit = 0; ecrit < texte.size();) {
            const ssize_t n = ::write(tube[1], texte.data() + ecrit, texte.size() - ecrit);
            if (n <= 0) ::_exit(3);
            ecrit += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(tube[1]);
    const auto fin = std::chrono::steady_clock::now() + limite;
    std::string texte;
    bool complet = false;
    while (!complet) {
        const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
        if (reste.count() <= 0) break;
        pollfd attente{tube[0], POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the remaining time decides.
        if (::poll(&attente, 1, static_cast<int>(reste.count())) <= 0) continue;
        char tampon[512];
        const ssize_t n = ::read(tube[0], tampon, sizeof tampon);
        if (n > 0) texte.append(tampon, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR) complet = true;
    }
    ::close(tube[0]);
    // Without this kill, the blocking waitpid below could wait forever on a child that is stuck.
    if (!complet) ::kill(enfant, SIGKILL);
    int statut = 0;
    while (::waitpid(enfant, &statut, 0) < 0 && errno == EINTR) {
    }
    if (!complet || !WIFEXITED(statut) || WEXITSTATUS(statut) != 0) return std::nullopt;
    return texte;
}

int commande(const std::string& ligne) {
    int s = std::system(ligne.c_str());
    // A shell ended by a signal has no exit status and gives -1.
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
}

// Words made only of harmless characters stay as they are. Others go between single quotes, where
// a quote must close, be escaped and reopen: it's becomes 'it'\''s'. The empty word becomes '' so
// that it remains an argument.
std::string mot_shell(const std::string& mot) {
    if (!mot.empty() && mot.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                              "_-./=:,+@%") == std::string::npos)
        return mot;
    std::string r = "'";
    for (char c : mot) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

std::string sortie_commande(const std::string& ligne) {
    std::string sortie;
    FILE* f = popen(ligne.c_str(), "r");
    if (f == nullptr) return sortie;
    char morceau[4096];
    std::size_t n;
    while ((n = std::fread(morceau, 1, sizeof morceau, f)) > 0) sortie.append(morceau, n);
    pclose(f);
    return sortie;
}

bool attendre_que(const std::function<bool()>& condition, std::chrono::milliseconds limite) {
    auto echeance = std::chrono::steady_clock::now() + limite;
    for (;;) {
        // Tested before the deadline, so the condition is evaluated at least once even with a zero
        // limit.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= echeance) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool attendre_avancee(const std::function<std::uint64_t()>& avancee, std::uint64_t but,
                      std::chrono::milliseconds limite) {
    std::uint64_t vu = avancee();
    auto echeance = std::chrono::steady_clock::now() + limite;
    for (;;) {
        if (vu >= but) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::uint64_t maintenant = avancee();
        if (maintenant != vu) {
            vu = maintenant;
            // The limit bounds a standstill, not the whole wait: with a limit of 1 s, a counter
            // that moves every 500 ms may take a minute to reach its goal.
            echeance = std::chrono::steady_clock::now() + limite;
        } else if (std::chrono::steady_clock::now() >= echeance) {
            return false;
        }
    }
}

// Linux lists one entry per thread in /proc/self/task. An empty name counts them all, and -1 means
// the folder could not be opened. The kernel keeps 15 characters of a thread's name, so a longer
// nom finds nothing.
int fils_du_processus(std::string_view nom) {
    int n = 0;
    DIR* dossier = ::opendir("/proc/self/task");
    if (dossier == nullptr) return -1;
    while (dirent* e = ::readdir(dossier)) {
        if (e->d_name[0] == '.') continue;
        if (nom.empty()) {
            ++n;
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string lu;
        // A thread that ended since readdir has no readable name and is not counted.
        if (std::getline(comm, lu) && lu == nom) ++n;
    }
    ::closedir(dossier);
    return n;
}

bool environnement_bureau(const char* variable) {
    const char* valeur = std::getenv(variable);
    if (valeur != nullptr && *valeur != '\0') return true;
    const char* promis = std::getenv("IVOREL_ENV_TEST");
    if (promis != nullptr && std::string(promis) == "1") {
        // A missing variable is a test failure only when the environment was announced; otherwise
        // the caller just gets false and can skip.
        ADD_FAILURE() << variable << " manque alors que l'environnement de test est annoncé";
        return false;
    }
    return false;
}

bool activer_fenetre(const std::string& id) {
    // The activation is requested again on each round until the window is really in front. xdotool
    // prints ids in decimal, so id must be decimal too.
    return attendre_que([&] {
        commande("xdotool windowactivate " + id + " 2>/dev/null");
        return sortie_commande("xdotool getactivewindow") == id + "\n";
    });
}

int tours_d_endurance(int tours, int tours_entier) {
    const char* entier = std::getenv("IVOREL_PROGRAMME_ENTIER");
    return entier != nullptr && std::string(entier) == "1" ? tours_entier : tours;
}

}  // namespace ivorel::test
