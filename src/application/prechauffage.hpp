// The one-time warm-up of an accelerated engine variant: one run of its
// engine program on half a second of silence with the first model found on
// disk, so that the graphics card's first, slow start happens now rather
// than at the first dictation.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "coeur/moteur.hpp"
#include "base/resultat.hpp"
#include "coeur/transcription.hpp"

namespace ivorel {

// The warm-up WAV file: a 44-byte header (PCM, 1 channel, 16000 Hz, 16 bits)
// and 8000 samples of silence, 16044 bytes in all.
std::string image_fichier_essai();

// Runs `programme` once on the warm-up file with `modele` (blocking, no time
// limit), the file written in a folder of its own, private to this user, and
// removed afterwards. True when the engine ran and ended with status 0;
// "Fichier d'essai non écrit : {}" when the file cannot be written; a message
// naming the failure when the engine could not start or did not succeed.
Resultat<bool> essai_moteur(const std::filesystem::path& programme, const std::filesystem::path& modele,
                            const ContexteProgramme& contexte);

// Command `prechauffer` (blocking; run it in the command's task): "Choix
// inconnu" for an identifier outside the context's engine catalog; false,
// running nothing, for a variant without acceleration, one not installed, or
// when no model file is on disk (the first of the context's model catalog
// that is a regular file is used); else what `essai_moteur` gives.
Resultat<bool> prechauffer(std::string_view identifiant, const ContexteProgramme& contexte);

}  // namespace ivorel
