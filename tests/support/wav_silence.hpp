// A WAV file of silence for engine runs: 16-bit PCM, mono, 16 kHz.
#pragma once

#include <cstdint>
#include <filesystem>

namespace ivorel::test {

// Writes `echantillons` zero samples (one second by default).
void ecrire_wav_silence(const std::filesystem::path& chemin, std::uint32_t echantillons = 16000);

}  // namespace ivorel::test
