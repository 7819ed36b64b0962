// The test environment's sound: its microphones (the sound server's pipe
// sources, written through their FIFOs) and its speaker (the null sink
// "haut_parleur", 48 kHz stereo floats) recorded from its monitor with parec,
// with the sounds found in such a recording.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/dossier_temporaire.hpp"
#include "support/processus_test.hpp"

namespace ivorel::test {

// Writes 16-bit samples into the pipe microphone whose FIFO the variable
// names (IVOREL_MICRO_FIFO: 16 kHz mono; IVOREL_MICRO_STEREO_FIFO: 48 kHz
// stereo), and waits until the sound server has read them; a failure is a
// test failure.
void ecrire_micro(const std::vector<std::int16_t>& pcm, const char* variable = "IVOREL_MICRO_FIFO");

// A sound server of the test's own, set up as the environment's (a speaker
// "haut_parleur" and a pipe microphone as default sink and source), for a
// test that plays or records through a program it starts: that program
// (given `adresse()` as PULSE_SERVER) hears and is heard by this test alone.
class ServeurSon {
public:
    ServeurSon();
    ~ServeurSon();
    ServeurSon(const ServeurSon&) = delete;
    ServeurSon& operator=(const ServeurSon&) = delete;
    // Whether it answers.
    bool pret() const { return pret_; }
    // "unix:<socket>", for PULSE_SERVER.
    const std::string& adresse() const { return adresse_; }
    // The FIFO of its microphone (16 kHz mono, 16-bit), for `ecrire_micro`.
    std::filesystem::path micro() const { return dossier_ / "micro.fifo"; }

private:
    DossierTemporaire dossier_;
    std::string adresse_;
    std::unique_ptr<ProcessusTest> demon_;
    bool pret_ = false;
};

// The same into a FIFO named by its path.
void ecrire_micro(const std::vector<std::int16_t>& pcm, const std::filesystem::path& fifo);

class EnregistreurMoniteur {
public:
    // Records the environment's speaker, or that of `serveur`.
    EnregistreurMoniteur();
    explicit EnregistreurMoniteur(const ServeurSon& serveur);
    // Frames recorded so far.
    std::size_t trames() const;
    // Waits until the recording runs (true).
    bool attendre_debut();
    // Stops parec and gives the samples recorded, interleaved.
    std::vector<float> arreter();
    // Waits until the recording holds `n` sounds (as `sons_enregistres`
    // finds them), the last followed by the silence that ends it, then
    // stops parec and gives every sound recorded.
    std::vector<std::vector<float>> attendre_sons(std::size_t n);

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
