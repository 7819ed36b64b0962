// What the program registers with the application builder, handed as a
// whole to the runtime that builds the application: plugins, the command
// handler, managed state, the setup step, the window-event handler and the
// platform's services.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "cadre/appel.hpp"
#include "cadre/application.hpp"
#include "cadre/fenetre.hpp"
#include "cadre/plugin.hpp"
#include "base/resultat.hpp"

namespace ivorel::cadre {

// The platform's desktop services that the application handle gives out
// (`Application::hote_audio()`…); the desktop layer provides them, tests give
// their own. Not owned: they outlive the application.
struct ServicesPlateforme {
    plateforme::HoteAudio* audio = nullptr;
    plateforme::Saisie* saisie = nullptr;
    plateforme::Fenetres* fenetres = nullptr;
};

// The program's command handler: takes a page call that is not a framework
// command. Returns whether it took the call (it then answers it, at once or
// later); a call not taken fails with "Command {} not found".
using GestionnaireCommandes = std::function<bool(Application&, Appel&)>;
// The setup step, run once on the event-loop thread when the loop is ready,
// after the configured windows exist and before any event is delivered.
using Preparation = std::function<Resultat<void>(Application&)>;
// One handler for the events of every window.
using GestionnaireFenetre = std::function<void(Application&, const std::string& label, EvenementFenetre&)>;

// Everything registered with the builder.
struct Montage {
    std::vector<std::unique_ptr<Plugin>> plugins;
    GestionnaireCommandes commandes;
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> etats;
    Preparation preparation;
    GestionnaireFenetre gestionnaire_fenetre;
    ServicesPlateforme plateforme;
};

}  // namespace ivorel::cadre
