#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "plateforme/erreur_systeme.hpp"
#include "plateforme/linux/descripteur.hpp"
#include "plateforme/processus.hpp"

extern char** environ;

namespace ivorel::plateforme {

namespace {

using Horloge = std::chrono::steady_clock;

// Moves a new descriptor above the three standard ones, so that the child's
// dup2 onto 0, 1 and 2 never overwrites one of its own sources (a parent
// started with a closed standard stream hands out 0, 1 or 2 for pipes).
Descripteur au_dessus_des_standards(int fd) {
    if (fd > 2) return Descripteur(fd);
    int copie = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int erreur = errno;
    ::close(fd);
    errno = erreur;
    return Descripteur(copie);
}

struct Tube {
    Descripteur lecture;
    Descripteur ecriture;
};

Resultat<Tube> tube() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return echec(texte_erreur_systeme(errno));
    Tube t{au_dessus_des_standards(fds[0]), au_dessus_des_standards(fds[1])};
    if (!t.lecture.ouvert() || !t.ecriture.ouvert()) return echec(texte_erreur_systeme(errno));
    return t;
}

// The child's environment: this process's variables, those of the command
// replacing any of the same name.
std::vector<std::string> environnement_enfant(const Commande& commande) {
    std::vector<std::string> resultat;
    for (char** v = environ; v != nullptr && *v != nullptr; ++v) {
        std::string_view entree(*v);
        auto egal = entree.find('=');
        std::string nom(entree.substr(0, egal));
        if (commande.variables.count(nom) == 0) resultat.emplace_back(entree);
    }
    for (const auto& [nom, valeur] : commande.variables) resultat.push_back(nom + "=" + valeur);
    return resultat;
}

std::vector<char*> pointeurs(std::vector<std::string>& textes) {
    std::vector<char*> p;
    p.reserve(textes.size() + 1);
    for (auto& t : textes) p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

// Runs in the child between vfork and exec, in this process's memory and on
// the calling thread's stack, with every signal blocked: only system calls,
// and nothing written but the child's own locals.
[[noreturn]] void devenir_programme(const char* programme, char* const* argv, char* const* envp,
                                    int entree, int sortie, int erreurs, int rapport,
                                    pid_t parent) {
    // Own process group, so that a bound on the wait can kill everything the
    // program started; killed with the thread that started it.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the parent already ended

    // Ignored signals and the blocked mask survive exec: give the program
    // the default ones. The dispositions first: a handler of this process
    // must never run in the child, whose memory is still this process's.
    struct sigaction defaut;
    std::memset(&defaut, 0, sizeof defaut);
    defaut.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) ::sigaction(s, &defaut, nullptr);
    sigset_t vide;
    sigemptyset(&vide);
    ::sigprocmask(SIG_SETMASK, &vide, nullptr);

    if (::dup2(entree, 0) < 0 || ::dup2(sortie, 1) < 0 || ::dup2(erreurs, 2) < 0) {
        int e = errno;
        (void)!::write(rapport, &e, sizeof e);
        ::_exit(127);
    }
    // Descriptors that other parts of the program opened without
    // close-on-exec must not leak into the program.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);

    ::execve(programme, argv, envp);
    int e = errno;
    (void)!::write(rapport, &e, sizeof e);
    ::_exit(127);
}

void lire_disponible(Descripteur& fd, std::string& destination) {
    char tampon[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), tampon, sizeof tampon);
        if (n > 0) {
            destination.append(tampon, static_cast<std::size_t>(n));
            if (static_cast<std::size_t>(n) < sizeof tampon) return;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        fd.fermer();  // end of stream, or an error that ends it
        return;
    }
}

// What waitpid said of the child.
struct Attente {
    enum { Fini, EnCours, Perdu } etat;
    int statut = 0;
};

Attente attendre_pid(pid_t pid, int options) {
    for (;;) {
        int statut = 0;
        pid_t r = ::waitpid(pid, &statut, options);
        if (r == pid) return {Attente::Fini, statut};
        if (r == 0) return {Attente::EnCours};
        if (errno == EINTR) continue;
        return {Attente::Perdu};  // reaped elsewhere: its status is unknown
    }
}

