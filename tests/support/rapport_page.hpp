// How the test hosts (tests/outils/hote_*) report what a page script saw: the
// page calls the command "rapport" with {cle, valeur}, and the host prints
// one line "RAPPORT <cle> <valeur as compact JSON>" on its standard output.
// Header-only: the hosts link no test support library.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "cadre/appel.hpp"
#include "json.hpp"

namespace ivorel::test {

// One whole line on standard output, flushed, whatever thread writes it.
inline void ecrire_ligne(const std::string& ligne) {
    static std::mutex m;
    std::lock_guard v(m);
    std::fwrite(ligne.data(), 1, ligne.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Prints and answers the call when it is "rapport"; false for any other.
inline bool repondre_rapport(cadre::Appel& appel) {
    if (appel.commande != "rapport") return false;
    ecrire_ligne("RAPPORT " + appel.arguments.value("cle", std::string()) + " " +
                 json_compact(appel.arguments.value("valeur", Json())));
    appel.reponse->reussir("null");
    return true;
}

}  // namespace ivorel::test
