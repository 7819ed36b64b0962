// The console mode: transcribes one audio file with the installed engine and
// the chosen model, and prints the text or writes it to a file.
#pragma once

#include <optional>
#include <string>

#include "coeur/transcription.hpp"

namespace ivorel {

// The options of the console mode.
struct OptionsConsole {
    std::string fichier;                 // the first argument, as typed (may be empty)
    std::optional<std::string> modele;   // -m / --model
    std::optional<std::string> langue;   // -l / --language
    std::optional<std::string> sortie;   // -o / --output, a path as typed
    bool silencieux = false;             // -q / --quiet

    bool operator==(const OptionsConsole&) const = default;
};

// Runs the console transcription with the engine and the model found through
// `contexte`; true on success. The text goes to standard output (or to the
// output file), the summary and every failure message to the error stream,
// in English.
bool transcrire_fichier(const OptionsConsole& options, const ContexteProgramme& contexte);

}  // namespace ivorel
