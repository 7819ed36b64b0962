// Take-over of the folders of the older application identifier: each of its
// two data folders is moved once to the program's own name, never merged.
#pragma once

#include <string>
#include <vector>

#include "plateforme/environnement.hpp"

namespace ivorel {

// The older application identifier whose data the program takes over.
inline constexpr const char* IDENTIFIANT_ANCIEN = "org.falmorex.lumaro.desktop";

// Moves the older local data folder, then the older roaming settings folder,
// to their new names where the new one does not exist; gives one line for each
// move made or failed, in that order.
std::vector<std::string> reprendre_dossiers(const plateforme::Environnement& env);

// The take-over at start: the moves, then their lines on the error stream.
void reprendre_donnees(const plateforme::Environnement& env);

}  // namespace ivorel
