// `ivorel --version` against a minimal C++ program built with the same flags
// (bench/reference/programme_minimal.cpp), started in turn, pair by pair.
// Prints the medians of the wall and CPU times of each and the median of the
// ratios pair by pair (the goal is at most 2).
//   bench_version [PAIRES]
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "chronometre.hpp"

using ivorel::banc::mediane;

// POSIX leaves this declaration to the program; `lancer` passes it on so that each child inherits
// this process's environment.
extern char** environ;

namespace {

struct Mesure {
    double mur = 0;  // wall seconds
    double cpu = 0;  // user + system seconds
};

// Runs one command to its end and measures it. `commande[0]` must be a path, since `posix_spawn`
// does not search PATH. A failed start or run ends the whole benchmark, so no median includes one.
Mesure lancer(const std::vector<std::string>& commande) {
    std::vector<char*> argv;
    // The pointers borrow the strings of `commande`, which outlives the call; the cast only
    // satisfies the `char*` signature.
    for (const auto& a : commande) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Keeps the child's output out of the report; its stderr still shows.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto debut = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        fmt::print(stderr, "cannot start {}\n", commande[0]);
        std::exit(1);
    }
    int statut = 0;
    rusage usage{};
    // `wait4` reports the usage of this one child, where `getrusage(RUSAGE_CHILDREN)` would add up
    // all those already waited for.
    wait4(pid, &statut, 0, &usage);
    const auto fin = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(statut) || WEXITSTATUS(statut) != 0) {
        fmt::print(stderr, "{} failed\n", commande[0]);
        std::exit(1);
    }
    // 1 s and 250000 µs give 1.25.
    auto secondes = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {std::chrono::duration<double>(fin - debut).count(), secondes(usage.ru_utime) + secondes(usage.ru_stime)};
}

}  // namespace

int main(int argc, char** argv) {
    const int paires = argc > 1 ? std::atoi(argv[1]) : 201;
    const std::vector<std::string> programme = {std::string(IVOREL_DOSSIER_CONSTRUCTION) + "/ivorel", "--version"};
    const std::vector<std::string> reference = {std::string(IVOREL_DOSSIER_CONSTRUCTION) + "/bench/programme_minimal"};
    for (int i = 0; i < 5; ++i) lancer(programme), lancer(reference);  // page cache
    std::vector<double> mur_p, mur_r, cpu_p, cpu_r, rapports_mur, rapports_cpu;
    for (int i = 0; i < paires; ++i) {
        const Mesure p = lancer(programme);
        const Mesure r = lancer(reference);
        mur_p.push_back(p.mur), mur_r.push_back(r.mur), cpu_p.push_back(p.cpu), cpu_r.push_back(r.cpu);
        // Both runs of a pair are neighbours in time, so a slowdown of the machine that lasts over
        // both largely cancels out: 3 ms against 2 ms and 6 ms against 4 ms both give 1.5.
        rapports_mur.push_back(p.mur / r.mur);
        // A run too short for the CPU accounting can read 0; its pair is left out here, so this
        // list may be shorter than `rapports_mur`, or even empty, which prints as 0.
        if (r.cpu > 0) rapports_cpu.push_back(p.cpu / r.cpu);
    }
    fmt::print("ivorel --version: wall median {:.2f} ms, cpu median {:.2f} ms\n", mediane(mur_p) * 1e3,
               mediane(cpu_p) * 1e3);
    fmt::print("minimal program:  wall median {:.2f} ms, cpu median {:.2f} ms ({} pairs)\n", mediane(mur_r) * 1e3,
               mediane(cpu_r) * 1e3, paires);
    fmt::print("ratio ivorel / minimal (median of pairs): wall {:.3f}, cpu {:.3f} (goal: at most 2)\n",
               mediane(rapports_mur), rapports_cpu.empty() ? 0.0 : mediane(rapports_cpu));
    return 0;
}
