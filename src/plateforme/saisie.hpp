// Typing text into the window that has the keyboard focus, as synthetic key
// events, one character after another.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/resultat.hpp"

namespace ivorel::plateforme {

class Saisie {
public:
    virtual ~Saisie() = default;

    // Types `texte` (UTF-8) into the window in front. After each character,
    // waits `pause` when it is above zero. A line feed, a carriage return or
    // a CR LF pair is typed as one Enter key and a tab as the Tab key; the
    // other control characters are not typed. Stops at the first character that cannot be typed; the
    // characters before it stay typed.
    virtual Resultat<void> saisir(std::string_view texte, std::chrono::milliseconds pause) = 0;

    // How many times this process changed the keyboard mapping to type
    // characters the layout lacks. Every change is broadcast to every client
    // of the display, so it is the cost to keep low.
    virtual std::uint64_t remappages() const = 0;
};

}  // namespace ivorel::plateforme
