/*
 * Builds a WAV image in memory, low byte of each number first, then writes it through a temporary
 * stream that is flushed and closed when its statement ends.
 */
#include "support/wav_silence.hpp"

#include <fstream>

namespace ivorel::test {

std::string image_wav_silence(std::uint32_t octets, EnTeteWav en_tete) {
    const std::uint32_t bloc = 2u * en_tete.canaux;
    std::string w;
    auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) w.push_back(static_cast<char>(v >> (8 * i))); };
    auto u16 = [&](std::uint16_t v) { for (int i = 0; i < 2; ++i) w.push_back(static_cast<char>(v >> (8 * i))); };
    w += "RIFF";
    // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the format chunk, 8 for the
    // data header, then the data.
    u32(36 + octets);
    w += "WAVEfmt ";
    u32(16);
    u16(en_tete.format);
    u16(en_tete.canaux);
    u32(en_tete.taux);
    u32(en_tete.taux * bloc);  // bytes per second
    u16(static_cast<std::uint16_t>(bloc));
    u16(16);  // bits per sample
    w += "data";
    u32(octets);
    w.append(octets, '\0');
    return w;
}

void ecrire_wav_silence(const std::filesystem::path& chemin, std::uint32_t echantillons) {
    std::ofstream(chemin, std::ios::binary) << image_wav_silence(echantillons * 2);
}

}  // namespace ivorel::test
