// The audio devices and streams the program uses: input devices with their
// names and the default one, their supported input configurations, input
// streams delivering 16-bit signed, 16-bit unsigned or 32-bit float samples,
// and output streams of 32-bit floats. The Linux implementation talks to the
// PulseAudio sound server (linux/bureau/audio_pulse.cpp); tests use the
// recording host of tests/doubles/audio_factice.hpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/resultat.hpp"

namespace ivorel::plateforme {

// Sample formats a device or a stream can report.
enum class FormatEchantillon {
    I8, I16, I24, I32, I64,
    U8, U16, U24, U32, U64,
    F32, F64,
    DsdU8, DsdU16, DsdU32,
};

// The format's name as messages print it: "I16", "F32", "DsdU8"…
constexpr std::string_view nom_format(FormatEchantillon format) {
    switch (format) {
        case FormatEchantillon::I8: return "I8";
        case FormatEchantillon::I16: return "I16";
        case FormatEchantillon::I24: return "I24";
        case FormatEchantillon::I32: return "I32";
        case FormatEchantillon::I64: return "I64";
        case FormatEchantillon::U8: return "U8";
        case FormatEchantillon::U16: return "U16";
        case FormatEchantillon::U24: return "U24";
        case FormatEchantillon::U32: return "U32";
        case FormatEchantillon::U64: return "U64";
        case FormatEchantillon::F32: return "F32";
        case FormatEchantillon::F64: return "F64";
        case FormatEchantillon::DsdU8: return "DsdU8";
        case FormatEchantillon::DsdU16: return "DsdU16";
        case FormatEchantillon::DsdU32: return "DsdU32";
    }
    return "?";
}

// One range of input configurations a device supports.
struct PlageConfiguration {
    std::uint16_t canaux = 0;
    std::uint32_t frequence_min = 0;
    std::uint32_t frequence_max = 0;
    FormatEchantillon format = FormatEchantillon::F32;

    bool operator==(const PlageConfiguration&) const = default;
};

// A whole stream configuration.
struct ConfigurationAudio {
    std::uint16_t canaux = 0;
    std::uint32_t frequence = 0;
    FormatEchantillon format = FormatEchantillon::F32;

    bool operator==(const ConfigurationAudio&) const = default;
};

// One block of interleaved input samples, in the stream's format.
using BlocEntree = std::variant<std::span<const std::int16_t>, std::span<const std::uint16_t>,
                                std::span<const float>>;

// Called on the stream's own thread with each block of input.
using RappelEntree = std::function<void(const BlocEntree&)>;
// Called on the stream's own thread with each buffer of interleaved output
// samples to fill.
using RappelSortie = std::function<void(std::span<float>)>;
// Called on the stream's own thread with the text of a stream error.
using RappelErreur = std::function<void(const std::string&)>;

// A built stream. Destroying it stops the stream; no callback runs once the
// destructor has returned.
class FluxAudio {
public:
    virtual ~FluxAudio() = default;
    // Starts a built stream.
    virtual Resultat<void> jouer() = 0;
    // An input stream: returns once its callback has had every sample that
    // the device had captured when this was called, or once `limite` has
    // passed. Samples are on their way for a while after the device has
    // them (the sound server's queue, its socket), and the end of a
    // recording is what the user said last. An output stream, or a stream
    // that delivers its samples as it gets them, returns at once.
    virtual void recueillir_capte(std::chrono::milliseconds /*limite*/) {}
};

// A device handle; releasing it releases the device.
class PeripheriqueAudio {
public:
    virtual ~PeripheriqueAudio() = default;

    // The name the user sees in the system's sound settings; fails when it
    // cannot be read.
    virtual Resultat<std::string> nom() const = 0;

    // The supported input configurations, in the device's own order.
    virtual Resultat<std::vector<PlageConfiguration>> configurations_entree() = 0;
    virtual Resultat<ConfigurationAudio> configuration_entree_defaut() = 0;
    virtual Resultat<ConfigurationAudio> configuration_sortie_defaut() = 0;

    // An input stream that is built but not started.
    virtual Resultat<std::unique_ptr<FluxAudio>> construire_flux_entree(
        std::uint16_t canaux, std::uint32_t frequence, FormatEchantillon format,
        RappelEntree donnees, RappelErreur erreur) = 0;
    // An output stream of 32-bit floats, built but not started.
    virtual Resultat<std::unique_ptr<FluxAudio>> construire_flux_sortie(
        std::uint16_t canaux, std::uint32_t frequence, RappelSortie donnees, RappelErreur erreur) = 0;
};

// The system's audio devices.
class HoteAudio {
public:
    virtual ~HoteAudio() = default;
    // The system's default input device, or null when there is none.
    virtual std::unique_ptr<PeripheriqueAudio> entree_par_defaut() = 0;
    // Every input device, in the system's order.
    virtual Resultat<std::vector<std::unique_ptr<PeripheriqueAudio>>> entrees() = 0;
    // The system's default output device, or null when there is none.
    virtual std::unique_ptr<PeripheriqueAudio> sortie_par_defaut() = 0;
};

}  // namespace ivorel::plateforme
