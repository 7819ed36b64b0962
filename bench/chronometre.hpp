// What the start-up benchmarks share: time a child process from its start
// until it prints "pret" (within ATTENTE_ESSAI), the median of the rounds,
// and the child's line.
#pragma once

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/resultat.hpp"
#include "support/processus_test.hpp"

namespace ivorel::banc {

// The child's side: its page is ready.
inline void annoncer_pret() {
    std::fputs("pret\n", stdout);
    std::fflush(stdout);
}

// Milliseconds from starting `programme mode` until it prints "pret" (then
// it is killed); a failure that says what was awaited when the child ends
// without it or when it has not come within ATTENTE_ESSAI.
inline Resultat<double> chronometrer(const char* programme, const char* mode) {
    const std::string qui = std::string(programme) + " " + mode;
    const auto debut = std::chrono::steady_clock::now();
    test::ProcessusTest enfant({programme, mode});
    const bool pret = enfant.attendre_ligne("pret").has_value();
    const auto duree = std::chrono::steady_clock::now() - debut;
    if (pret) {
        kill(enfant.pid(), SIGKILL);
        return std::chrono::duration<double, std::milli>(duree).count();
    }
    if (duree < test::ATTENTE_ESSAI) {  // its output ended first
        const auto code = enfant.attendre_fin();
        return echec(qui + " : terminé" + (code ? " (code " + std::to_string(*code) + ")" : std::string()) +
                     " sans annoncer « pret »");
    }
    kill(enfant.pid(), SIGKILL);
    return echec(qui + " : « pret » attendu pendant " + std::to_string(test::ATTENTE_ESSAI.count()) +
                 " s, pas reçu (la page ne s'est pas annoncée prête)");
}

inline double mediane(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The medians of the two modes that `comparer` timed, in milliseconds.
struct Medianes {
    double a = 0;
    double b = 0;
};

// One warm-up of each mode, not counted (the first start loads the
// libraries from disk), then `tours` rounds in alternating order; the
// medians of `a` and `b`, or the first start's failure.
inline Resultat<Medianes> comparer(const char* programme, const char* a, const char* b, int tours) {
    for (const char* mode : {a, b})
        if (auto essai = chronometrer(programme, mode); !essai) return echec(essai.erreur());
    std::vector<double> va, vb;
    for (int i = 0; i < tours; ++i) {
        auto x = chronometrer(programme, i % 2 ? b : a);
        if (!x) return echec(x.erreur());
        auto y = chronometrer(programme, i % 2 ? a : b);
        if (!y) return echec(y.erreur());
        va.push_back(i % 2 ? *y : *x);
        vb.push_back(i % 2 ? *x : *y);
    }
    return Medianes{mediane(va), mediane(vb)};
}

}  // namespace ivorel::banc
