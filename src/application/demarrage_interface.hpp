// Start-up of the desktop application: the plugins, the program's handlers and
// managed state registered in a fixed order, the application context built on
// a thread of its own, then the event loop for the rest of the process.
#pragma once

#include <functional>

#include "cadre/bureau.hpp"
#include "cadre/constructeur.hpp"
#include "cadre/contexte.hpp"
#include "application/commandes.hpp"
#include "coeur/contexte_programme.hpp"
#include "coeur/chargement_bureau.hpp"
#include "base/resultat.hpp"

namespace ivorel {

// What the program's own modules hand to start-up. An empty piece is left out.
struct PiecesInterface {
    // The command dispatcher.
    cadre::GestionnaireCommandes commandes;
    // Registers the managed state, each type once.
    std::function<void(cadre::ConstructeurApplication&)> etats;
    // The setup step, given the application and `afficher`.
    std::function<Resultat<void>(cadre::Application&, bool afficher)> preparation;
    // The handler of every window's events.
    cadre::GestionnaireFenetre evenements_fenetre;
};

// The program's own pieces of the desktop application, a copy of `contexte`
// among its managed state.
PiecesInterface pieces_interface(const ContexteProgramme& contexte);

// The builder with the plugins (the start-at-login one with the launch
// argument "--autostart" and its entry in `contexte`'s folder of them) and
// `pieces`, the setup step capturing `afficher`; the plugins and the
// platform's services come from the desktop layer `bureau`.
cadre::ConstructeurApplication assembler_interface(bool afficher, PiecesInterface pieces,
                                                   const cadre::ServicesBureau& bureau,
                                                   const ContexteProgramme& contexte);

// What builds the context from the embedded front end: `creer_contexte`.
using CreationContexte = ContexteApplication (*)(const cadre::FichiersEmbarques&);

// Runs `creer` (none: `creer_contexte`) with the embedded front end on a
// thread with an 8 MiB stack and waits for it, then gives the context the
// page's data folder (`dossier_page` of the program's local data folder)
// and the loop-stall meter that the program's context asks for (journalised
// for `JournalBoucle::Erreurs`, else off). A thread that cannot be created,
// or a context that cannot be built, is a fatal stop.
ContexteApplication contexte_sur_fil_dedie(const ContexteProgramme& programme, CreationContexte creer = nullptr);

// Turns the process into the desktop application built with the desktop
// layer `bureau` over the program's context; ends the process with the event
// loop's exit code (101 for a fatal start-up failure).
[[noreturn]] void lancer_interface(bool afficher, const cadre::ServicesBureau& bureau,
                                   const ContexteProgramme& contexte);

}  // namespace ivorel

// `lancer_interface` as the executable finds it by name, through the desktop
// module it has loaded.
extern "C" [[noreturn]] void ivorel_demarrer_interface(bool afficher, const ivorel::cadre::ServicesBureau& bureau,
                                                       const ivorel::ContexteProgramme& contexte);
