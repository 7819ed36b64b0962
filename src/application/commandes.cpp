#include "application/commandes.hpp"

#include <fmt/format.h>

#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "application/audio_dictee.hpp"
#include "cadre/arguments.hpp"
#include "cadre/demarrage_automatique.hpp"
#include "application/contexte_gere.hpp"
#include "coeur/contexte_programme.hpp"
#include "coeur/echange_reglages.hpp"
#include "coeur/historique.hpp"
#include "application/installation_moteur.hpp"
#include "base/json.hpp"
#include "coeur/modeles.hpp"
#include "coeur/moteur.hpp"
#include "application/prechauffage.hpp"
#include "application/raccourci_dictee.hpp"
#include "coeur/reglages.hpp"
#include "application/telechargement.hpp"
#include "base/version.hpp"

namespace ivorel {

namespace {

// ------------------------------------------------------------------ replies

// A body's outcome: the compact JSON text of its value, or its message.
using Issue = Resultat<std::string>;

struct Nul {};

std::string en_json(const std::string& texte_json) { return texte_json; }  // already JSON text
std::string en_json(Nul) { return "null"; }
std::string en_json(bool b) { return b ? "true" : "false"; }
std::string en_json(const Json& valeur) { return json_compact(valeur); }
std::string en_json(const EtatModele& e) { return serialiser_etat_modele(e); }
std::string en_json(const std::vector<EtatModele>& e) { return serialiser_etats_modeles(e); }
std::string en_json(const EtatMoteur& e) { return serialiser_etat_moteur(e); }
std::string en_json(const std::vector<EtatMoteur>& e) { return serialiser_etats_moteurs(e); }
std::string en_json(const EtatPlateforme& e) { return serialiser_etat_plateforme(e); }
std::string en_json(const std::vector<Entree>& e) { return json_compact(entrees_json(e)); }
std::string en_json(const std::vector<std::string>& noms) { return json_compact(Json(noms)); }

template <class T>
Issue reponse(const Resultat<T>& r) {
    if (!r) return echec(r.erreur());
    return en_json(*r);
}
inline Issue reponse(const Resultat<void>& r) {
    if (!r) return echec(r.erreur());
    return std::string("null");
}
template <class T>
Issue reponse(const T& valeur) {
    return en_json(valeur);
}

// ---------------------------------------------------------------- arguments

// A named argument and the type its JSON value must have.
template <class T>
struct Cle {
    std::string_view nom;
};

constexpr Cle<std::string> IDENTIFIANT{"identifiant"};
constexpr Cle<std::string> LIBELLE{"libelle"};
constexpr Cle<bool> ACTIF{"actif"};
constexpr Cle<Reglages> REGLAGES{"reglages"};

Resultat<std::string> decoder(const cadre::Appel& appel, Cle<std::string> cle) {
    return cadre::argument_texte(appel, cle.nom);
}
Resultat<bool> decoder(const cadre::Appel& appel, Cle<bool> cle) { return cadre::argument_booleen(appel, cle.nom); }
Resultat<Reglages> decoder(const cadre::Appel& appel, Cle<Reglages> cle) {
    return cadre::argument_converti<Reglages>(appel, cle.nom,
                                              [](const Json& v) { return decoder_reglages(v); });
}

// ------------------------------------------------------------------- table

// What a body is given: the application and the program's context that it
// holds.
struct Outils {
    cadre::Application& app;
    const ContexteProgramme& contexte;
};

// A command's work once its arguments are decoded: run at once for a
// synchronous command, on a blocking worker for an asynchronous one.
using Travail = std::function<Issue()>;

struct Commande {
    std::string_view nom;
    GenreCommande genre;
    // Decodes the call's arguments and binds the body to them, or gives the
    // argument's failure text. For an asynchronous command it runs on the
    // delivering thread, so that what must happen when the call arrives
    // (a download's stop flag cleared) happens then.
    std::function<Resultat<Travail>(const Outils&, const cadre::Appel&)> preparer;
    // The message of a body that ends abnormally (it throws, or the runtime
    // drops it unrun), {} being the description of that end.
    std::string_view interruption;
};

// A synchronous command without arguments, or with the one argument `cle`;
// `corps` gives a value, a Resultat or an Issue.
// `interruption` is its message when the body ends abnormally.
template <class F>
Commande synchrone(std::string_view nom, std::string_view interruption, F corps) {
    return {nom, GenreCommande::synchrone,
            [corps](const Outils& o, const cadre::Appel&) -> Resultat<Travail> {
                return Travail([corps, &o] { return reponse(corps(o)); });
            },
            interruption};
}
template <class T, class F>
Commande synchrone(std::string_view nom, std::string_view interruption, Cle<T> cle, F corps) {
    return {nom, GenreCommande::synchrone,
            [cle, corps](const Outils& o, const cadre::Appel& appel) -> Resultat<Travail> {
                auto argument = decoder(appel, cle);
                if (!argument) return echec(argument.erreur());
                return Travail([corps, &o, a = std::move(*argument)] { return reponse(corps(o, a)); });
            },
            interruption};
}

// An asynchronous command with the one argument `cle`: `preparer(outils,
// argument)` runs at delivery and gives the blocking work, which gives a
// Resultat.
template <class T, class F>
Commande asynchrone(std::string_view nom, Cle<T> cle, std::string_view interruption, F preparer) {
    return {nom, GenreCommande::asynchrone,
            [cle, preparer](const Outils& o, const cadre::Appel& appel) -> Resultat<Travail> {
                auto argument = decoder(appel, cle);
                if (!argument) return echec(argument.erreur());
                auto travail = preparer(o, *argument);
                return Travail([travail = std::move(travail)] { return reponse(travail()); });
            },
            interruption};
}

const std::vector<Commande>& table() {
    static const std::vector<Commande> commandes = {
        // Settings file.
        synchrone("lire_reglages", "Lecture des réglages interrompue : {}", [](const Outils& o) { return commandes::lire_reglages(o.contexte); }),
        synchrone("ecrire_reglages", "Enregistrement des réglages interrompu : {}", REGLAGES,
                  [](const Outils& o, const Reglages& r) { return commandes::ecrire_reglages(r, o.contexte); }),
        synchrone("reglages_par_defaut", "Lecture des réglages interrompue : {}", [](const Outils&) { return commandes::reglages_par_defaut(); }),
        synchrone("chemin_reglages", "Lecture des réglages interrompue : {}",
                  [](const Outils& o) {
                      auto chemin = chemin_fichier_reglages(o.contexte);
                      return Json(chemin ? chemin->string() : chemin.erreur());
                  }),
        // Platform and microphones.
        synchrone("etat_plateforme", "Lecture de la plateforme interrompue : {}", [](const Outils&) { return etat_plateforme(); }),
        synchrone("microphones", "Recherche des microphones interrompue : {}", [](const Outils& o) { return noms_microphones(o.app.hote_audio()); }),
        // Engines.
        synchrone("etat_moteurs", "Lecture des moteurs interrompue : {}",
                  [](const Outils& o) { return etat_moteurs(o.contexte); }),
        asynchrone("choisir_moteur", IDENTIFIANT, "Installation interrompue : {}",
                   [](const Outils& o, const std::string& id) {
                       return [&app = o.app, id, c = o.contexte] { return choisir_moteur(app, id, c); };
                   }),
        asynchrone("installer_moteur", IDENTIFIANT, "Installation interrompue : {}",
                   [](const Outils& o, const std::string& id) {
                       return [&app = o.app, id, c = o.contexte] { return installer_moteur(app, id, c); };
                   }),
        asynchrone("prechauffer", IDENTIFIANT, "Préchauffage interrompu : {}",
                   [](const Outils& o, const std::string& id) {
                       return [id, c = o.contexte] { return prechauffer(id, c); };
                   }),
        // Models.
        synchrone("etat_modeles", "Lecture des modèles interrompue : {}",
                  [](const Outils& o) {
                      return etat_modeles(o.contexte);
                  }),
        asynchrone("choisir_modele", IDENTIFIANT, "Téléchargement interrompu : {}",
                   [](const Outils& o, const std::string& id) {
                       return choisir_modele(o.app, id, o.contexte);
                   }),
        asynchrone("telecharger_modele", IDENTIFIANT, "Téléchargement interrompu : {}",
                   [](const Outils& o, const std::string& id) {
                       return telecharger_modele(o.app, id, o.contexte);
                   }),
        asynchrone("verifier_modele", IDENTIFIANT, "Vérification interrompue : {}",
                   [](const Outils& o, const std::string& id) {
                       return [&app = o.app, id, c = o.contexte] { return verifier_modele(app, id, c); };
                   }),
        synchrone("interrompre_modele", "Arrêt du téléchargement interrompu : {}", IDENTIFIANT,
                  [](const Outils& o, const std::string& id) {
                      interrompre_modele(o.app, id, o.contexte);
                      return Nul{};
                  }),
        synchrone("supprimer_modele", "Suppression interrompue : {}", IDENTIFIANT,
                  [](const Outils& o, const std::string& id) {
                      return supprimer_modele(o.app, id, o.contexte);
                  }),
        // History.
        synchrone("etat_historique", "Lecture de l'historique interrompue : {}", [](const Outils& o) { return charger_historique(o.contexte); }),
        synchrone("effacer_historique", "Effacement de l'historique interrompu : {}", [](const Outils& o) { return effacer_historique(o.contexte); }),
        // The push-to-talk shortcut, registered again after each save.
        synchrone("appliquer_raccourci", "Enregistrement du raccourci interrompu : {}", LIBELLE,
                  [](const Outils& o, const std::string& libelle) { return appliquer_raccourci(o.app, libelle); }),
        // Start at login.
        synchrone("demarrage_automatique", "Lecture du démarrage automatique interrompue : {}", [](const Outils& o) { return demarrage_automatique(o.app); }),
        synchrone("definir_demarrage_automatique", "Réglage du démarrage automatique interrompu : {}", ACTIF,
                  [](const Outils& o, bool actif) { return definir_demarrage_automatique(o.app, actif); }),
    };
    return commandes;
}

const Commande* trouver(std::string_view nom) {
    for (const Commande& c : table())
        if (c.nom == nom) return &c;
    return nullptr;
}

// The answer of an asynchronous call, carried from the delivering thread to
// the blocking worker: a call whose work the runtime drops unrun is answered
// with its command's interruption message rather than left waiting.
class Garde {
public:
    Garde(std::shared_ptr<cadre::Reponse> reponse, std::string abandon)
        : reponse_(std::move(reponse)), abandon_(std::move(abandon)) {}
    ~Garde() { reponse_->echouer(abandon_); }  // ignored once answered
    Garde(const Garde&) = delete;
    Garde& operator=(const Garde&) = delete;