// The exit status or the signal, when the child's end could be seen.
void noter_fin(const Attente& a, SortieProcessus& s) {
    if (a.etat != Attente::Fini) return;
    if (WIFEXITED(a.statut)) {
        s.code = WEXITSTATUS(a.statut);
    } else if (WIFSIGNALED(a.statut)) {
        s.signal = WTERMSIG(a.statut);
    }
}

void tuer_groupe(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);  // in case the child had not yet made its group
}

// A started child: its pid and the read ends of its pipes.
struct Enfant {
    pid_t pid = -1;
    Descripteur sortie;
    Descripteur erreurs;
    // Already read by lancer; kept so that it closes with the two others
    // when the run ends.
    Descripteur rapport;
};

// vfork, not fork: the child borrows this process's memory until its exec
// instead of copying its page tables, and this process's pages are not made
// copy-on-write, so that a large program starts the engine as fast as a small
// one and pays no page faults afterwards. This thread waits meanwhile; the
// others run on. Signals stay blocked until the child has put its own
// dispositions in place. The child's pid, or -1 with errno set.
pid_t engendrer(const char* programme, char* const* argv, char* const* envp, int entree, int sortie, int erreurs,
                int rapport) {
    const pid_t parent = ::getpid();
    sigset_t tous, masque;
    sigfillset(&tous);
    ::pthread_sigmask(SIG_SETMASK, &tous, &masque);
    const pid_t pid = ::vfork();
    if (pid == 0) devenir_programme(programme, argv, envp, entree, sortie, erreurs, rapport, parent);
    const int erreur_depart = errno;
    ::pthread_sigmask(SIG_SETMASK, &masque, nullptr);
    errno = erreur_depart;
    return pid;
}

// The errno that the child wrote on the report pipe when its exec failed;
// nothing when the pipe closed on a successful exec.
std::optional<int> erreur_rapportee(const Descripteur& rapport) {
    int erreur_exec = 0;
    ssize_t lu;
    do {
        lu = ::read(rapport.get(), &erreur_exec, sizeof erreur_exec);
    } while (lu < 0 && errno == EINTR);
    if (lu == static_cast<ssize_t>(sizeof erreur_exec)) return erreur_exec;
    return std::nullopt;
}

// Starts the command's program, its input on /dev/null and its two outputs
// on pipes, and returns once it has exec'd; fails, the child reaped, when it
// could not be started.
Resultat<Enfant> lancer(const Commande& commande) {
    // Everything the child needs is prepared before vfork.
    std::vector<std::string> args;
    args.push_back(commande.programme);
    args.insert(args.end(), commande.arguments.begin(), commande.arguments.end());
    std::vector<std::string> env = environnement_enfant(commande);
    std::vector<char*> argv = pointeurs(args);
    std::vector<char*> envp = pointeurs(env);

    Descripteur rien = au_dessus_des_standards(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!rien.ouvert()) return echec(texte_erreur_systeme(errno));
    auto tube_sortie = tube();
    if (!tube_sortie) return echec(tube_sortie.erreur());
    auto tube_erreurs = tube();
    if (!tube_erreurs) return echec(tube_erreurs.erreur());
    auto tube_rapport = tube();
    if (!tube_rapport) return echec(tube_rapport.erreur());

    const pid_t pid = engendrer(commande.programme.c_str(), argv.data(), envp.data(), rien.get(),
                                tube_sortie->ecriture.get(), tube_erreurs->ecriture.get(),
                                tube_rapport->ecriture.get());
    if (pid < 0) return echec(texte_erreur_systeme(errno));
    ::setpgid(pid, pid);  // the same as the child does, whichever runs first

    rien.fermer();
    tube_sortie->ecriture.fermer();
    tube_erreurs->ecriture.fermer();
    tube_rapport->ecriture.fermer();

    if (auto erreur_exec = erreur_rapportee(tube_rapport->lecture)) {
        attendre_pid(pid, 0);
        return echec(texte_erreur_systeme(*erreur_exec));
    }
    return Enfant{pid, std::move(tube_sortie->lecture), std::move(tube_erreurs->lecture),
                  std::move(tube_rapport->lecture)};
}

