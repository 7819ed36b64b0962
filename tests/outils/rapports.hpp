// What the test helpers share for their lines on standard output, each whole
// even when several threads write, and the report lines of those that host a
// page, "RAPPORT <cle> <json>".
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "base/json.hpp"

namespace ivorel::test {

inline void ecrire_ligne(const std::string& ligne) {
    static std::mutex m;
    std::lock_guard v(m);
    std::fwrite(ligne.data(), 1, ligne.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

inline void ecrire_rapport(const std::string& cle, const Json& valeur) {
    ecrire_ligne("RAPPORT " + cle + " " + json_compact(valeur));
}

// A page's report {cle, valeur}, as the page sends it.
inline void ecrire_rapport(const Json& arguments) {
    ecrire_rapport(arguments.is_object() ? arguments.value("cle", std::string()) : std::string(),
                   arguments.is_object() && arguments.contains("valeur") ? arguments["valeur"] : Json());
}

}  // namespace ivorel::test
