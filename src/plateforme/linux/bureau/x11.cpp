#include "plateforme/linux/bureau/x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xproto.h>

#include <cstdio>

#include <map>
#include <mutex>

namespace ivorel::plateforme::x11 {

namespace {

// Our connections, each with the first error seen since its trap was set
// (0: none yet). Errors of the other connections of the process (the
// toolkit's) go to the handler that was installed before ours.
struct Registre {
    std::mutex mutex;
    std::map<Display*, int> erreurs;
    XErrorHandler precedent = nullptr;
};

// Never destroyed: connections kept in static objects close after the
// other statics are gone.
Registre& registre() {
    static auto* r = new Registre;
    return *r;
}

thread_local bool dans_gestionnaire = false;

// Whether `erreur` only says that a window another client destroyed was gone
// when a question about it reached the server: the requests below each have
// an answer, and a failed one tells its caller itself (a status of 0, a code
// that is not Success), whatever the handler does. Between finding a window
// (under the pointer, in a tray) and asking about it, its owner may destroy
// it: the toolkit asks such questions without catching that error, and its
// handler would end the process.
bool fenetre_disparue(const XErrorEvent& erreur) {
    if (erreur.error_code != BadWindow) return false;
    switch (erreur.request_code) {
    case X_GetWindowAttributes:
    case X_GetGeometry:
    case X_QueryTree:
    case X_GetProperty:
    case X_QueryPointer:
    case X_TranslateCoords:
        return true;
    default:
        return false;
    }
}

int gestionnaire(Display* affichage, XErrorEvent* erreur) {
    XErrorHandler precedent;
    {
        std::lock_guard verrou(registre().mutex);
        auto it = registre().erreurs.find(affichage);
        if (it != registre().erreurs.end()) {
            if (it->second == 0) it->second = erreur->error_code;
            return 0;
        }
        precedent = registre().precedent;
    }
    // While the toolkit catches errors itself, its own handler is the
    // installed one (it puts this one back after); should one of its caught
    // questions come here all the same (another thread put this handler back
    // meanwhile), its caller still sees the failure.
    if (fenetre_disparue(*erreur)) {
        std::fprintf(stderr, "affichage : fenêtre 0x%lx disparue avant la requête X %d, qui est ignorée\n",
                     erreur->resourceid, erreur->request_code);
        return 0;
    }
    // Another library's handler may itself hand errors back to the handler it
    // found installed, which can be this one: never loop.
    if (precedent == nullptr || dans_gestionnaire) return 0;
    dans_gestionnaire = true;
    int r = precedent(affichage, erreur);
    dans_gestionnaire = false;
    return r;
}

}  // namespace

void installer_gestionnaire() {
    XErrorHandler avant = XSetErrorHandler(gestionnaire);
    if (avant != gestionnaire) {
        std::lock_guard verrou(registre().mutex);
        registre().precedent = avant;
    }
}

Resultat<Connexion> Connexion::ouvrir() {
    Display* affichage = XOpenDisplay(nullptr);
    if (affichage == nullptr) {
        const char* nom = XDisplayName(nullptr);
        return echec(std::string("l'affichage X11 « ") + (nom ? nom : "") + " » est inaccessible");
    }
    {
        std::lock_guard verrou(registre().mutex);
        registre().erreurs[affichage] = 0;
    }
    installer_gestionnaire();
    return Connexion(affichage);
}

Connexion::Connexion(Connexion&& autre) noexcept : affichage_(autre.affichage_) { autre.affichage_ = nullptr; }

Connexion& Connexion::operator=(Connexion&& autre) noexcept {
    if (this != &autre) {
        this->~Connexion();
        affichage_ = autre.affichage_;
        autre.affichage_ = nullptr;
    }
    return *this;
}

Connexion::~Connexion() {
    if (affichage_ == nullptr) return;
    XCloseDisplay(affichage_);
    std::lock_guard verrou(registre().mutex);
    registre().erreurs.erase(affichage_);
}

PiegeErreurs::PiegeErreurs(Display* affichage) : affichage_(affichage) {
    installer_gestionnaire();
    XSync(affichage_, False);
    std::lock_guard verrou(registre().mutex);
    registre().erreurs[affichage_] = 0;
}

PiegeErreurs::~PiegeErreurs() {
    std::lock_guard verrou(registre().mutex);
    auto it = registre().erreurs.find(affichage_);
    if (it != registre().erreurs.end()) it->second = 0;
}

int PiegeErreurs::verifier() {
    XSync(affichage_, False);
    std::lock_guard verrou(registre().mutex);
    auto it = registre().erreurs.find(affichage_);
    return it == registre().erreurs.end() ? 0 : it->second;
}

std::string texte_erreur(Display* affichage, int code) {
    char texte[256] = {};
    XGetErrorText(affichage, code, texte, sizeof texte);
    return texte;
}

std::vector<unsigned long> propriete_32(Display* affichage, Window fenetre, Atom propriete, Atom type) {
    Atom type_lu = None;
    int format = 0;
    unsigned long nombre = 0, reste = 0;
    unsigned char* donnees = nullptr;
    std::vector<unsigned long> valeurs;
    if (XGetWindowProperty(affichage, fenetre, propriete, 0, 1 << 16, False, type, &type_lu, &format, &nombre,
                           &reste, &donnees) == Success &&
        donnees != nullptr && type_lu == type && format == 32) {
        // Xlib hands 32-bit items as longs.
        auto* items = reinterpret_cast<unsigned long*>(donnees);
        valeurs.assign(items, items + nombre);
    }
    if (donnees != nullptr) XFree(donnees);
    return valeurs;
}

}  // namespace ivorel::plateforme::x11
