// The dictation pipeline: the push-to-talk handler and the problem reports
// of a dictation.
#pragma once

#include <string>

#include "cadre/raccourci.hpp"
#include "plateforme/environnement.hpp"
#include "transcription.hpp"

namespace ivorel {

// Reports a dictation problem: the event "dictee-probleme" to every page,
// one line on the error stream and, when the settings ask for it, a desktop
// notification. Never fails.
void signaler_probleme(cadre::Application& application, const std::string& message,
                       const plateforme::Environnement& env = plateforme::environnement_processus());

// The push-to-talk handler given to the global-shortcut plugin: a press
// writes "raccourci : appui", a release "raccourci : relâchement". Which
// shortcut fired plays no part.
void sur_raccourci(cadre::Application& application, const cadre::Raccourci& raccourci, cadre::EtatRaccourci etat);

}  // namespace ivorel
