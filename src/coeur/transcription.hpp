// The transcription of a dictation or of a file in the console: whether it
// can run at all (the engine program and the model file), the engine run on
// an audio file and the engine's initial prompt.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "coeur/modeles.hpp"
#include "coeur/moteur.hpp"
#include "coeur/reglages.hpp"
#include "base/resultat.hpp"

namespace ivorel {

// Why a dictation or a console transcription cannot start.
struct ErreurPrealable {
    enum Variante {
        ModeleInconnu,        // the identifier names no model of the catalog
        ModeleNonTelecharge,  // the model's file is not there
        AucunMoteur,          // no engine exists for this platform
        MoteurNonInstalle,    // the engine program is not there
    };
    Variante variante;
    // The model identifier exactly as received, for the two model variants;
    // empty for the others.
    std::string identifiant;

    bool operator==(const ErreurPrealable&) const = default;
};

// The French text shown to the user.
std::string texte_erreur_prealable(const ErreurPrealable& erreur);

// What a dictation needs on disk.
struct CheminsDictee {
    std::filesystem::path moteur;  // the engine program
    std::filesystem::path modele;  // the model file
};

// The engine program of the engine variant in use and the file of the model
// `modele`, each an existing regular file; or why not. The model is looked at
// first: with both missing, the model's error is given. Never gives
// `AucunMoteur`.
// Both are looked for in the context's catalogs and folders; the settings
// give the engine variant in use.
std::variant<CheminsDictee, ErreurPrealable> chemins_dictee(const std::string& modele,
                                                            const ContexteProgramme& contexte);

// The result of one engine run.
struct Transcription {
    std::string texte;  // the recognised text, possibly empty
    double secondes;    // how long the run took
};

// Runs the engine once on `audio` and waits for it, without a time limit.
// The text is the engine's non-blank output lines, trimmed and joined by one
// space; the seconds run from just before the engine starts until its output
// has been read. The child's command is `commande_moteur`'s.
// Fails with an English message: "The transcription engine is not
// installed.", "The selected model is not downloaded.", "File not found: …",
// "Engine could not be started: …" or "Engine failed: …" (a non-zero exit
// status, or no text and a line "error: …" on the engine's error output,
// which the message then quotes).
Resultat<Transcription> transcrire(const std::filesystem::path& moteur, const std::filesystem::path& modele,
                                   const std::filesystem::path& audio, const std::string& language,
                                   std::uint32_t threads, float temperature, const std::optional<std::string>& invite,
                                   const ContexteProgramme& contexte);

// The engine's initial prompt: the vocabulary, then the substitution targets
// that look like terms, each once whatever its letter case, joined by ", "
// within 600 characters. Nothing when no term is kept.
std::optional<std::string> invite_initiale(const Reglages& reglages);

// The substitution targets usable as prompt terms, in list order, trimmed:
// at most 40 characters, at most 3 words, at least one upper-case character.
std::vector<std::string> termes_substitutions(const std::vector<Substitution>& substitutions);

}  // namespace ivorel
