// Digest throughput of empreinte_fichier against sha256sum on the same file,
// in the same run, and the peak memory of each.
//
//   bench_empreinte FILE [ROUNDS]
//
// Each round runs sha256sum then empreinte_fichier; the best time of each is
// kept, so both read from a warm page cache. Prints the throughput ratio
// (empreinte_fichier / sha256sum) and the peak resident memory of each: the
// high-water mark (VmHWM) of the sha256sum process, sampled while it runs,
// and this process's own before and after digesting.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "application/empreinte.hpp"

extern char** environ;

namespace {

using Horloge = std::chrono::steady_clock;

// The high-water resident size of process `pid` in KiB, from /proc; 0 when
// it cannot be read (the process has ended).
long vmhwm_kio(const std::string& pid) {
    std::ifstream statut("/proc/" + pid + "/status");
    std::string ligne;
    while (std::getline(statut, ligne))
        if (ligne.rfind("VmHWM:", 0) == 0) return std::atol(ligne.c_str() + 6);
    return 0;
}

struct Mesure {
    double secondes;
    std::string empreinte;
    long pic_kio;
};

Mesure avec_sha256sum(const std::string& fichier) {
    int tube[2];
    if (::pipe(tube) != 0) std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, tube[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, tube[0]);
    const char* argv[] = {"sha256sum", fichier.c_str(), nullptr};
    pid_t pid;
    const auto debut = Horloge::now();
    if (posix_spawnp(&pid, "sha256sum", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
        std::fprintf(stderr, "sha256sum introuvable\n");
        std::exit(1);
    }
    ::close(tube[1]);
    // The child's rusage would count this process's resident size at the
    // time of the spawn; the high-water mark of its own memory is sampled
    // instead.
    std::atomic<bool> termine = false;
    long pic = 0;
    std::thread echantillons([&] {
        while (!termine) {
            pic = std::max(pic, vmhwm_kio(std::to_string(pid)));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::string sortie;
    char tampon[256];
    ssize_t lus;
    while ((lus = ::read(tube[0], tampon, sizeof tampon)) > 0) sortie.append(tampon, static_cast<std::size_t>(lus));
    ::close(tube[0]);
    termine = true;
    echantillons.join();
    int statut = 0;
    ::waitpid(pid, &statut, 0);
    const double secondes = std::chrono::duration<double>(Horloge::now() - debut).count();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(statut) || WEXITSTATUS(statut) != 0) {
        std::fprintf(stderr, "sha256sum a échoué\n");
        std::exit(1);
    }
    return {secondes, sortie.substr(0, 64), pic};
}

Mesure avec_empreinte_fichier(const std::string& fichier) {
    const auto debut = Horloge::now();
    const auto empreinte = ivorel::empreinte_fichier(fichier);
    const double secondes = std::chrono::duration<double>(Horloge::now() - debut).count();
    if (!empreinte) {
        std::fprintf(stderr, "%s\n", empreinte.erreur().c_str());
        std::exit(1);
    }
    return {secondes, *empreinte, vmhwm_kio("self")};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string fichier = argv[1];
    const int tours = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::error_code erreur;
    const auto octets = std::filesystem::file_size(fichier, erreur);
    if (erreur) {
        std::fprintf(stderr, "%s : %s\n", fichier.c_str(), erreur.message().c_str());
        return 1;
    }
    const double mio = static_cast<double>(octets) / 1048576.0;

    const long avant = vmhwm_kio("self");

    Mesure reference{1e30, {}, 0}, nous{1e30, {}, 0};
    for (int i = 0; i < tours; ++i) {
        const Mesure r = avec_sha256sum(fichier);
        const Mesure n = avec_empreinte_fichier(fichier);
        if (r.empreinte != n.empreinte) {
            std::fprintf(stderr, "empreintes différentes : %s / %s\n", r.empreinte.c_str(), n.empreinte.c_str());
            return 1;
        }
        std::printf("tour %d : sha256sum %.0f Mio/s, empreinte_fichier %.0f Mio/s\n", i + 1, mio / r.secondes,
                    mio / n.secondes);
        reference.secondes = std::min(reference.secondes, r.secondes);
        reference.pic_kio = std::max(reference.pic_kio, r.pic_kio);
        nous.secondes = std::min(nous.secondes, n.secondes);
        nous.pic_kio = std::max(nous.pic_kio, n.pic_kio);
    }

    std::printf("fichier : %.0f Mio\n", mio);
    std::printf("sha256sum : %.0f Mio/s (meilleur de %d), pic mémoire %ld Kio\n", mio / reference.secondes, tours,
                reference.pic_kio);
    std::printf("empreinte_fichier : %.0f Mio/s (meilleur de %d), pic mémoire %ld Kio (%ld Kio avant le calcul)\n",
                mio / nous.secondes, tours, nous.pic_kio, avant);
    std::printf("rapport de débit : %.3f (objectif >= 0.95)\n", reference.secondes / nous.secondes);
    return 0;
}
