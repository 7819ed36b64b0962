// Shows one desktop notification through the program's notification
// service, in a process of its own (whose session bus a test chooses).
//   notifier TITLE BODY   → "MONTREE" or "ECHEC <text>"
#include <cstdio>

#include "cadre/notifications.hpp"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    auto service = ivorel::cadre::creer_notifications("Ivorel");
    auto r = service->notifier(argv[1], argv[2]);
    if (r) std::printf("MONTREE\n");
    else std::printf("ECHEC %s\n", r.erreur().c_str());
    return r ? 0 : 1;
}
