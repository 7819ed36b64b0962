// What flushing to the disk costs a save of the settings page: the command
// behind each save (`ecrire_reglages`: the settings lock, a read, the
// temporary file written and flushed, the rename, the folder flushed) timed
// against the same command whose flushes are skipped, in the same run,
// rounds of each alternating. This program's own `fsync` stands in for the
// system's (the program's libraries call it through the dynamic linker) and
// returns at once while the reference rounds run. The data folder is made
// in DOSSIER (default: the current folder), so that it lies on the disk to
// measure rather than on a memory file system. Prints the medians per save
// and their ratio.
//   bench_sauvegarde_reglages [DOSSIER] [TOURS] [SAUVEGARDES_PAR_TOUR]
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "coeur/contexte_programme.hpp"
#include "coeur/echange_reglages.hpp"
#include "plateforme/environnement.hpp"
#include "coeur/reglages.hpp"

#include "chronometre.hpp"

namespace {

std::atomic<bool> sans_vidage{false};
std::atomic<long> vidages{0};

}  // namespace

extern "C" int fsync(int descripteur) {
    vidages.fetch_add(1);
    if (sans_vidage.load()) return 0;
    static const auto systeme = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
    return systeme(descripteur);
}

int main(int argc, char** argv) {
    using namespace ivorel;
    namespace fs = std::filesystem;
    // Absolute: the program takes a relative data folder for none at all.
    const fs::path base = fs::absolute(argc > 1 ? fs::path(argv[1]) : fs::current_path());
    const int tours = argc > 2 ? std::atoi(argv[2]) : 20;
    const int par_tour = argc > 3 ? std::atoi(argv[3]) : 20;
    const fs::path racine = base / ("banc-sauvegarde-" + std::to_string(::getpid()));
    const ContexteProgramme contexte =
        contexte_programme(plateforme::EnvironnementFixe{{{"APPDATA", (racine / "itinerant").string()}}});

    Reglages reglages = reglages_par_defaut();
    reglages.vocabulary = {"Loire", "Ivorel", "dictée"};
    auto tour = [&](bool vider) {
        sans_vidage = !vider;
        const auto debut = std::chrono::steady_clock::now();
        for (int i = 0; i < par_tour; ++i) {
            reglages.threads = 1 + static_cast<std::uint32_t>(i % 8);
            if (auto r = commandes::ecrire_reglages(reglages, contexte); !r) {
                std::fprintf(stderr, "sauvegarde : %s\n", r.erreur().c_str());
                std::exit(1);
            }
        }
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - debut).count() /
               par_tour;
    };

    // Warm-up, and the check that the saves' flushes come through here.
    tour(true);
    if (vidages.load() == 0) {
        std::fprintf(stderr, "les sauvegardes ne passent pas par le fsync de ce programme\n");
        return 1;
    }
    std::vector<double> avec, sans;
    for (int t = 0; t < tours; ++t) {
        if (t % 2 == 0) {
            avec.push_back(tour(true));
            sans.push_back(tour(false));
        } else {
            sans.push_back(tour(false));
            avec.push_back(tour(true));
        }
    }
    std::error_code ignore;
    fs::remove_all(racine, ignore);

    const double m_avec = ivorel::banc::mediane(avec), m_sans = ivorel::banc::mediane(sans);
    std::printf("dossier : %s\n", base.c_str());
    std::printf("sauvegarde avec vidage : %.3f ms (médiane de %d tours de %d)\n", m_avec, tours, par_tour);
    std::printf("sauvegarde sans vidage : %.3f ms\n", m_sans);
    std::printf("rapport : %.1f\n", m_avec / m_sans);
    return 0;
}
