// Peak memory of a 10-minute capture at 48 kHz stereo, from its first block
// to its reduction to 16 kHz mono, against the size of its samples as 32-bit
// floats. The blocks come from the recording audio host as fast as the
// capture takes them. Prints the ratio (goal: at most 2.2).
#include <fmt/core.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "application/audio_dictee.hpp"
#include "doubles/audio_factice.hpp"

namespace {

// Resident memory now, in bytes.
std::uint64_t memoire_residente() {
    long pages_totales = 0, pages_residentes = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    if (std::fscanf(f, "%ld %ld", &pages_totales, &pages_residentes) != 2) pages_residentes = 0;
    std::fclose(f);
    return static_cast<std::uint64_t>(pages_residentes) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// Highest resident memory so far, in bytes.
std::uint64_t pic_memoire() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

}  // namespace

int main() {
    using namespace ivorel;
    plateforme::HoteAudioFactice hote;
    plateforme::DescriptionPeripherique micro;
    micro.nom = "Micro";
    micro.configuration_defaut = {2, 48000, plateforme::FormatEchantillon::I16};
    hote.entrees_decrites = {micro};
    hote.indice_entree_defaut = 0;

    constexpr std::uint64_t echantillons = 600ull * 48000 * 2;
    const std::vector<std::int16_t> bloc(960, 1000);  // 10 ms
    const std::uint64_t depart = memoire_residente();

    auto capture = demarrer_capture("", 600, hote);
    if (!capture) {
        fmt::print(stderr, "{}\n", capture.erreur());
        return 1;
    }
    for (std::uint64_t envoyes = 0; envoyes < echantillons; envoyes += bloc.size())
        hote.envoyer(plateforme::BlocEntree(std::span<const std::int16_t>(bloc)));
    const std::uint64_t pic_capture = pic_memoire();
    const Reduction reduction = terminer_capture(std::move(*capture));
    const std::uint64_t pic_total = pic_memoire();

    const double taille = static_cast<double>(echantillons * sizeof(float));
    fmt::print("10-minute capture at 48 kHz stereo: {} samples, {:.1f} MB as floats\n", echantillons, taille / 1e6);
    fmt::print("  reduced to {} samples at 16 kHz\n", reduction.echantillons.size());
    fmt::print("  peak while recording:       {:.1f} MB, ratio {:.2f}\n", (pic_capture - depart) / 1e6,
               (pic_capture - depart) / taille);
    fmt::print("  peak through the reduction: {:.1f} MB, ratio {:.2f} (goal <= 2.2)\n", (pic_total - depart) / 1e6,
               (pic_total - depart) / taille);
}
