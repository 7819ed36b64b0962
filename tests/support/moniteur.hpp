// The test environment's sound: its microphones (the sound server's pipe
// sources, written through their FIFOs) and its speaker (the null sink
// "haut_parleur", 48 kHz stereo floats) recorded from its monitor with parec,
// with the sounds found in such a recording.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "support/dossier_temporaire.hpp"
#include "support/processus_test.hpp"

namespace ivorel::test {

// Writes 16-bit samples into the pipe microphone whose FIFO the variable
// names (IVOREL_MICRO_FIFO: 16 kHz mono; IVOREL_MICRO_STEREO_FIFO: 48 kHz
// stereo); a failure is a test failure.
void ecrire_micro(const std::vector<std::int16_t>& pcm, const char* variable = "IVOREL_MICRO_FIFO");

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
