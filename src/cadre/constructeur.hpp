// The application builder: what the program registers before the framework
// builds the application from the application context, then runs it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "cadre/contexte.hpp"
#include "cadre/montage.hpp"
#include "cadre/plugin.hpp"
#include "base/resultat.hpp"

namespace ivorel::cadre {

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
