// What the start-up benchmarks share: time a child process from its start
// until it prints "pret", the median of the rounds, and the child's line.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace ivorel::banc {

// The child's side: its page is ready.
inline void annoncer_pret() {
    std::fputs("pret\n", stdout);
    std::fflush(stdout);
}

// Milliseconds from starting `programme mode` until it prints "pret"
// (then it is killed); negative on failure.
inline double chronometrer(const char* programme, const char* mode) {
    int tube[2];
    if (pipe(tube) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, tube[1], 1);
    posix_spawn_file_actions_addclose(&actions, tube[0]);
    char* argv[] = {const_cast<char*>(programme), const_cast<char*>(mode), nullptr};
    auto debut = std::chrono::steady_clock::now();
    pid_t pid;
    int rc = posix_spawn(&pid, programme, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(tube[1]);
    if (rc != 0) {
        close(tube[0]);
        return -1;
    }
    std::string lu;
    char b[64];
    ssize_t n;
    while (lu.find("pret") == std::string::npos && (n = read(tube[0], b, sizeof b)) > 0) lu.append(b, n);
    auto fin = std::chrono::steady_clock::now();
    close(tube[0]);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (lu.find("pret") == std::string::npos) return -1;
    return std::chrono::duration<double, std::milli>(fin - debut).count();
}

inline double mediane(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// One warm-up of each mode, not counted (the first start loads the
// libraries from disk), then `tours` rounds in alternating order; the
// medians of `a` and `b`, or false when a start failed.
inline bool comparer(const char* programme, const char* a, const char* b, int tours, double& mediane_a,
                     double& mediane_b) {
    chronometrer(programme, a);
    chronometrer(programme, b);
    std::vector<double> va, vb;
    for (int i = 0; i < tours; ++i) {
        double x = chronometrer(programme, i % 2 ? b : a);
        double y = chronometrer(programme, i % 2 ? a : b);
        if (x < 0 || y < 0) return false;
        va.push_back(i % 2 ? y : x);
        vb.push_back(i % 2 ? x : y);
    }
    mediane_a = mediane(va);
    mediane_b = mediane(vb);
    return true;
}

}  // namespace ivorel::banc
