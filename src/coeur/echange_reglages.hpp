// The settings as the interface page reads and writes them: decoding the
// page's already parsed JSON value, the compact reply, and the bodies of the
// commands `lire_reglages`, `ecrire_reglages` and `reglages_par_defaut`.
// Replies are compact JSON text (floats need their shortest form, which a
// JSON value would not keep); failures are the message text.
#pragma once

#include <concepts>
#include <string>
#include <type_traits>

#include "base/json.hpp"
#include "coeur/reglages.hpp"

namespace ivorel {

Resultat<Reglages> decoder_reglages_valeur(const Json& valeur);

// Decodes a parsed JSON value under the settings file's rules, judging
// numbers by how they are held (a u32 field takes only an unsigned integer,
// never a double). Not normalised. Messages carry no position. A template so
// that a call with text never picks this overload by conversion.
template <class T>
    requires std::same_as<std::remove_cvref_t<T>, Json>
Resultat<Reglages> decoder_reglages(const T& valeur) {
    return decoder_reglages_valeur(valeur);
}

// The reply for a record (its compact JSON text) or for a message (the
// message, failed).
Resultat<std::string> repondre_reglages(const Resultat<Reglages>& issue);

namespace commandes {

// The stored settings, normalised. A file that does not decode is reported on
// the error stream ("Settings file is invalid ({}), falling back to
// defaults"), renamed to `reglages.json.invalide` and replaced by the
// defaults; a missing folder variable is reported with its message. Never
// fails.
Resultat<std::string> lire_reglages(const ContexteProgramme& contexte);

// Saves the record that the dispatcher decoded from the argument `reglages`
// (with `decoder_reglages`), and replies with the record as saved.
Resultat<std::string> ecrire_reglages(const Reglages& reglages, const ContexteProgramme& contexte);

// The defaults.
Resultat<std::string> reglages_par_defaut();

}  // namespace commandes

}  // namespace ivorel
