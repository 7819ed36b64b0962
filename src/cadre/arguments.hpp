// The named arguments of a page call, decoded the one way that every command
// shares, the framework's own and the program's: a key looked up in the
// call's JSON object and taken only in its exact JSON type (no conversion:
// the number 1 is not a boolean, true is not a string). A failure is the
// call's failure text, "invalid args `{key}` for command `{name}`: {inner}".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "cadre/appel.hpp"
#include "base/json.hpp"
#include "base/resultat.hpp"

namespace ivorel::cadre {

// The JSON reader's words for a received value in a type mismatch
// ("string \"x\"", "integer `1`", "boolean `true`", "null", "map"…).
std::string decrire_valeur_json(const Json& valeur);

// The value of `cle` in the call's arguments, whatever its type: missing
// (or arguments that are not an object) gives "command {} missing required
// key {}", a bytes payload "command {} expected a value for key {} but the
// IPC call used a bytes payload"; both wrapped.
Resultat<const Json*> valeur_argument(const Appel& appel, std::string_view cle);

// The argument `cle` as a string, a boolean or an unsigned integer; another
// JSON type gives "invalid type: {}, expected a string" (…"a boolean",
// …"u64"), wrapped.
Resultat<std::string> argument_texte(const Appel& appel, std::string_view cle);
Resultat<bool> argument_booleen(const Appel& appel, std::string_view cle);
Resultat<std::uint64_t> argument_entier(const Appel& appel, std::string_view cle);

// The argument `cle` converted by `convertir`, whose failure text becomes the
// inner text, wrapped.
template <class T>
Resultat<T> argument_converti(const Appel& appel, std::string_view cle,
                              const std::function<Resultat<T>(const Json&)>& convertir);

// The wrapped failure text of argument `cle` of command `commande`.
std::string texte_argument_invalide(std::string_view cle, std::string_view commande, std::string_view interieur);

template <class T>
Resultat<T> argument_converti(const Appel& appel, std::string_view cle,
                              const std::function<Resultat<T>(const Json&)>& convertir) {
    auto valeur = valeur_argument(appel, cle);
    if (!valeur) return echec(valeur.erreur());
    auto r = convertir(**valeur);
    if (!r) return echec(texte_argument_invalide(cle, appel.commande, r.erreur()));
    return r;
}

}  // namespace ivorel::cadre
