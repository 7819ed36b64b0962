/*
 * Ends the process after one flushed diagnostic line; _Exit runs neither destructors nor atexit
 * handlers.
 */
#include "base/arret.hpp"

#include <cstdio>
#include <cstdlib>

namespace ivorel {

void arret_fatal(const std::string& message) {
    std::string ligne = "ivorel : arrêt : " + message + "\n";
    std::fwrite(ligne.data(), 1, ligne.size(), stderr);
    std::fflush(stderr);
    std::_Exit(101);
}

}  // namespace ivorel
