// The microphone of a dictation: its capture into a shared sample buffer, the
// reduction of a recording to 16 kHz mono with the gates that drop recordings
// too short, soundless or too quiet, the names of the input devices, and the
// start and end beeps.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plateforme/audio.hpp"
#include "coeur/reglages.hpp"
#include "base/resultat.hpp"

namespace ivorel {

// The recording's samples, shared by the capture callback that appends to
// them and the owner of the capture. A callback that failed while appending
// leaves the buffer broken for good: it then reads as empty.
class TamponEchantillons {
public:
    // Appends the converted samples of one block, within `plafond` samples in
    // all: a block that would pass the cap is cut at it, later ones dropped.
    template <class Echantillon, class Conversion>
    void ajouter(std::span<const Echantillon> bloc, std::uint64_t plafond, Conversion convertir);

    // The number of samples (0 when broken).
    std::uint64_t longueur() const;
    // A copy of the samples (empty when broken).
    std::vector<float> copie() const;
    // Takes the samples out, leaving the buffer empty (empty when broken).
    std::vector<float> extraire();

private:
    mutable std::mutex verrou_;
    std::vector<float> donnees_;
    bool casse_ = false;
};

// One open microphone capture. Releasing `flux` stops it.
struct Capture {
    std::unique_ptr<plateforme::FluxAudio> flux;
    std::shared_ptr<TamponEchantillons> echantillons;
    std::uint32_t frequence = 0;
    std::uint16_t canaux = 0;
};

// Sample conversions to the −1…1 scale.
constexpr float convertir_i16(std::int16_t x) { return static_cast<float>(x) * (1.0f / 32768.0f); }
constexpr float convertir_u16(std::uint16_t x) {
    return static_cast<float>(static_cast<std::int32_t>(x) - 32768) * (1.0f / 32768.0f);
}

// The capture callback, one form per accepted sample format.
void recevoir_echantillons(TamponEchantillons& tampon, std::uint64_t plafond, std::span<const float> bloc);
void recevoir_echantillons(TamponEchantillons& tampon, std::uint64_t plafond, std::span<const std::int16_t> bloc);
void recevoir_echantillons(TamponEchantillons& tampon, std::uint64_t plafond, std::span<const std::uint16_t> bloc);

// The stream's error callback: one line "flux audio : {}" on the error stream.
void erreur_flux_audio(const std::string& erreur);

// Opens the input device named `microphone` exactly (the default input device
// when it is empty), mono 16 kHz when the device offers it, and starts
// recording at most `max_duration_s` seconds. On failure nothing stays open.
Resultat<Capture> demarrer_capture(const std::string& microphone, std::uint32_t max_duration_s,
                                   plateforme::HoteAudio& hote);

// The name of an input device, or nothing when it cannot be read; releases
// the device.
std::optional<std::string> nom_micro(std::unique_ptr<plateforme::PeripheriqueAudio> peripherique);

// The names of the input devices: the default device's first, then every
// other device's in the system's order, leaving out the default name's repeats
// and the devices without a name. A failed enumeration shortens the list.
std::vector<std::string> noms_microphones(plateforme::HoteAudio& hote);

// The length in milliseconds of `n` interleaved samples.
std::uint64_t duree_ms(std::uint64_t n, std::uint32_t frequence, std::uint16_t canaux);
// The mean of the channels of each whole frame.
std::vector<float> mixer_mono(std::vector<float> echantillons, std::uint16_t canaux);
// Brought to 16000 Hz: each output sample is the mean of the input samples of
// its window; below 16000 Hz input samples repeat.
std::vector<float> reechantillonner_16k(std::vector<float> mono, std::uint32_t frequence);

// Both in one pass over interleaved samples: the same samples as
// `mixer_mono` then `reechantillonner_16k`, without the mono list between.
// From 16 kHz up the result is written over `echantillons` and keeps their
// storage (its capacity is the recording's until it is released), unless
// that leaves more than 64 MiB unused.
std::vector<float> reduire_16k_mono(std::vector<float> echantillons, std::uint16_t canaux,
                                    std::uint32_t frequence);

// A recording reduced to 16 kHz mono, with its length as recorded.
struct Reduction {
    std::uint64_t duree_ms = 0;
    std::vector<float> echantillons;
};

// Ends a capture: its recording reduced to 16 kHz mono, with the length of
// what the microphone had captured when the stop came.
Reduction terminer_capture(Capture capture);

// What the gates make of a reduced recording, in their order.
enum class Porte {
    Gardee,      // goes on to the transcription
    TropCourte,  // dropped silently
    AucunSon,    // reported with MESSAGE_AUCUN_SON
    TropFaible,  // dropped silently
};

inline constexpr const char* MESSAGE_AUCUN_SON =
    "Le microphone n'a capté aucun son. Vérifiez qu'il est branché et autorisé.";

Porte appliquer_portes(std::span<const float> x, std::uint64_t duree_ms, const Reglages& reglages);

// The beep's samples, one per output frame at `frequence_sortie` Hz, with its
// fades; empty when nothing is to be played.
std::vector<float> table_bip(std::uint32_t frequence_hz, std::uint32_t duree_ms, std::uint32_t frequence_sortie);

// The beep's play position, shared by the output callback.
class LectureBip {
public:
    LectureBip(std::vector<float> table, std::uint16_t canaux) : table_(std::move(table)), canaux_(canaux) {}
    // Fills one buffer of interleaved samples: the same value in every channel
    // of a frame, the table's values first, then silence.
    void remplir(std::span<float> tampon);

private:
    std::mutex verrou_;
    std::vector<float> table_;
    std::size_t position_ = 0;
    std::uint16_t canaux_;
};

// The output stream's error callback: one line "sortie audio : {}".
void erreur_sortie_audio(const std::string& erreur);

// The WAV image of 16 kHz mono samples, 44 + 2n bytes: 16-bit PCM after a
// 44-byte header; each sample clamped to −1…1, times 32767, truncated toward
// zero (1.0 gives 32767, −1.0 gives −32767, a NaN gives 0).
// Built over the samples' own storage, which it takes over.
class ImageWav {
public:
    std::string_view octets() const;

private:
    friend ImageWav image_wav(std::vector<float> echantillons);
    ImageWav(std::vector<float> stockage, std::size_t taille) : stockage_(std::move(stockage)), taille_(taille) {}

    std::vector<float> stockage_;
    std::size_t taille_;
};
ImageWav image_wav(std::vector<float> echantillons);

// Plays a sine beep on the default output device and returns once
// `duree_ms` has passed since it started.
Resultat<void> jouer_bip(std::uint32_t frequence_hz, std::uint32_t duree_ms,
                         plateforme::HoteAudio& hote);

template <class Echantillon, class Conversion>
void TamponEchantillons::ajouter(std::span<const Echantillon> bloc, std::uint64_t plafond, Conversion convertir) {
    std::lock_guard<std::mutex> verrou(verrou_);
    if (casse_) return;
    const std::uint64_t longueur = donnees_.size();
    if (longueur >= plafond) return;
    const std::size_t pris = static_cast<std::size_t>(std::min<std::uint64_t>(plafond - longueur, bloc.size()));
    try {
        donnees_.resize(longueur + pris);
    } catch (...) {
        casse_ = true;
        donnees_ = {};
        return;
    }
    float* sortie = donnees_.data() + longueur;
    for (std::size_t i = 0; i < pris; ++i) sortie[i] = convertir(bloc[i]);
}

}  // namespace ivorel
