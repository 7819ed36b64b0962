// WAV files of silence for engine runs: 16-bit PCM, by default mono 16 kHz.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace ivorel::test {

// The header's fields, which a test may set to what no reader accepts.
struct EnTeteWav {
    std::uint16_t format = 1;  // PCM
    std::uint16_t canaux = 1;
    std::uint32_t taux = 16000;
};

// The bytes of a WAV file: the header as given (16 bits per sample), then
// `octets` zero bytes of data.
std::string image_wav_silence(std::uint32_t octets, EnTeteWav en_tete = {});

// Writes `echantillons` zero samples (one second by default), mono 16 kHz.
void ecrire_wav_silence(const std::filesystem::path& chemin, std::uint32_t echantillons = 16000);

}  // namespace ivorel::test
