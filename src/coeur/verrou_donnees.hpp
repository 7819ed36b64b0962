// The lock of one of the program's data files (the settings, the history),
// taken before that file is read, changed and replaced, with the messages
// the user reads when it cannot be had.
#pragma once

#include <filesystem>
#include <string_view>

#include "plateforme/fichiers.hpp"
#include "base/resultat.hpp"

namespace ivorel {

// Takes the lock file `verrou` of the data file `fichier`. When another
// process holds it past the platform's bounds (`verrouiller_fichier`):
// "Un autre processus Ivorel est en train d'écrire {nom de fichier}." (the
// caller, the window or a dictation, is held no longer than that). Any other
// failure: `prefixe`, the lock file's path, " : " and the system's text, so
// that an odd file in its place is found.
Resultat<plateforme::VerrouFichier> verrouiller_donnees(const std::filesystem::path& verrou,
                                                        const std::filesystem::path& fichier,
                                                        std::string_view prefixe);

}  // namespace ivorel
