// The application builder: what the program registers before the framework
// builds the application from the application context, then runs it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "cadre/application.hpp"
#include "cadre/appel.hpp"
#include "cadre/fenetre.hpp"
#include "cadre/plugin.hpp"
#include "cadre/contexte.hpp"
#include "resultat.hpp"

namespace ivorel::plateforme {
class HoteAudio;
class Saisie;
class Fenetres;
}  // namespace ivorel::plateforme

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

struct ServicesBureau;

class ApplicationCommune;

class ConstructeurApplication {
public:
    ConstructeurApplication& plugin(std::unique_ptr<Plugin> plugin);
    ConstructeurApplication& commandes(GestionnaireCommandes gestionnaire);
    // Managed state: each type once; a second registration stops the program.
    template <class T>
    ConstructeurApplication& gerer(std::shared_ptr<T> objet) {
        return gerer_type(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(objet)));
    }
    ConstructeurApplication& preparation(Preparation etape);
    ConstructeurApplication& sur_evenement_fenetre(GestionnaireFenetre gestionnaire);

    // Builds the application with the desktop layer's runtime, which also
    // gives its platform services, from the context. Fails with the
    // runtime's error text.
    Resultat<std::unique_ptr<ApplicationCommune>> construire(const ServicesBureau& bureau,
                                                             ContexteApplication contexte) &&;

    // What was registered, for an implementation that builds it itself.
    Montage extraire() &&;

private:
    ConstructeurApplication& gerer_type(std::type_index type, std::shared_ptr<void> objet);
    Montage montage_;
};

}  // namespace ivorel::cadre
