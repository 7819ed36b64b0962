#include "support/wav_silence.hpp"

#include <fstream>

namespace ivorel::test {

void ecrire_wav_silence(const std::filesystem::path& chemin, std::uint32_t echantillons) {
    const std::uint32_t octets = echantillons * 2;
    std::ofstream f(chemin, std::ios::binary);
    auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) f.put(static_cast<char>(v >> (8 * i))); };
    auto u16 = [&](std::uint16_t v) { for (int i = 0; i < 2; ++i) f.put(static_cast<char>(v >> (8 * i))); };
    f << "RIFF";
    u32(36 + octets);
    f << "WAVEfmt ";
    u32(16);
    u16(1);      // PCM
    u16(1);      // mono
    u32(16000);  // sample rate
    u32(32000);  // bytes per second
    u16(2);      // block size
    u16(16);     // bits per sample
    f << "data";
    u32(octets);
    for (std::uint32_t i = 0; i < octets; ++i) f.put('\0');
}

}  // namespace ivorel::test
