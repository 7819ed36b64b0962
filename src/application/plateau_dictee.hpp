// The program in the notification area: the tray icon "principale" with its
// menu (Dicter, Ouvrir Ivorel, Quitter), built by the setup step at start-up;
// its image and tooltip, which tell whether the program is ready, recording
// or transcribing; the label of the item "dicter"; and the handlers of the
// icon, the menu and the window "main", which a close request only hides.
// The tray follows the dictation through the announcements that start-up
// wires to it (`suivi_plateau`).
#pragma once

#include <memory>
#include <string>

#include "cadre/application.hpp"
#include "cadre/fenetre.hpp"
#include "cadre/plateau.hpp"
#include "application/dictee.hpp"
#include "base/resultat.hpp"
#include "base/verrouille.hpp"

namespace ivorel {

inline constexpr const char* ID_ICONE_PRINCIPALE = "principale";

// What the tray icon shows: where the dictations stand.
using EtatIcone = EtatDictee;

// "Ivorel : prêt" (grey image), "Ivorel : enregistrement" (red), "Ivorel :
// transcription en cours" (amber).
std::string infobulle_etat(EtatIcone etat);

// Shows `etat` on the icon "principale": its image, then its tooltip. No
// such icon: success, nothing changes. Carried out on the event loop; a
// caller on another thread waits.
Resultat<void> definir_etat_icone(cadre::Application& app, EtatIcone etat);

// The managed handle of the menu item "dicter", registered by the setup step.
struct ElementDicter : Verrouille<std::shared_ptr<cadre::ElementMenu>> {
    using Verrouille::Verrouille;
};

// Labels the item "dicter" "Arrêter la dictée" while a recording is in
// progress, "Dicter" otherwise. `ElementDicter` missing, broken or empty:
// success, nothing changes. Its lock is not held while the change waits for
// the event loop.
Resultat<void> libeller_dicter(cadre::Application& app, bool enregistrement);

// The tray as a follower of the dictation: the icon shows where the
// dictations stand, the item "dicter" whether a recording is open; a failed
// change is ignored.
SuiviDictee suivi_plateau();

// The setup step: the tray menu and icon, `ElementDicter`, the push-to-talk
// shortcut from the settings (a failure only writes "raccourci global :
// {}"), and the window "main" hidden when `afficher` is false (a start at
// login).
Resultat<void> preparer_application(cadre::Application& app, bool afficher);

// The window-event handler: a close request hides the window instead.
void sur_fermeture(cadre::Application& app, const std::string& label, cadre::EvenementFenetre& evenement);
// The icon's handler: a left click (on release) shows the window.
void sur_clic_icone(cadre::Application& app, const cadre::EvenementIcone& evenement);
// The menu's handler: "quitter" ends the program with 0, "ouvrir" shows the
// window, "dicter" stops the dictation in progress or starts one that types
// into the window that was in front.
void sur_menu_icone(cadre::Application& app, const std::string& id);
// Brings the window "main" back: un-minimised, shown, focused.
void montrer_fenetre(cadre::Application& app);

}  // namespace ivorel
