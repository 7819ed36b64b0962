// The console mode: transcribes one audio file with the installed engine and
// the chosen model, and prints the text or writes it to a file.
#pragma once

#include "entree.hpp"
#include "plateforme/environnement.hpp"

namespace ivorel {

// Runs the console transcription; true on success. The text goes to standard
// output (or to the output file), the summary and every failure message to
// the error stream, in English.
bool transcrire_fichier(const OptionsConsole& options,
                        const plateforme::Environnement& env = plateforme::environnement_processus());

}  // namespace ivorel
