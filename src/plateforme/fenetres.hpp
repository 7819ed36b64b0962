// The desktop's top-level windows: the one in front, the stacking order,
// whether one still exists, bringing one back to the front.
#pragma once

#include <cstdint>
#include <optional>

#include "plateforme/processus.hpp"

namespace ivorel::plateforme {

// An opaque window handle of the system.
using Fenetre = std::uint64_t;

class Fenetres {
public:
    virtual ~Fenetres() = default;

    // The window that has the keyboard focus, if any.
    virtual std::optional<Fenetre> premier_plan() = 0;
    // The next window below `f` in the stacking order; nothing at the bottom
    // (or when `f` is not a top-level window).
    virtual std::optional<Fenetre> suivante(Fenetre f) = 0;
    // Shown on screen (mapped and not minimised).
    virtual bool visible(Fenetre f) = 0;
    // The id of the process that owns `f`; 0 when it cannot be known.
    virtual std::uint32_t processus(Fenetre f) = 0;
    virtual bool existe(Fenetre f) = 0;
    // Un-minimises `f` and asks for it to take the focus; true once it has.
    virtual bool ramener(Fenetre f) = 0;
};

// How many windows `chercher_fenetre_cible` examines at most.
inline constexpr int FENETRES_EXAMINEES_MAX = 200;

// The window that a dictation started from the tray menu types into: the
// first visible window of another process, walking down the stacking order
// from the window in front (which counts as the first of at most 200
// examined). Nothing when none is found.
std::optional<Fenetre> chercher_fenetre_cible(Fenetres& fenetres, std::uint32_t ce_processus = id_processus());

}  // namespace ivorel::plateforme
