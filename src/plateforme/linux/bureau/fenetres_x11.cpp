// Windows of an X11 desktop. With a window manager that follows the EWMH
// conventions, the window in front is _NET_ACTIVE_WINDOW, the stacking order
// is _NET_CLIENT_LIST_STACKING and a window is brought back by asking the
// window manager (_NET_ACTIVE_WINDOW message), which also un-minimises it.
// Without one, the input focus and the root window's children stand in.
#include "plateforme/linux/bureau/bureau.hpp"
#include "plateforme/fenetres.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "plateforme/linux/bureau/x11.hpp"

namespace ivorel::plateforme {

namespace {

// How long `ramener` waits for the window manager to give the focus.
constexpr std::chrono::milliseconds ATTENTE_ACTIVATION{2000};
constexpr std::chrono::milliseconds NOUVELLE_DEMANDE{500};

class FenetresX11 final : public Fenetres {
public:
    std::optional<Fenetre> premier_plan() override;
    std::optional<Fenetre> suivante(Fenetre f) override;
    bool visible(Fenetre f) override;
    std::uint32_t processus(Fenetre f) override;
    bool existe(Fenetre f) override;
    bool ramener(Fenetre f) override;

private:
    // The connection, opened at first use; null when the display is out of reach.
    Display* affichage();
    bool gestionnaire_present();
    std::optional<Fenetre> premier_plan_verrouille();
    std::vector<Window> pile();
    Window fenetre_principale(Window w);
    bool demander_activation(Fenetre f);

