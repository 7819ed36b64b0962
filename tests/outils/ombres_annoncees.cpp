// For the window-shadow test: makes the window manager of the test display
// announce that it takes the extents of client-drawn shadows, as the
// compositing window managers of desktops do (openbox does not). Adds
// _GTK_FRAME_EXTENTS to the root window's _NET_SUPPORTED, writes "PRET",
// and puts the list back as it was at the first line of its standard input
// (or its end), then writes "REMIS".
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

std::vector<Atom> lire(Display* d, Window racine, Atom propriete) {
    Atom type;
    int format;
    unsigned long n = 0, reste = 0;
    unsigned char* donnees = nullptr;
    std::vector<Atom> atomes;
    if (XGetWindowProperty(d, racine, propriete, 0, 4096, False, XA_ATOM, &type, &format, &n, &reste, &donnees) ==
            Success &&
        donnees != nullptr && format == 32) {
        auto* a = reinterpret_cast<Atom*>(donnees);
        atomes.assign(a, a + n);
    }
    if (donnees != nullptr) XFree(donnees);
    return atomes;
}

void ecrire(Display* d, Window racine, Atom propriete, const std::vector<Atom>& atomes) {
    XChangeProperty(d, racine, propriete, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atomes.data()), static_cast<int>(atomes.size()));
    XSync(d, False);
}

}  // namespace

int main() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return 1;
    const Window racine = DefaultRootWindow(d);
    const Atom supportes = XInternAtom(d, "_NET_SUPPORTED", False);
    const std::vector<Atom> avant = lire(d, racine, supportes);
    std::vector<Atom> apres = avant;
    apres.push_back(XInternAtom(d, "_GTK_FRAME_EXTENTS", False));
    ecrire(d, racine, supportes, apres);
    std::printf("PRET\n");
    std::fflush(stdout);
    std::string ligne;
    std::getline(std::cin, ligne);
    ecrire(d, racine, supportes, avant);
    XCloseDisplay(d);
    std::printf("REMIS\n");
    std::fflush(stdout);
    return 0;
}
