// A ggml model file without weights that the real engine loads and runs
// (exit status 0, no text): the header of a model's dimensions, the mel
// filters (all zero) and a one-token vocabulary. The encoder then costs what
// a real model of those dimensions costs.
#pragma once

#include <cstdint>
#include <filesystem>

namespace ivorel::test {

struct DimensionsModele {
    std::int32_t n_vocab;
    std::int32_t n_audio_ctx;
    std::int32_t n_audio_state;
    std::int32_t n_audio_head;
    std::int32_t n_audio_layer;
    std::int32_t n_text_ctx;
    std::int32_t n_text_state;
    std::int32_t n_text_head;
    std::int32_t n_text_layer;
    std::int32_t n_mels;
    std::int32_t ftype;
};

// The smallest model: for tests.
inline constexpr DimensionsModele MODELE_TINY{51865, 1500, 384, 6, 4, 448, 384, 6, 4, 80, 1};
// The model `small`: for benchmarks.
inline constexpr DimensionsModele MODELE_SMALL{51865, 1500, 768, 12, 12, 448, 768, 12, 12, 80, 1};

// Writes the model file (little-endian); throws when it cannot be written.
void ecrire_modele_sans_poids(const std::filesystem::path& chemin, const DimensionsModele& dimensions = MODELE_TINY);

}  // namespace ivorel::test
