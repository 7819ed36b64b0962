#include "support/modele_sans_poids.hpp"

#include <fstream>
#include <stdexcept>
#include <vector>

namespace ivorel::test {

namespace {
void ecrire_i32(std::ofstream& f, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    const char octets[4] = {static_cast<char>(u & 0xff), static_cast<char>((u >> 8) & 0xff),
                            static_cast<char>((u >> 16) & 0xff), static_cast<char>((u >> 24) & 0xff)};
    f.write(octets, 4);
}
}  // namespace

void ecrire_modele_sans_poids(const std::filesystem::path& chemin, const DimensionsModele& d) {
    std::ofstream f(chemin, std::ios::binary | std::ios::trunc);
    ecrire_i32(f, 0x67676d6c);  // "ggml"
    for (std::int32_t v : {d.n_vocab, d.n_audio_ctx, d.n_audio_state, d.n_audio_head, d.n_audio_layer, d.n_text_ctx,
                           d.n_text_state, d.n_text_head, d.n_text_layer, d.n_mels, d.ftype})
        ecrire_i32(f, v);
    // Mel filters: n_mels × 201 float32 zeros (the bytes of 0.0f are zeros).
    const std::int32_t frequences = 201;
    ecrire_i32(f, d.n_mels);
    ecrire_i32(f, frequences);
    const std::vector<char> zeros(static_cast<std::size_t>(d.n_mels) * frequences * 4, 0);
    f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    // One token, a single space: an empty vocabulary makes the engine fail.
    ecrire_i32(f, 1);
    ecrire_i32(f, 1);
    f.put(' ');
    if (!f) throw std::runtime_error("modèle non écrit : " + chemin.string());
}

}  // namespace ivorel::test
