// The page's commands: the dispatcher that the framework hands every call
// that is not one of its own, the table it matches names against, and the
// bodies that no other module holds (the platform, start at login).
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

#include <string>
#include <string_view>
#include <vector>

#include "cadre/application.hpp"
#include "cadre/appel.hpp"
#include "cadre/constructeur.hpp"
#include "base/resultat.hpp"

namespace ivorel {

enum class GenreCommande { synchrone, asynchrone };

// The names of the commands with their kind, in the table's order.
struct NomCommande {
    std::string_view nom;
    GenreCommande genre;
};
std::vector<NomCommande> commandes_interface();

// The program's command handler, `repartir_commande`: takes the call when
// its name is one of the table's (and answers it, now or later), leaves it
// otherwise (the framework then answers "Command {} not found"). The bodies
// work with the program's context that the application holds
// (`acceder_contexte`); an asynchronous one with a copy of it.
cadre::GestionnaireCommandes gestionnaire_commandes();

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
