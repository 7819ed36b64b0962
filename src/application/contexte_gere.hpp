// The program's context as the interface mode holds it: in the application's
// managed state, where the start-up registers it.
#pragma once

#include "cadre/application.hpp"
#include "coeur/contexte_programme.hpp"

namespace ivorel {

// The context held in the application's managed state; one never registered
// stops the program.
inline const ContexteProgramme& acceder_contexte(cadre::Application& app) { return app.etat<ContexteProgramme>(); }

}  // namespace ivorel
