// What the benchmarks that run the program's start-up in the test
// environment share: the check that they run inside it, the environment of
// a program whose data folders are under a folder of theirs, and a live
// microphone.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "plateforme/environnement.hpp"

namespace ivorel::banc {

// False, with a line on the error stream, outside the test services
// (scripts/environnement-prive.sh starts them for one command).
inline bool dans_environnement_test(const char* nom) {
    if (std::getenv("DISPLAY") != nullptr && std::getenv("IVOREL_MICRO_FIFO") != nullptr) return true;
    std::fprintf(stderr, "%s : lancez-le sous scripts/environnement-prive.sh\n", nom);
    return false;
}

// The program's data and temporary folders under `racine` (the temporary
// one created), and the caller's PATH for its engine runs.
inline plateforme::EnvironnementFixe environnement_programme(const std::filesystem::path& racine) {
    std::filesystem::create_directories(racine / "tmp");
    const char* chemin = std::getenv("PATH");
    return plateforme::EnvironnementFixe{{{"APPDATA", (racine / "itinerant").string()},
                                          {"LOCALAPPDATA", (racine / "local").string()},
                                          {"TMPDIR", (racine / "tmp").string()},
                                          {"PATH", chemin != nullptr ? chemin : ""}}};
}

// The test environment's pipe microphone fed with `bloc` (16 kHz mono)
// every 20 ms, as a live microphone, until destroyed. The writes never
// block: the sound server stops reading once no stream records.
class MicroVivant {
public:
    explicit MicroVivant(std::vector<std::int16_t> bloc)
        : fil_([this, bloc = std::move(bloc)] {
              const int fd = ::open(std::getenv("IVOREL_MICRO_FIFO"), O_WRONLY);
              if (fd < 0) return;
              ::fcntl(fd, F_SETFL, O_NONBLOCK);
              auto prochain = std::chrono::steady_clock::now();
              while (!fini_) {
                  (void)!::write(fd, bloc.data(), bloc.size() * 2);
                  prochain += std::chrono::milliseconds(20);
                  std::this_thread::sleep_until(prochain);
              }
              ::close(fd);
          }) {}
    ~MicroVivant() {
        fini_ = true;
        fil_.join();
    }
    MicroVivant(const MicroVivant&) = delete;
    MicroVivant& operator=(const MicroVivant&) = delete;

private:
    std::atomic<bool> fini_{false};
    std::thread fil_;
};

}  // namespace ivorel::banc
