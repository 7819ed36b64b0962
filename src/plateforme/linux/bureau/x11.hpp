// What the X11 services of the platform layer share: opening their own
// connection to the display, and catching the protocol errors of that
// connection instead of letting Xlib's default handler end the process
// (a window can vanish between two requests; a key combination can be held
// by another client). Linux only; included by the *_x11.cpp files and the
// desktop runtime alone.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "base/resultat.hpp"

namespace ivorel::plateforme::x11 {

// A connection of our own to the display named by DISPLAY. Its errors are
// recorded (see PiegeErreurs) and never end the process. Each connection is
// used by one thread at a time.
class Connexion {
public:
    static Resultat<Connexion> ouvrir();
    Connexion(Connexion&& autre) noexcept;
    Connexion& operator=(Connexion&& autre) noexcept;
    Connexion(const Connexion&) = delete;
    Connexion& operator=(const Connexion&) = delete;
    ~Connexion();

    Display* affichage() const { return affichage_; }
    Window racine() const { return DefaultRootWindow(affichage_); }
    Atom atome(const char* nom) const { return XInternAtom(affichage_, nom, False); }

private:
    explicit Connexion(Display* affichage) : affichage_(affichage) {}
    Display* affichage_ = nullptr;
};

// Collects the errors of one connection from its creation: `verifier()`
// waits until the server has handled every request sent so far and gives the
// first error code seen (0: none).
class PiegeErreurs {
public:
    explicit PiegeErreurs(Display* affichage);
    ~PiegeErreurs();
    PiegeErreurs(const PiegeErreurs&) = delete;
    PiegeErreurs& operator=(const PiegeErreurs&) = delete;

    int verifier();

private:
    Display* affichage_;
};

// The text of an X error code, e.g. "BadAccess (attempt to access private resource denied)".
std::string texte_erreur(Display* affichage, int code);

// Puts the process's X error handler in place, over the one the toolkit
// installed when it opened its display (the desktop runtime calls it once GTK
// is up; opening a connection here calls it too). Errors of our connections
// are recorded as above. Those of the toolkit's go on to its own handler,
// which ends the process on any it did not ask to catch, except one that says
// a window destroyed by another client was gone when a question about it
// arrived: a line on the error stream, and the question fails to its caller.
void installer_gestionnaire();

// A window property of 32-bit items (WINDOW, CARDINAL, ATOM), or empty.
std::vector<unsigned long> propriete_32(Display* affichage, Window fenetre, Atom propriete, Atom type);

}  // namespace ivorel::plateforme::x11