// poll's timeout until the deadline: -1 without one, 0 once it has passed.
int delai_poll(const std::optional<Horloge::time_point>& echeance) {
    if (!echeance) return -1;
    auto reste = std::chrono::ceil<std::chrono::milliseconds>(*echeance - Horloge::now());
    return reste.count() < 0 ? 0 : static_cast<int>(reste.count());
}

// Reads the child's two streams into `resultat` until both end or the
// deadline passes (noted in `resultat`). When poll fails, reading can no
// longer go on: the child is ended rather than left blocked on a full pipe,
// and the run fails.
Resultat<void> lire_jusqu_a_la_fin(Enfant& enfant, const std::optional<Horloge::time_point>& echeance,
                                   SortieProcessus& resultat) {
    Descripteur& sortie = enfant.sortie;
    Descripteur& erreurs = enfant.erreurs;
    ::fcntl(sortie.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(erreurs.get(), F_SETFL, O_NONBLOCK);

    while (sortie.ouvert() || erreurs.ouvert()) {
        pollfd fds[2];
        nfds_t n = 0;
        if (sortie.ouvert()) fds[n++] = pollfd{sortie.get(), POLLIN, 0};
        if (erreurs.ouvert()) fds[n++] = pollfd{erreurs.get(), POLLIN, 0};
        int r = ::poll(fds, n, delai_poll(echeance));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0 && echeance) {
            resultat.delai_depasse = true;
            return reussi();
        }
        if (r < 0) {
            int erreur = errno;
            tuer_groupe(enfant.pid);
            attendre_pid(enfant.pid, 0);
            return echec(texte_erreur_systeme(erreur));
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == sortie.get())
                lire_disponible(sortie, resultat.sortie);
            else
                lire_disponible(erreurs, resultat.erreurs);
        }
    }
    return reussi();
}

// Waits for the child's end and notes how it ended in `resultat`. With a
// deadline, a child still running then, or already past it while its streams
// were read, is killed with its group first.
void attendre_fin(pid_t pid, const std::optional<Horloge::time_point>& echeance, SortieProcessus& resultat) {
    if (!resultat.delai_depasse && echeance) {
        // Both streams ended; the child may still be running.
        for (;;) {
            Attente a = attendre_pid(pid, WNOHANG);
            if (a.etat != Attente::EnCours) {
                noter_fin(a, resultat);
                return;
            }
            if (Horloge::now() >= *echeance) {
                resultat.delai_depasse = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    if (resultat.delai_depasse) tuer_groupe(pid);
    noter_fin(attendre_pid(pid, 0), resultat);
}

}  // namespace

Resultat<SortieProcessus> executer(const Commande& commande,
                                   std::optional<std::chrono::milliseconds> limite) {
    std::optional<Horloge::time_point> echeance;
    if (limite) echeance = Horloge::now() + *limite;

    auto enfant = lancer(commande);
    if (!enfant) return echec(enfant.erreur());
    SortieProcessus resultat;
    auto lecture = lire_jusqu_a_la_fin(*enfant, echeance, resultat);
    if (!lecture) return echec(lecture.erreur());
    attendre_fin(enfant->pid, echeance, resultat);
    return resultat;
}

std::uint32_t id_processus() { return static_cast<std::uint32_t>(getpid()); }

std::optional<std::chrono::nanoseconds> attente_processeur_du_fil() {
    // "<time on a processor> <time waiting on a run queue> <time slices>",
    // in nanoseconds, kept by the scheduler for each thread.
    std::FILE* f = std::fopen("/proc/thread-self/schedstat", "re");
    if (f == nullptr) return std::nullopt;
    unsigned long long sur_processeur = 0, en_attente = 0;
    const int lus = std::fscanf(f, "%llu %llu", &sur_processeur, &en_attente);
    std::fclose(f);
    if (lus != 2) return std::nullopt;
    return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(en_attente));
}

}  // namespace ivorel::plateforme
