/*
 * Typed getters pass a type test and its expected wording to one shared template, which finds the
 * value, tests it, then converts it. Failures from the lookup arrive already wrapped with key and
 * command, while type mismatches are wrapped in the template, so no text is wrapped twice.
 */
#include "cadre/arguments.hpp"

#include <fmt/format.h>

namespace ivorel::cadre {

std::string decrire_valeur_json(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
        // Printed as JSON, so the quotes and escapes stay in the message.
        case Json::value_t::string: return fmt::format("string {}", json_compact(v));
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
        case Json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

std::string texte_argument_invalide(std::string_view cle, std::string_view commande, std::string_view interieur) {
    return fmt::format("invalid args `{}` for command `{}`: {}", cle, commande, interieur);
}

// The pointer leads into the call's own arguments, so it holds only while they live unchanged. A
// key present with null counts as found; a typed getter then refuses it as "null".
Resultat<const Json*> valeur_argument(const Appel& appel, std::string_view cle) {
    if (appel.octets)
        return echec(texte_argument_invalide(
            cle, appel.commande,
            fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", appel.commande,
                        cle)));
    if (appel.arguments.is_object()) {
        auto it = appel.arguments.find(cle);
        if (it != appel.arguments.end()) return &*it;
    }
    return echec(texte_argument_invalide(cle, appel.commande,
                                         fmt::format("command {} missing required key {}", appel.commande, cle)));
}

namespace {

template <class T>
Resultat<T> argument_de_type(const Appel& appel, std::string_view cle, bool (*est_du_type)(const Json&),
                             std::string_view attendu) {
    auto v = valeur_argument(appel, cle);
    if (!v) return echec(v.erreur());
    const Json& valeur = **v;
    // Tested before get, which would throw on some mismatches and silently convert others, such as
    // 1.5 to an integer. Asking for a boolean and finding 1 gives the inner text "invalid type:
    // integer `1`, expected a boolean".
    if (!est_du_type(valeur))
        return echec(texte_argument_invalide(
            cle, appel.commande, fmt::format("invalid type: {}, expected {}", decrire_valeur_json(valeur), attendu)));
    return valeur.get<T>();
}

}  // namespace

Resultat<std::string> argument_texte(const Appel& appel, std::string_view cle) {
    return argument_de_type<std::string>(appel, cle, [](const Json& v) { return v.is_string(); }, "a string");
}

Resultat<bool> argument_booleen(const Appel& appel, std::string_view cle) {
    return argument_de_type<bool>(appel, cle, [](const Json& v) { return v.is_boolean(); }, "a boolean");
}

Resultat<std::uint64_t> argument_entier(const Appel& appel, std::string_view cle) {
    return argument_de_type<std::uint64_t>(
        appel, cle,
        [](const Json& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0); },
        "u64");
}

}  // namespace ivorel::cadre
