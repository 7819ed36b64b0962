// The process's standard output and error streams, written without buffering
// so that a failed write is seen at once.
#pragma once

#include <string_view>

#include "base/resultat.hpp"

namespace ivorel::plateforme {

// Makes a write to a closed pipe fail with an error instead of ending the
// process with a signal. Called once, first thing.
void preparer_flux_standard();

// Writes all of `texte`, or gives the system's error text.
Resultat<void> ecrire_sortie_standard(std::string_view texte);
Resultat<void> ecrire_erreur_standard(std::string_view texte);

}  // namespace ivorel::plateforme
