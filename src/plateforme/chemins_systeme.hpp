// Where the running program lies and where temporary files go.
#pragma once

#include <filesystem>

#include "plateforme/environnement.hpp"
#include "base/resultat.hpp"

namespace ivorel::plateforme {

// The full path of the running executable, or the system's error text.
Resultat<std::filesystem::path> executable_courant();

// The system's temporary folder: TMPDIR when set and not empty, else /tmp.
std::filesystem::path dossier_temporaire(const Environnement& env);

}  // namespace ivorel::plateforme