    void repondre(const Issue& issue) {
        if (issue) reponse_->reussir(*issue);
        else reponse_->echouer(issue.erreur());
    }

private:
    std::shared_ptr<cadre::Reponse> reponse_;
    std::string abandon_;
};

std::string interrompu(std::string_view format, std::string_view raison) {
    return fmt::format(fmt::runtime(format), raison);
}

// Runs `f`, which gives an Issue; an exception of any kind that leaves it
// becomes the command's interruption message, so that the call is answered
// and nothing escapes into the framework's handler.
template <class F>
Issue sans_exception(std::string_view interruption, F&& f) {
    try {
        return std::forward<F>(f)();
    } catch (const std::exception& e) {
        return echec(interrompu(interruption, e.what()));
    } catch (...) {
        return echec(interrompu(interruption, "exception inconnue"));
    }
}

void lancer_asynchrone(cadre::Application& app, const Commande& c, Resultat<Travail> travail,
                       std::shared_ptr<cadre::Reponse> reponse) {
    auto garde = std::make_shared<Garde>(std::move(reponse),
                                         interrompu(c.interruption, "le travail a été abandonné sans avoir été exécuté"));
    auto prepare = std::make_shared<Resultat<Travail>>(std::move(travail));
    const std::string_view interruption = c.interruption;
    app.lancer_tache([&app, garde, prepare, interruption]() {
        if (!*prepare) {
            garde->repondre(echec(prepare->erreur()));
            return;
        }
        // The task waits for nothing: the blocking worker answers.
        app.lancer_travail([garde, prepare, interruption]() {
            garde->repondre(sans_exception(interruption, [&] { return (**prepare)(); }));
        });
    });
}

bool repartir_commande(cadre::Application& app, cadre::Appel& appel) {
    const Commande* c = trouver(appel.commande);
    if (c == nullptr) return false;
    const Outils outils{app, acceder_contexte(app)};
    // Preparing (decoding, and what an asynchronous command does on arrival)
    // may throw as a body may.
    Resultat<Travail> travail = echec(std::string());
    if (Issue prete = sans_exception(c->interruption, [&]() -> Issue {
            travail = c->preparer(outils, appel);
            return std::string();
        });
        !prete) {
        appel.reponse->echouer(prete.erreur());
        return true;
    }
    if (c->genre == GenreCommande::synchrone) {
        Issue issue = travail ? sans_exception(c->interruption, *travail) : Issue(echec(travail.erreur()));
        if (issue) appel.reponse->reussir(*issue);
        else appel.reponse->echouer(issue.erreur());
        return true;
    }
    lancer_asynchrone(app, *c, std::move(travail), appel.reponse);
    return true;
}

}  // namespace

std::vector<NomCommande> commandes_interface() {
    std::vector<NomCommande> noms;
    for (const Commande& c : table()) noms.push_back({c.nom, c.genre});
    return noms;
}

cadre::GestionnaireCommandes gestionnaire_commandes() { return repartir_commande; }

// ---------------------------------------------------------------- platform

std::string_view nom_plateforme(Plateforme p) {
    switch (p) {
        case Plateforme::Windows: return "Windows";
        case Plateforme::MacOs: return "MacOs";
        case Plateforme::Linux: return "Linux";
    }
    return "Linux";
}

std::string_view nom_injection(Injection i) {
    switch (i) {
        case Injection::Windows: return "Windows";
        case Injection::MacOsAccessibilite: return "MacOsAccessibilite";
        case Injection::X11: return "X11";
        case Injection::WaylandLibei: return "WaylandLibei";
        case Injection::WaylandClavierVirtuel: return "WaylandClavierVirtuel";
        case Injection::Indeterminee: return "Indeterminee";
    }
    return "Indeterminee";
}

EtatPlateforme etat_plateforme() { return {VERSION_PROGRAMME, Plateforme::Linux, Injection::X11}; }

std::string serialiser_etat_plateforme(const EtatPlateforme& etat) {
    Json j = Json::object();
    j["version"] = etat.version;
    j["plateforme"] = std::string(nom_plateforme(etat.plateforme));
    j["injection"] = std::string(nom_injection(etat.injection));
    return json_compact(j);
}

// ----------------------------------------------------------- start at login

bool demarrage_automatique(cadre::Application& app) {
    auto actif = app.service<cadre::ServiceDemarrageAutomatique>().est_actif();
    return actif && *actif;
}

Resultat<bool> definir_demarrage_automatique(cadre::Application& app, bool actif) {
    auto& service = app.service<cadre::ServiceDemarrageAutomatique>();
    auto r = actif ? service.activer() : service.desactiver();
    if (!r) return echec("Le système a refusé l'opération : " + r.erreur());
    return demarrage_automatique(app);
}

}  // namespace ivorel
