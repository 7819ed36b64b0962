/*
 * Holds what the application variants share: managed states, plugins, tray icons, known windows
 * and the pages' event listeners, and routes each page call to its handler. A call goes to the
 * program's own commands or, once the allow-list grants it, to the plugin named by its module,
 * else to the built-in commands. Those register the listeners that emettre later reads to choose
 * its recipients. One mutex guards the states, icons, windows and listeners, and is released
 * before events are sent.
 */
#include "cadre/application_commune.hpp"

#include <fmt/format.h>

#include "cadre/arguments.hpp"
#include "cadre/pont.hpp"

namespace ivorel::cadre {

namespace {

// For commands without a return value: success is sent as the JSON text "null", failure as the
// error message.
void repondre(Appel& appel, const Resultat<void>& r) {
    if (r) appel.reponse->reussir("null");
    else appel.reponse->echouer(r.erreur());
}

}  // namespace

// The states supplied with the assembly move into etats_, where chercher_etat finds them beside
// those registered later. The measuring callback captures this and calls a virtual method, so it
// may run only once the derived class is built.
ApplicationCommune::ApplicationCommune(Montage montage, ContexteApplication contexte)
    : montage_(std::move(montage)),
      contexte_(std::move(contexte)),
      mesure_([this](std::function<void()> tick) { executer_sur_boucle(std::move(tick)); },
              contexte_.mesure_boucle) {
    for (auto& [type, objet] : montage_.etats) etats_.emplace(type, std::move(objet));
    montage_.etats.clear();
}

ApplicationCommune::~ApplicationCommune() = default;

void ApplicationCommune::enregistrer_etat(std::type_index type, std::shared_ptr<void> objet) {
    std::lock_guard verrou(mutex_);
    if (!etats_.emplace(type, std::move(objet)).second)
        arret_fatal(std::string("état géré enregistré deux fois : ") + type.name());
}

// The pointer is borrowed: etats_ keeps ownership, and the lock covers the search only, so the
// object must handle its own synchronisation.
void* ApplicationCommune::chercher_etat(std::type_index type) const {
    std::lock_guard verrou(mutex_);
    auto it = etats_.find(type);
    return it == etats_.end() ? nullptr : it->second.get();
}

void ApplicationCommune::mesurer_boucle() { mesure_.demander(); }
ArretBoucle ApplicationCommune::plus_long_arret_boucle() const { return mesure_.plus_long(); }
void ApplicationCommune::boucle_demarree() { mesure_.boucle_demarree(); }
void ApplicationCommune::boucle_terminee() { mesure_.boucle_terminee(); }

std::vector<Plugin*> ApplicationCommune::plugins() const {
    std::vector<Plugin*> r;
    for (const auto& p : montage_.plugins) r.push_back(p.get());
    return r;
}

namespace {
// The platform slots are plain pointers owned elsewhere; a null one ends the program here, at
// first use, with the slot's name in the message.
template <class S>
S& service_plateforme(S* service, const char* nom) {
    if (service == nullptr) arret_fatal(std::string("service du bureau absent : ") + nom);
    return *service;
}
}  // namespace

plateforme::HoteAudio& ApplicationCommune::hote_audio() { return service_plateforme(montage_.plateforme.audio, "audio"); }
plateforme::Saisie& ApplicationCommune::saisie() { return service_plateforme(montage_.plateforme.saisie, "saisie"); }
plateforme::Fenetres& ApplicationCommune::fenetres() {
    return service_plateforme(montage_.plateforme.fenetres, "fenêtres");
}

// Runs in registration order and stops at the first failure, leaving the later plugins
// uninitialised. The error is prefixed with the plugin's name.
Resultat<void> ApplicationCommune::initialiser_plugins() {
    for (const auto& p : montage_.plugins) {
        auto r = p->initialiser(*this);
        if (!r) return echec(fmt::format("plugin {} : {}", p->nom(), r.erreur()));
    }
    return reussi();
}

// Goes in reverse, so a plugin stops before those registered ahead of it. It covers the whole list
// without checking which ones were initialised, so a plugin's arreter must cope with that.
void ApplicationCommune::arreter_plugins() {
    for (auto p = montage_.plugins.rbegin(); p != montage_.plugins.rend(); ++p) (*p)->arreter();
}

Resultat<void> ApplicationCommune::preparer() {
    if (!montage_.preparation) return reussi();
    return montage_.preparation(*this);
}

void ApplicationCommune::exiger_mise_en_place(const Resultat<void>& etape) {
    if (!etape) arret_fatal("Failed to setup app: " + etape.erreur());
}

// The event is passed by reference, so the handler can change it for the caller; without a handler
// it stays as it was.
void ApplicationCommune::signaler_evenement_fenetre(const std::string& label, EvenementFenetre& evenement) {
    if (montage_.gestionnaire_fenetre) montage_.gestionnaire_fenetre(*this, label, evenement);
}

// If several icons share an id, the first registered is returned.
std::shared_ptr<IconePlateau> ApplicationCommune::icone_plateau(const std::string& id) {
    std::lock_guard verrou(mutex_);
    for (auto& icone : icones_)
        if (icone->id() == id) return icone;
    return nullptr;
}

void ApplicationCommune::enregistrer_icone_plateau(std::shared_ptr<IconePlateau> icone) {
    std::lock_guard verrou(mutex_);
    icones_.push_back(std::move(icone));
}

// The bridge script comes first, so the plugins' scripts can use what it sets up; they follow in
// registration order.
std::string ApplicationCommune::script_initial(const std::string& transport) const {
    std::string s = script_pont(transport);
    for (const auto& p : montage_.plugins) {
        auto script = p->script_initial();
        if (!script.empty()) s += "\n" + script;
    }
    return s;
}

// Recipients are collected under the lock and sent to after its release, so a slow or re-entrant
// envoyer_evenement cannot block on this mutex. If "main" has listeners 3 for "a", 4 for "b" and 7
// for "a", emitting "a" makes one send to "main" with ids 3 and 7. A listener removed in between
// may still be named in that send.
void ApplicationCommune::emettre(const std::string& evenement, const std::string& charge_json) {
    std::vector<std::pair<std::string, std::vector<std::uint64_t>>> destinataires;
    {
        std::lock_guard verrou(mutex_);
        for (const auto& [label, ecouteurs] : ecouteurs_) {
            std::vector<std::uint64_t> ids;
            for (const auto& [id, nom] : ecouteurs)
                if (nom == evenement) ids.push_back(id);
            if (!ids.empty()) destinataires.emplace_back(label, std::move(ids));
        }
    }
    for (const auto& [label, ids] : destinataires) envoyer_evenement(label, evenement, charge_json, ids);
}

void ApplicationCommune::oublier_ecouteurs(const std::string& label) {
    std::lock_guard verrou(mutex_);
    ecouteurs_.erase(label);
}

void ApplicationCommune::noter_fenetre(const std::string& label, bool existe) {
    std::lock_guard verrou(mutex_);
    if (existe) fenetres_.insert(label);
    else fenetres_.erase(label);
}

Resultat<void> ApplicationCommune::verifier_fenetre(const std::string& label) const {
    std::lock_guard verrou(mutex_);
    if (fenetres_.count(label) == 0) return echec(fmt::format("fenêtre {} introuvable", label));
    return reussi();
}

// Each path either answers the call or leaves the answer to the handler that took it. A handler
// that returns false must leave appel.reponse in place, because the "not found" failure is sent
// through it.
void ApplicationCommune::recevoir_appel(Appel appel, bool locale) {
    if (!est_commande_cadre(appel.commande)) {
        // The program's own commands: no allow-list, the command handler.
        bool prise = montage_.commandes && montage_.commandes(*this, appel);
        if (!prise) appel.reponse->echouer(fmt::format("Command {} not found", appel.commande));
        return;
    }
    // The calling window's label serves as both window and webview label, so a grant's two pattern
    // lists are checked against the same name.
    DemandeAcces demande{appel.commande, appel.fenetre, appel.fenetre, locale};
    if (!contexte_.autorisations.liste.accorde(demande)) {
        appel.reponse->echouer(fmt::format("Command {} not allowed by ACL", appel.commande));
        return;
    }
    // "evenements.ecouter" gives "evenements". A plugin with that name takes the call for good: if
    // it does not know the operation, the call fails without reaching the built-in commands.
    const std::string module = appel.commande.substr(0, appel.commande.find('.'));
    for (const auto& p : montage_.plugins) {
        if (p->nom() != module) continue;
        if (!p->commande(*this, appel)) appel.reponse->echouer(fmt::format("Command {} not found", appel.commande));
        return;
    }
    commande_cadre(appel);
}

void ApplicationCommune::commande_cadre(Appel& appel) {
    const std::string& c = appel.commande;
    if (c == "evenements.ecouter") {
        auto evenement = argument_texte(appel, "evenement");
        if (!evenement) {
            appel.reponse->echouer(evenement.erreur());
            return;
        }
        // Ids come from one counter for all windows and only go up, so a removed listener's id is
        // not handed out again.
        const std::uint64_t id = prochain_ecouteur_++;
        {
            std::lock_guard verrou(mutex_);
            ecouteurs_[appel.fenetre][id] = *evenement;
        }
        // Answered after the listener is stored, so an event emitted once the page knows its id
        // already includes it.
        appel.reponse->reussir(std::to_string(id));
    } else if (c == "evenements.cesser_ecoute") {
        auto evenement = argument_texte(appel, "evenement");
        auto id = argument_entier(appel, "id");
        if (!evenement || !id) {
            appel.reponse->echouer(!evenement ? evenement.erreur() : id.erreur());
            return;
        }
        {
            std::lock_guard verrou(mutex_);
            auto it = ecouteurs_.find(appel.fenetre);
            if (it != ecouteurs_.end()) {
                auto e = it->second.find(*id);
                // Removal needs the calling window, the id and the event name to agree, so a page
                // cannot remove another window's listener. A mismatch or unknown id changes
                // nothing and is still answered as a success.
                if (e != it->second.end() && e->second == *evenement) it->second.erase(e);
            }
        }
        appel.reponse->reussir("null");
    } else if (c == "fenetre.cacher") {
        // Window commands act on the window the call came from; a page cannot name another one.
        repondre(appel, cacher_fenetre(appel.fenetre));
    } else if (c == "fenetre.reduire") {
        repondre(appel, reduire_fenetre(appel.fenetre));
    } else if (c == "fenetre.basculer_agrandissement_interne") {
        repondre(appel, basculer_agrandissement(appel.fenetre));
    } else {
        // Granted, but this framework does not implement it.
        appel.reponse->echouer(fmt::format("Command {} not found", c));
    }
}

}  // namespace ivorel::cadre