    std::mutex mutex_;
    std::optional<x11::Connexion> connexion_;
    bool essayee_ = false;
};

Display* FenetresX11::affichage() {
    if (!essayee_) {
        essayee_ = true;
        auto c = x11::Connexion::ouvrir();
        if (c) connexion_.emplace(std::move(*c));
    }
    return connexion_ ? connexion_->affichage() : nullptr;
}

bool FenetresX11::gestionnaire_present() {
    Display* d = affichage();
    auto verif = x11::propriete_32(d, DefaultRootWindow(d), connexion_->atome("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
    if (verif.empty() || verif[0] == 0) return false;
    // The check window may be left over from a window manager that has gone.
    x11::PiegeErreurs piege(d);
    auto encore = x11::propriete_32(d, verif[0], connexion_->atome("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
    return piege.verifier() == 0 && !encore.empty() && encore[0] == verif[0];
}

// The top-level window that holds `w` (the focus may be on a child of it).
Window FenetresX11::fenetre_principale(Window w) {
    Display* d = affichage();
    Atom etat_wm = connexion_->atome("WM_STATE");
    x11::PiegeErreurs piege(d);
    while (w != None && w != PointerRoot) {
        Atom type = None;
        int format;
        unsigned long n, reste;
        unsigned char* donnees = nullptr;
        XGetWindowProperty(d, w, etat_wm, 0, 0, False, AnyPropertyType, &type, &format, &n, &reste, &donnees);
        if (donnees) XFree(donnees);
        if (type != None) return w;
        Window racine, parent, *enfants = nullptr;
        unsigned int nombre;
        if (!XQueryTree(d, w, &racine, &parent, &enfants, &nombre)) return None;
        if (enfants) XFree(enfants);
        if (parent == racine) return w;
        w = parent;
    }
    return None;
}

std::optional<Fenetre> FenetresX11::premier_plan_verrouille() {
    Display* d = affichage();
    if (d == nullptr) return std::nullopt;
    if (gestionnaire_present()) {
        auto active = x11::propriete_32(d, DefaultRootWindow(d), connexion_->atome("_NET_ACTIVE_WINDOW"), XA_WINDOW);
        if (active.empty() || active[0] == 0) return std::nullopt;
        return active[0];
    }
    Window focus = None;
    int retour;
    XGetInputFocus(d, &focus, &retour);
    Window w = fenetre_principale(focus);
    if (w == None) return std::nullopt;
    return w;
}

std::optional<Fenetre> FenetresX11::premier_plan() {
    std::lock_guard verrou(mutex_);
    return premier_plan_verrouille();
}

// The top-level windows, bottom to top.
std::vector<Window> FenetresX11::pile() {
    Display* d = affichage();
    if (gestionnaire_present()) {
        auto liste =
            x11::propriete_32(d, DefaultRootWindow(d), connexion_->atome("_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
        return {liste.begin(), liste.end()};
    }
    Window racine, parent, *enfants = nullptr;
    unsigned int nombre = 0;
    std::vector<Window> liste;
    if (XQueryTree(d, DefaultRootWindow(d), &racine, &parent, &enfants, &nombre) && enfants)
        liste.assign(enfants, enfants + nombre);
    if (enfants) XFree(enfants);
    return liste;
}

std::optional<Fenetre> FenetresX11::suivante(Fenetre f) {
    std::lock_guard verrou(mutex_);
    if (affichage() == nullptr) return std::nullopt;
    auto liste = pile();
    auto it = std::find(liste.begin(), liste.end(), static_cast<Window>(f));
    if (it == liste.end() || it == liste.begin()) return std::nullopt;
    return *std::prev(it);
}

bool FenetresX11::visible(Fenetre f) {
    std::lock_guard verrou(mutex_);
    Display* d = affichage();
    if (d == nullptr) return false;
    x11::PiegeErreurs piege(d);
    XWindowAttributes attributs{};
    if (!XGetWindowAttributes(d, f, &attributs) || piege.verifier() != 0) return false;
    if (attributs.map_state != IsViewable) return false;
    auto etats = x11::propriete_32(d, f, connexion_->atome("_NET_WM_STATE"), XA_ATOM);
    Atom cache = connexion_->atome("_NET_WM_STATE_HIDDEN");
    return std::find(etats.begin(), etats.end(), cache) == etats.end();
}

std::uint32_t FenetresX11::processus(Fenetre f) {
    std::lock_guard verrou(mutex_);
    Display* d = affichage();
    if (d == nullptr) return 0;
    x11::PiegeErreurs piege(d);
    auto pid = x11::propriete_32(d, f, connexion_->atome("_NET_WM_PID"), XA_CARDINAL);
    if (piege.verifier() != 0 || pid.empty()) return 0;
    return static_cast<std::uint32_t>(pid[0]);
}

bool FenetresX11::existe(Fenetre f) {
    std::lock_guard verrou(mutex_);
    Display* d = affichage();
    if (d == nullptr || f == 0) return false;
    x11::PiegeErreurs piege(d);
    XWindowAttributes attributs{};
    return XGetWindowAttributes(d, f, &attributs) && piege.verifier() == 0;
}

bool FenetresX11::demander_activation(Fenetre f) {
    Display* d = affichage();
    x11::PiegeErreurs piege(d);
    XWindowAttributes attributs{};
    if (!XGetWindowAttributes(d, f, &attributs) || piege.verifier() != 0) return false;
    if (gestionnaire_present()) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = f;
        e.xclient.message_type = connexion_->atome("_NET_ACTIVE_WINDOW");
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2;  // asked by a tool on the user's behalf, not by the application itself
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    } else {
        XMapRaised(d, f);
        XSetInputFocus(d, f, RevertToParent, CurrentTime);
    }
    return piege.verifier() == 0;
}

// The connection is locked for each request and each look at the window in
// front, never across the wait between them: the other queries (the tray's
// search for a target window) go on meanwhile.
bool FenetresX11::ramener(Fenetre f) {
    const auto debut = std::chrono::steady_clock::now();
    auto derniere_demande = debut;
    {
        std::lock_guard verrou(mutex_);
        if (affichage() == nullptr || f == 0) return false;
        if (!demander_activation(f)) return false;
    }
    for (;;) {
        {
            std::lock_guard verrou(mutex_);
            if (premier_plan_verrouille() == f) return true;
            auto maintenant = std::chrono::steady_clock::now();
            if (maintenant - debut >= ATTENTE_ACTIVATION) return false;
            // A busy window manager may drop a request: ask again now and then.
            if (maintenant - derniere_demande >= NOUVELLE_DEMANDE) {
                derniere_demande = maintenant;
                if (!demander_activation(f)) return false;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

Fenetres& fenetres_systeme() {
    static FenetresX11 fenetres;
    return fenetres;
}

}  // namespace ivorel::plateforme
