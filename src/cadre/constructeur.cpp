/*
 * Gathers registrations into one Montage through chainable calls, then moves it out whole, either
 * into the desktop table's runtime or to a caller that builds the application itself.
 */
#include "cadre/constructeur.hpp"

#include "cadre/application_commune.hpp"
#include "cadre/bureau.hpp"

namespace ivorel::cadre {

ConstructeurApplication& ConstructeurApplication::plugin(std::unique_ptr<Plugin> plugin) {
    montage_.plugins.push_back(std::move(plugin));
    return *this;
}

// Replaces the handler set by an earlier call, whereas plugins accumulate in registration order.
ConstructeurApplication& ConstructeurApplication::commandes(GestionnaireCommandes gestionnaire) {
    montage_.commandes = std::move(gestionnaire);
    return *this;
}

ConstructeurApplication& ConstructeurApplication::gerer_type(std::type_index type, std::shared_ptr<void> objet) {
    // The key is the T given to `gerer`, so one object registered as its base and as its derived
    // class makes two entries.
    for (const auto& [t, _] : montage_.etats)
        if (t == type) arret_fatal(std::string("état géré enregistré deux fois : ") + type.name());
    montage_.etats.emplace_back(type, std::move(objet));
    return *this;
}

ConstructeurApplication& ConstructeurApplication::preparation(Preparation etape) {
    montage_.preparation = std::move(etape);
    return *this;
}

ConstructeurApplication& ConstructeurApplication::sur_evenement_fenetre(GestionnaireFenetre gestionnaire) {
    montage_.gestionnaire_fenetre = std::move(gestionnaire);
    return *this;
}

Resultat<std::unique_ptr<ApplicationCommune>> ConstructeurApplication::construire(const ServicesBureau& bureau,
                                                                                 ContexteApplication contexte) && {
    // Must precede the move below, which hands the platform services over inside the Montage.
    montage_.plateforme = bureau.plateforme;
    return bureau.construire_application(std::move(montage_), std::move(contexte));
}

Montage ConstructeurApplication::extraire() && { return std::move(montage_); }

}  // namespace ivorel::cadre
