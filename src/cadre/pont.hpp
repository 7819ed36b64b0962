// The page bridge's script side, the same for every platform. The host injects
// `script_pont` at document start into every page; the page then has
// `window.__ivorel`:
//   invoquer(commande, arguments) → promise of the JSON reply; rejected with
//                                  the failure message (a string)
//   ecouter(evenement, rappel)    → promise of a function that cancels it;
//                                  rappel gets {event, id, payload}
//   cesser_ecoute(evenement, id)  → promise
//   fenetre.reduire(), fenetre.cacher() → promise (the page's own window)
// A press in an element marked `data-glisser` (outside `data-non-glisser`,
// buttons and `.commande`) followed by a move drags the window; a double
// click there toggles its maximised state.
#pragma once

#include <string>
#include <string_view>

namespace ivorel::cadre {

// `transport` is a JavaScript expression for an object with
//   envoyer(texte) → promise of the reply's JSON text, rejected with an Error
//                    whose message is the failure text;
//   glisser()      → starts moving the window with the pointer.
// A message is the JSON text {"commande": name, "arguments": value}, or
// {"commande": name, "octets": [byte values…]} for a call whose arguments
// were bytes.
std::string script_pont(std::string_view transport);

// The function body that delivers one event to a page, with the parameters
// `ids` (JSON text of the listener ids), `evenement` and `charge` (JSON text).
std::string_view corps_livraison_evenement();

}  // namespace ivorel::cadre
