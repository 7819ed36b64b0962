// The page's 21 commands: the dispatcher that the framework hands every call
// that is not one of its own, the table it matches names against, and the
// bodies that belong to the shell itself (the platform, start at login).
//
// A name is matched whole, byte for byte. The arguments are decoded by the
// framework's shared decoder (cadre/arguments.hpp) before any body runs. A
// synchronous command runs at once on the thread that delivers the call (the
// event loop) and answers; an asynchronous one answers later: a task of the
// runtime hands its body to the pool of blocking workers, which answers when
// the body ends. Every call taken is answered exactly once: a body that
// throws answers its command's "… interrompu(e) : {}" message, and one that
// the runtime drops unrun answers that message too. Replies are compact JSON,
// records in their field order; failures are the French message.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cadre/application.hpp"
#include "cadre/appel.hpp"
#include "cadre/constructeur.hpp"
#include "http.hpp"
#include "modeles.hpp"
#include "moteur.hpp"
#include "resultat.hpp"
#include "telechargement.hpp"
#include "installation_moteur.hpp"
#include "transcription.hpp"

namespace ivorel {

// What the commands work with: the running system (environment, hence the
// data folders, the settings and the history, and the executable), the two
// catalogs and the download client's options. The program's start-up gives
// the running system with the program's catalogs and options; tests give
// their own.
struct ContexteCommandes {
    ContexteSysteme systeme;
    std::span<const Modele> modeles = CATALOGUE_MODELES;
    std::span<const VarianteMoteur> moteurs = CATALOGUE_MOTEURS;
    http::Options http = {};

    const plateforme::Environnement& env() const { return systeme.env(); }
    ContexteCatalogues catalogues() const { return {systeme, modeles, moteurs}; }
    ContexteModeles contexte_modeles() const { return {modeles, systeme.env(), http}; }
    ContexteMoteurs contexte_moteurs() const { return {moteurs, systeme, http}; }
};

enum class GenreCommande { synchrone, asynchrone };

// The names of the 21 commands with their kind, in the table's order.
struct NomCommande {
    std::string_view nom;
    GenreCommande genre;
};
std::vector<NomCommande> commandes_interface();

// The program's command handler over `contexte`: takes the call when its
// name is one of the 21 (and answers it, now or later), leaves it otherwise
// (the framework then answers "Command {} not found").
cadre::GestionnaireCommandes gestionnaire_commandes(ContexteCommandes contexte);

// ---------------------------------------------------------------- platform

enum class Plateforme { Windows, MacOs, Linux };
enum class Injection { Windows, MacOsAccessibilite, X11, WaylandLibei, WaylandClavierVirtuel, Indeterminee };

std::string_view nom_plateforme(Plateforme plateforme);
std::string_view nom_injection(Injection injection);

// What the page's footer shows of the running program.
struct EtatPlateforme {
    std::string version;
    Plateforme plateforme;
    Injection injection;
};

// This build: the program's version, Linux, typing through X11 (XTest).
EtatPlateforme etat_plateforme();
// {"version":…,"plateforme":…,"injection":…}, compact.
std::string serialiser_etat_plateforme(const EtatPlateforme& etat);

// ----------------------------------------------------------- start at login

// Whether the start-at-login entry is in force; a failed query reads as false.
// The plugin missing is a broken invariant that stops the program.
bool demarrage_automatique(cadre::Application& app);

// Puts the entry in place (`actif`) or removes it, then reads it back; a
// refusal is "Le système a refusé l'opération : {}".
Resultat<bool> definir_demarrage_automatique(cadre::Application& app, bool actif);

}  // namespace ivorel
