// The tray icon's images, one per dictation state: 32 × 32 PNG files in
// 8-bit RGBA, a ring around a disc in one colour on a transparent
// background (grey ready, red recording, amber transcribing). The files are
// src/icones/*.png, embedded by the build.
#pragma once

#include <cstdint>
#include <vector>

namespace ivorel::icones {

extern const std::vector<std::uint8_t> PRET;
extern const std::vector<std::uint8_t> ENREGISTREMENT;
extern const std::vector<std::uint8_t> TRANSCRIPTION;

}  // namespace ivorel::icones
