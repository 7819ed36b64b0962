#include "base/texte_utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <limits>

namespace ivorel {

namespace {

// Calls `visiter` with each code point of `texte`; a negative code point
// stands for an ill-formed sequence. Stops when `visiter` returns false.
template <class Visiteur>
bool parcourir_utf8(std::string_view texte, Visiteur visiter) {
    // ICU counts in 32-bit indexes; no text of the program comes near that.
    if (texte.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return false;
    const auto* octets = reinterpret_cast<const std::uint8_t*>(texte.data());
    const auto longueur = static_cast<std::int32_t>(texte.size());
    std::int32_t i = 0;
    while (i < longueur) {
        UChar32 c;
        U8_NEXT(octets, i, longueur, c);
        if (!visiter(c)) return false;
    }
    return true;
}

}  // namespace

bool utf8_valide(std::string_view texte) {
    return parcourir_utf8(texte, [](UChar32 c) { return c >= 0; });
}

bool texte_blanc(std::string_view texte) {
    return parcourir_utf8(texte, [](UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); });
}

}  // namespace ivorel
