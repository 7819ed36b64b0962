// The dictation pipeline: the problem reports of a dictation.
#pragma once

#include <string>

#include "plateforme/environnement.hpp"
#include "transcription.hpp"

namespace ivorel {

namespace cadre {
class Application;
}

// Reports a dictation problem: the event "dictee-probleme" to every page,
// one line on the error stream and, when the settings ask for it, a desktop
// notification. Never fails.
void signaler_probleme(cadre::Application& application, const std::string& message,
                       const plateforme::Environnement& env = plateforme::environnement_processus());

}  // namespace ivorel
