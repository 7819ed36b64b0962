// The push-to-talk shortcut: the text of the setting `hotkey` (typed freely
// by the user: "Ctrl+Alt+Space", "Maj+F5", "win+h") turned into a shortcut
// registered with the framework's global-shortcut plugin, whose presses start
// a dictation and whose releases stop it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/resultat.hpp"

namespace ivorel {

namespace cadre {
class Application;
}

// One piece of a shortcut text, trimmed of Unicode white space, with the
// modifier synonyms written as the plugin names them (any ASCII case): cmd,
// win, meta, super, command → "Super"; ctrl, control → "CommandOrControl";
// alt, option → "Alt"; maj, shift → "Shift". Any other piece stays as typed.
// Nothing for a piece that is empty once trimmed.
std::optional<std::string> normaliser_touche(std::string_view piece);

// The pieces of `libelle` (split at every "+") through `normaliser_touche`,
// the empty ones dropped, joined by "+": "Ctrl+Alt+Space" gives
// "CommandOrControl+Alt+Space".
std::string normaliser_raccourci(std::string_view libelle);

// Registers `libelle` as the push-to-talk shortcut, in place of the one
// before, with the dictation's press and release handler. Fails with
//   "Le raccourci « {} » n'est pas valide." (the earlier shortcut stays), or
//   "Le raccourci « {} » n'a pas pu être enregistré : il est peut-être déjà
//   pris par une autre application. ({})" (the earlier shortcut is
//   registered again, so that push-to-talk never disappears);
// `libelle` in the guillemets exactly as given. Writes the line
// "raccourci : « {} » enregistré sous « {} »" before the registration.
Resultat<void> appliquer_raccourci(cadre::Application& app, const std::string& libelle);

}  // namespace ivorel
