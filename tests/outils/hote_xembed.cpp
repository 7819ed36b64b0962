// A stand-in XEmbed system tray (the tray of older panels): it owns the
// screen's _NET_SYSTEM_TRAY selection and docks the icons that ask for it,
// each in a 32×32 cell of its own at the top left of the screen. One line
// each:
//   PRET                    the selection is ours
//   ANCRE 0x<icon>          an icon docked
//   RETIRE 0x<icon>         an icon left (hidden or destroyed); shown again, it
//                           is ANCRE again
// Runs until its standard input ends.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr long DEMANDE_ANCRAGE = 0;
constexpr long XEMBED_EMBEDDED_NOTIFY = 0;
constexpr int CELLULE = 32;

int ignorer(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::printf("ERREUR pas d'affichage\n");
        return 2;
    }
    XSetErrorHandler(ignorer);
    Window racine = DefaultRootWindow(d);
    std::string nom_selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d));
    Atom selection = XInternAtom(d, nom_selection.c_str(), False);
    Atom opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
    Atom xembed = XInternAtom(d, "_XEMBED", False);
    Atom gestionnaire = XInternAtom(d, "MANAGER", False);

    Window moi = XCreateSimpleWindow(d, racine, -100, -100, 1, 1, 0, 0, 0);
    long orientation = 0;
    XChangeProperty(d, moi, XInternAtom(d, "_NET_SYSTEM_TRAY_ORIENTATION", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&orientation), 1);
    XSetSelectionOwner(d, selection, moi, CurrentTime);
    if (XGetSelectionOwner(d, selection) != moi) {
        std::printf("ERREUR sélection déjà prise\n");
        return 2;
    }
    // Tells the icons already waiting that a tray is there.
    XEvent annonce{};
    annonce.xclient.type = ClientMessage;
    annonce.xclient.window = racine;
    annonce.xclient.message_type = gestionnaire;
    annonce.xclient.format = 32;
    annonce.xclient.data.l[0] = CurrentTime;
    annonce.xclient.data.l[1] = static_cast<long>(selection);
    annonce.xclient.data.l[2] = static_cast<long>(moi);
    XSendEvent(d, racine, False, StructureNotifyMask, &annonce);
    XFlush(d);
    std::printf("PRET\n");
    std::fflush(stdout);

    std::map<Window, Window> icones;  // icon → its cell
    int suivante = 0;
    for (;;) {
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == ClientMessage && e.xclient.message_type == opcode && e.xclient.data.l[1] == DEMANDE_ANCRAGE) {
                Window icone = static_cast<Window>(e.xclient.data.l[2]);
                int x = suivante++ * CELLULE;
                Window cellule = XCreateSimpleWindow(d, racine, x, 0, CELLULE, CELLULE, 0, 0, 0x335577);
                XSetWindowAttributes a{};
                a.override_redirect = True;
                XChangeWindowAttributes(d, cellule, CWOverrideRedirect, &a);
                XMapRaised(d, cellule);
                XSelectInput(d, icone, StructureNotifyMask);
                // Should this tray end first, the icon goes back to the root
                // window instead of being destroyed with its cell.
                XAddToSaveSet(d, icone);
                XReparentWindow(d, icone, cellule, 0, 0);
                XResizeWindow(d, icone, CELLULE, CELLULE);
                XEvent avis{};
                avis.xclient.type = ClientMessage;
                avis.xclient.window = icone;
                avis.xclient.message_type = xembed;
                avis.xclient.format = 32;
                avis.xclient.data.l[0] = CurrentTime;
                avis.xclient.data.l[1] = XEMBED_EMBEDDED_NOTIFY;
                avis.xclient.data.l[3] = static_cast<long>(cellule);
                XSendEvent(d, icone, False, NoEventMask, &avis);
                icones[icone] = cellule;
                // Its MapNotify tells that it is docked.
                XMapWindow(d, icone);
                XSync(d, False);
            } else if (e.type == UnmapNotify && icones.count(e.xunmap.window)) {
                // A hidden icon keeps its cell, hidden too, until it shows again.
                XUnmapWindow(d, icones[e.xunmap.window]);
                std::printf("RETIRE 0x%lx\n", e.xunmap.window);
                std::fflush(stdout);
            } else if (e.type == MapNotify && icones.count(e.xmap.window)) {
                XMapRaised(d, icones[e.xmap.window]);
                std::printf("ANCRE 0x%lx\n", e.xmap.window);
                std::fflush(stdout);
            } else if (e.type == DestroyNotify && icones.count(e.xdestroywindow.window)) {
                XDestroyWindow(d, icones[e.xdestroywindow.window]);
                icones.erase(e.xdestroywindow.window);
                std::printf("RETIRE 0x%lx\n", e.xdestroywindow.window);
                std::fflush(stdout);
            }
        }
        pollfd attente[2] = {{ConnectionNumber(d), POLLIN, 0}, {0, POLLIN, 0}};
        poll(attente, 2, -1);
        if (attente[1].revents & (POLLIN | POLLHUP)) {
            char c[64];
            if (read(0, c, sizeof c) <= 0) break;
        }
    }
    XCloseDisplay(d);
    return 0;
}
