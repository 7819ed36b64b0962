// The test environment's speaker (the sound server's null sink "haut_parleur",
// 48 kHz stereo floats) recorded from its monitor with parec, and the beeps
// found in such a recording.
#pragma once

#include <filesystem>
#include <vector>

#include "support/dossier_temporaire.hpp"
#include "support/processus_test.hpp"

namespace ivorel::test {

class EnregistreurMoniteur {
public:
    EnregistreurMoniteur();
    // Frames recorded so far.
    std::size_t trames() const;
    // Waits until the recording runs (true), a few seconds at most.
    bool attendre_debut();
    // Stops parec and gives the samples recorded, interleaved.
    std::vector<float> arreter();

private:
    DossierTemporaire dossier_;
    std::filesystem::path fichier_;
    ProcessusTest parec_;
};

// The sounds of a recording of the speaker: each stretch from the frame
// before its first non-zero sample to its last non-zero one, once at least
// `silence` zero frames separate it from the next; the left channel only.
std::vector<std::vector<float>> sons_enregistres(const std::vector<float>& stereo, std::size_t silence = 2400);

}  // namespace ivorel::test
