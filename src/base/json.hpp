// JSON writing in the program's one way: keys in insertion order; strings
// escaped as `"` `\` \b \t \n \f \r, other characters below U+0020 as \u00xx
// (lower-case hexadecimal), everything else — "/" and non-ASCII included —
// unescaped UTF-8. nlohmann's serializer with ensure_ascii off does exactly
// this; invalid UTF-8 is replaced by U+FFFD rather than thrown.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace ivorel {

using Json = nlohmann::ordered_json;

// Compact form: no white space.
inline std::string json_compact(const Json& valeur) {
    return valeur.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Pretty form: two-space indentation, no final line break.
inline std::string json_indente(const Json& valeur) {
    return valeur.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace ivorel
