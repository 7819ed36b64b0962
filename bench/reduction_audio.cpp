// Reduction of 60 s of 48 kHz stereo to 16 kHz mono, timed against a plain
// summing pass over the same samples in the same run. Prints the ratio
// (goal: at most 3).
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "application/audio_dictee.hpp"

namespace {

using Horloge = std::chrono::steady_clock;

double secondes(Horloge::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
    constexpr std::size_t trames = 60 * 48000;
    std::vector<float> stereo(2 * trames);
    std::uint32_t graine = 1;
    for (auto& x : stereo) {
        graine = graine * 1664525u + 1013904223u;
        x = static_cast<float>(static_cast<std::int32_t>(graine >> 8) - (1 << 23)) / float(1 << 23);
    }

    double meilleure_somme = 1e9, meilleure_reduction = 1e9;
    volatile float puits = 0;
    for (int essai = 0; essai < 7; ++essai) {
        auto t0 = Horloge::now();
        float somme = -0.0f;
        for (float x : stereo) somme += x;
        auto t1 = Horloge::now();
        puits = puits + somme;
        meilleure_somme = std::min(meilleure_somme, secondes(t1 - t0));

        std::vector<float> copie = stereo;  // the reduction takes its samples over
        t0 = Horloge::now();
        auto sortie = ivorel::reechantillonner_16k(ivorel::mixer_mono(std::move(copie), 2), 48000);
        t1 = Horloge::now();
        puits = puits + sortie[sortie.size() / 2];
        meilleure_reduction = std::min(meilleure_reduction, secondes(t1 - t0));
    }
    fmt::print("reduction of 60 s at 48 kHz stereo ({} samples)\n", stereo.size());
    fmt::print("  summing pass: {:.2f} ms\n", meilleure_somme * 1e3);
    fmt::print("  reduction:    {:.2f} ms\n", meilleure_reduction * 1e3);
    fmt::print("  ratio: {:.2f} (goal <= 3)\n", meilleure_reduction / meilleure_somme);
}
