// Counts the keyboard mapping changes of the display, whoever makes them:
// the server tells every client of each change, as one core MappingNotify
// event to a client that does not use the XKB extension (this one turns it
// off for itself).
//   compteur_remappages   → "PRET", then for each line "compte" on standard
//                           input, "REMAPPAGES <n>" (the count so far)
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
    setenv("XKB_DISABLE", "1", 1);
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::printf("ERREUR pas d'affichage\n");
        return 2;
    }
    unsigned long compte = 0;
    auto lire = [&] {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == MappingNotify && e.xmapping.request == MappingKeyboard) compte++;
        }
    };
    std::printf("PRET\n");
    std::fflush(stdout);
    std::string ligne;
    for (;;) {
        lire();
        pollfd attente[2] = {{ConnectionNumber(d), POLLIN, 0}, {0, POLLIN, 0}};
        poll(attente, 2, -1);
        if (attente[1].revents & (POLLIN | POLLHUP)) {
            char c[256];
            ssize_t n = read(0, c, sizeof c);
            if (n <= 0) break;
            ligne.append(c, static_cast<std::size_t>(n));
            std::size_t fin;
            while ((fin = ligne.find('\n')) != std::string::npos) {
                if (ligne.substr(0, fin) == "compte") {
                    // Every change made so far has reached us once the server has answered.
                    XSync(d, False);
                    lire();
                    std::printf("REMAPPAGES %lu\n", compte);
                    std::fflush(stdout);
                }
                ligne.erase(0, fin + 1);
            }
        }
    }
    XCloseDisplay(d);
    return 0;
}
