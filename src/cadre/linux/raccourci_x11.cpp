// Global shortcuts on X11: a passive grab of the key with its modifiers on
// the root window, once for every combination of the lock modifiers (Caps
// Lock, Num Lock, Scroll Lock), which would otherwise keep the grab from
// matching. A grab that another client holds fails with BadAccess.
//
// Two threads of the plugin's own, each with its own connection:
// - the event thread owns the grabs and reads the key events. A press is
//   handed to the event loop; while the key stays down (auto-repeat), further
//   presses are dropped. Registrations are carried out on this thread.
// - the release thread takes each delivered press, waits for its handler to
//   have run, then checks every 50 ms whether the key (not its modifiers) is
//   still down, and calls the handler for the release itself.
// Neither calls a handler with a lock held, and the event thread never waits
// for anything but the display: a release handler may wait for the event
// loop while the loop registers a shortcut.
#include "cadre/raccourci.hpp"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "cadre/attente_unique.hpp"
#include "plateforme/erreur_systeme.hpp"
#include "plateforme/linux/bureau/x11.hpp"

namespace ivorel::cadre {

namespace {

namespace x11 = plateforme::x11;

constexpr std::chrono::milliseconds INTERVALLE_RELACHEMENT{50};

KeySym keysym_de(Touche t) {
    auto n = static_cast<int>(t);
    if (t >= Touche::A && t <= Touche::Z) return XK_a + (n - static_cast<int>(Touche::A));
    if (t >= Touche::Chiffre0 && t <= Touche::Chiffre9) return XK_0 + (n - static_cast<int>(Touche::Chiffre0));
    if (t >= Touche::F1 && t <= Touche::F24) return XK_F1 + (n - static_cast<int>(Touche::F1));
    if (t >= Touche::Pave0 && t <= Touche::Pave9) return XK_KP_0 + (n - static_cast<int>(Touche::Pave0));
    switch (t) {
        case Touche::AccentGrave: return XK_grave;
        case Touche::Apostrophe: return XK_apostrophe;
        case Touche::Virgule: return XK_comma;
        case Touche::Moins: return XK_minus;
        case Touche::Point: return XK_period;
        case Touche::Barre: return XK_slash;
        case Touche::PointVirgule: return XK_semicolon;
        case Touche::Egal: return XK_equal;
        case Touche::CrochetOuvrant: return XK_bracketleft;
        case Touche::CrochetFermant: return XK_bracketright;
        case Touche::BarreInverse: return XK_backslash;
        case Touche::Haut: return XK_Up;
        case Touche::Bas: return XK_Down;
        case Touche::Gauche: return XK_Left;
        case Touche::Droite: return XK_Right;
        case Touche::Espace: return XK_space;
        case Touche::Entree: return XK_Return;
        case Touche::Tabulation: return XK_Tab;
        case Touche::RetourArriere: return XK_BackSpace;
        case Touche::Echap: return XK_Escape;
        case Touche::Inser: return XK_Insert;
        case Touche::Suppr: return XK_Delete;
        case Touche::Debut: return XK_Home;
        case Touche::Fin: return XK_End;
        case Touche::PagePrecedente: return XK_Prior;
        case Touche::PageSuivante: return XK_Next;
        case Touche::VerrMaj: return XK_Caps_Lock;
        case Touche::VerrNum: return XK_Num_Lock;
        case Touche::ArretDefil: return XK_Scroll_Lock;
        case Touche::ImprEcran: return XK_Print;
        case Touche::Pause: return XK_Pause;
        case Touche::PavePlus: return XK_KP_Add;
        case Touche::PaveMoins: return XK_KP_Subtract;
        case Touche::PaveFois: return XK_KP_Multiply;
        case Touche::PaveDivise: return XK_KP_Divide;
        case Touche::PaveDecimal: return XK_KP_Decimal;
        case Touche::PaveEntree: return XK_KP_Enter;
        case Touche::PaveEgal: return XK_KP_Equal;
        case Touche::VolumePlus: return XF86XK_AudioRaiseVolume;
        case Touche::VolumeMoins: return XF86XK_AudioLowerVolume;
        case Touche::VolumeMuet: return XF86XK_AudioMute;
        // X11 has one play key, which media players treat as play/pause.
        case Touche::MediaLecture: return XF86XK_AudioPlay;
        case Touche::MediaLecturePause: return XF86XK_AudioPlay;
        case Touche::MediaPause: return XF86XK_AudioPause;
        case Touche::MediaArret: return XF86XK_AudioStop;
        case Touche::MediaSuivant: return XF86XK_AudioNext;
        case Touche::MediaPrecedent: return XF86XK_AudioPrev;
        default: return NoSymbol;
    }
}

// The modifier bit that carries `ks` (0 when no modifier does).
unsigned masque_de(Display* d, KeySym ks) {
    KeyCode code = XKeysymToKeycode(d, ks);
    if (code == 0) return 0;
    XModifierKeymap* table = XGetModifierMapping(d);
    unsigned masque = 0;
    for (int m = 0; m < 8 && masque == 0; m++)
        for (int k = 0; k < table->max_keypermod; k++)
            if (table->modifiermap[m * table->max_keypermod + k] == code) masque = 1u << m;
    XFreeModifiermap(table);
    return masque;
}

class RaccourcisX11 final : public RaccourcisGlobaux {
public:
    RaccourcisX11(Application& app, x11::Connexion evenements, x11::Connexion clavier, int reveil[2]);
    ~RaccourcisX11() override;
    Resultat<void> enregistrer(const Raccourci& raccourci, GestionnaireRaccourci gestionnaire) override;
    Resultat<void> desenregistrer_tout() override;
    std::vector<Raccourci> enregistres() override;

private:
    struct Enregistre {
        std::uint64_t id;
        Raccourci raccourci;
        GestionnaireRaccourci gestionnaire;
        KeyCode code;
        unsigned masque;
        bool baissee = false;     // down, by the key events
        bool en_cours = false;    // a press was delivered, its release is not done
        bool en_attente = false;  // pressed again meanwhile: deliver once the release is done
        std::shared_ptr<std::atomic<std::uint64_t>> relachements = std::make_shared<std::atomic<std::uint64_t>>(0);
    };
    // A delivered press whose release the release thread waits for.
    struct Surveillance {
        std::uint64_t id;
        Raccourci raccourci;
        GestionnaireRaccourci gestionnaire;
        KeyCode code;
        Attente<> appui;  // given once the press handler has run
        std::shared_ptr<std::atomic<std::uint64_t>> relachements;
        std::uint64_t relachements_avant;
    };

    Resultat<void> sur_fil_evenements(std::function<Resultat<void>()> travail);
    void poster(std::function<void()> travail);
    void boucle_evenements();
    void traiter(XEvent& e);
    void livrer_appui(Enregistre& r);
    void relachement_fini(std::uint64_t id);
    void boucle_relachements();
    bool touche_enfoncee(KeyCode code);
    std::vector<unsigned> variantes_verrous() const;
    void lacher(const Enregistre& r);

    Application& app_;
    x11::Connexion evenements_;  // event thread only
    x11::Connexion clavier_;     // release thread only
    int reveil_[2];
    unsigned masque_alt_, masque_super_, masques_verrous_ = 0;
    bool repetition_detectable_ = false;

    std::mutex mutex_;
    std::deque<std::function<void()>> demandes_;
    bool arret_ = false;

    std::vector<Enregistre> enregistres_;  // event thread only
    std::uint64_t prochain_id_ = 1;

    std::mutex mutex_surveillances_;
    std::condition_variable cv_surveillances_;
    std::deque<Surveillance> surveillances_;
    std::atomic<bool> arret_relachements_{false};

    std::thread fil_evenements_, fil_relachements_;
};

RaccourcisX11::RaccourcisX11(Application& app, x11::Connexion evenements, x11::Connexion clavier, int reveil[2])
    : app_(app), evenements_(std::move(evenements)), clavier_(std::move(clavier)), reveil_{reveil[0], reveil[1]} {
    Display* d = evenements_.affichage();
    Bool prise_en_charge = False;
    // Held keys then repeat presses only, without the release that would
    // otherwise come before each.
    XkbSetDetectableAutoRepeat(d, True, &prise_en_charge);
    repetition_detectable_ = prise_en_charge;
    masque_alt_ = masque_de(d, XK_Alt_L);
    if (masque_alt_ == 0) masque_alt_ = Mod1Mask;
    masque_super_ = masque_de(d, XK_Super_L);
    if (masque_super_ == 0) masque_super_ = Mod4Mask;
    masques_verrous_ = LockMask | masque_de(d, XK_Num_Lock) | masque_de(d, XK_Scroll_Lock);
    fil_evenements_ = std::thread([this] { boucle_evenements(); });
    fil_relachements_ = std::thread([this] { boucle_relachements(); });
}

RaccourcisX11::~RaccourcisX11() {
    {
        // Set under the watchers' lock: the release thread tests the flag
        // under it before it sleeps, so the wake-up below cannot fall between.
        std::lock_guard verrou(mutex_surveillances_);
        arret_relachements_ = true;
    }
    cv_surveillances_.notify_all();
    {
        std::lock_guard verrou(mutex_);
        arret_ = true;
    }
    char c = 0;
    (void)!write(reveil_[1], &c, 1);
    fil_evenements_.join();
    fil_relachements_.join();
    close(reveil_[0]);
    close(reveil_[1]);
}

void RaccourcisX11::poster(std::function<void()> travail) {
    {
        std::lock_guard verrou(mutex_);
        if (arret_) return;
        demandes_.push_back(std::move(travail));
    }
    char c = 0;
    (void)!write(reveil_[1], &c, 1);
}

Resultat<void> RaccourcisX11::sur_fil_evenements(std::function<Resultat<void>()> travail) {
    Promesse<Resultat<void>> issue;
    Attente<Resultat<void>> attente = issue.attente();
    {
        std::lock_guard verrou(mutex_);
        if (arret_) return echec("le service des raccourcis est arrêté");
        demandes_.push_back([issue = std::move(issue), travail = std::move(travail)] { issue.donner(travail()); });
    }
    char c = 0;
    (void)!write(reveil_[1], &c, 1);
    // The event thread runs every request it was handed before it ends.
    return attente.valeur();
}

std::vector<unsigned> RaccourcisX11::variantes_verrous() const {
    std::vector<unsigned> bits;
    for (unsigned b = 1; b < 0x100; b <<= 1)
        if (masques_verrous_ & b) bits.push_back(b);
    std::vector<unsigned> variantes;
    for (unsigned sous = 0; sous < (1u << bits.size()); sous++) {
        unsigned v = 0;
        for (std::size_t k = 0; k < bits.size(); k++)
            if (sous & (1u << k)) v |= bits[k];
        variantes.push_back(v);
    }
    return variantes;
}

void RaccourcisX11::lacher(const Enregistre& r) {
    Display* d = evenements_.affichage();
    for (unsigned v : variantes_verrous()) XUngrabKey(d, r.code, r.masque | v, evenements_.racine());
}

Resultat<void> RaccourcisX11::enregistrer(const Raccourci& raccourci, GestionnaireRaccourci gestionnaire) {
    return sur_fil_evenements([this, raccourci, gestionnaire = std::move(gestionnaire)]() -> Resultat<void> {
        Display* d = evenements_.affichage();
        KeySym ks = keysym_de(raccourci.touche);
        KeyCode code = ks == NoSymbol ? 0 : XKeysymToKeycode(d, ks);
        if (code == 0)
            return echec(fmt::format("la touche {} n'existe pas sur ce clavier", decrire_raccourci({0, raccourci.touche})));
        unsigned masque = 0;
        if (raccourci.modificateurs & MODIF_ALT) masque |= masque_alt_;
        if (raccourci.modificateurs & MODIF_CONTROLE) masque |= ControlMask;
        if (raccourci.modificateurs & MODIF_MAJ) masque |= ShiftMask;
        if (raccourci.modificateurs & MODIF_SUPER) masque |= masque_super_;
        for (const auto& r : enregistres_)
            if (r.code == code && r.masque == masque) return echec("ce raccourci est déjà enregistré");
        Enregistre nouveau{prochain_id_++, raccourci, gestionnaire, code, masque};
        x11::PiegeErreurs piege(d);
        for (unsigned v : variantes_verrous())
            XGrabKey(d, code, masque | v, evenements_.racine(), False, GrabModeAsync, GrabModeAsync);
        if (int erreur = piege.verifier(); erreur != 0) {
            lacher(nouveau);
            XSync(d, False);
            if (erreur == BadAccess) return echec("la combinaison est déjà réservée par un autre programme (BadAccess)");
            return echec("le serveur X a refusé la combinaison : " + x11::texte_erreur(d, erreur));
        }
        enregistres_.push_back(std::move(nouveau));
        return reussi();
    });
}

Resultat<void> RaccourcisX11::desenregistrer_tout() {
    return sur_fil_evenements([this]() -> Resultat<void> {
        for (const auto& r : enregistres_) lacher(r);
        enregistres_.clear();
        XSync(evenements_.affichage(), False);
        return reussi();
    });
}

std::vector<Raccourci> RaccourcisX11::enregistres() {
    std::vector<Raccourci> liste;
    (void)sur_fil_evenements([&]() -> Resultat<void> {
        for (const auto& r : enregistres_) liste.push_back(r.raccourci);
        return reussi();
    });
    return liste;
}

void RaccourcisX11::boucle_evenements() {
    Display* d = evenements_.affichage();
    for (;;) {
        std::deque<std::function<void()>> a_faire;
        bool fin;
        {
            std::lock_guard verrou(mutex_);
            a_faire.swap(demandes_);
            fin = arret_;
        }
        for (auto& travail : a_faire) travail();
        if (fin) break;
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            traiter(e);
        }
        pollfd attente[2] = {{ConnectionNumber(d), POLLIN, 0}, {reveil_[0], POLLIN, 0}};
        poll(attente, 2, -1);
        if (attente[1].revents & POLLIN) {
            char vidange[64];
            (void)!read(reveil_[0], vidange, sizeof vidange);
        }
    }
    for (const auto& r : enregistres_) lacher(r);
    enregistres_.clear();
    XSync(d, False);
}

void RaccourcisX11::traiter(XEvent& e) {
    Display* d = evenements_.affichage();
    if (e.type == MappingNotify) {
        XRefreshKeyboardMapping(&e.xmapping);
        return;
    }
    if (e.type == KeyPress) {
        unsigned etat = e.xkey.state & 0xff & ~masques_verrous_;
        for (auto& r : enregistres_) {
            if (r.code != e.xkey.keycode || r.masque != etat) continue;
            if (r.baissee) return;  // auto-repeat
            r.baissee = true;
            if (r.en_cours) r.en_attente = true;
            else livrer_appui(r);
            return;
        }
        return;
    }
    if (e.type == KeyRelease) {
        if (!repetition_detectable_ && XEventsQueued(d, QueuedAfterReading) > 0) {
            // Without detectable auto-repeat, a held key sends release and
            // press pairs with the same time stamp.
            XEvent suivant;
            XPeekEvent(d, &suivant);
            if (suivant.type == KeyPress && suivant.xkey.keycode == e.xkey.keycode && suivant.xkey.time == e.xkey.time) {
                XNextEvent(d, &suivant);
                return;
            }
        }
        // The release of the key counts, whatever modifiers are still down.
        for (auto& r : enregistres_) {
            if (r.code != e.xkey.keycode) continue;
            r.baissee = false;
            r.relachements->fetch_add(1);
        }
    }
}

void RaccourcisX11::livrer_appui(Enregistre& r) {
    r.en_cours = true;
    Promesse<> fait;
    Surveillance s{r.id, r.raccourci, r.gestionnaire, r.code, fait.attente(), r.relachements,
                   r.relachements->load()};
    // Dropped unrun when the event loop has ended, which the release thread
    // then learns.
    app_.executer_sur_boucle([&app = app_, gestionnaire = r.gestionnaire, raccourci = r.raccourci,
                              fait = std::move(fait)] {
        gestionnaire(app, raccourci, EtatRaccourci::Appuye);
        fait.donner();
    });
    {
        std::lock_guard verrou(mutex_surveillances_);
        surveillances_.push_back(std::move(s));
    }
    cv_surveillances_.notify_one();
}

void RaccourcisX11::relachement_fini(std::uint64_t id) {
    for (auto& r : enregistres_) {
        if (r.id != id) continue;
        r.en_cours = false;
        if (r.en_attente) {
            r.en_attente = false;
            livrer_appui(r);
        }
        return;
    }
}

bool RaccourcisX11::touche_enfoncee(KeyCode code) {
    char touches[32];
    XQueryKeymap(clavier_.affichage(), touches);
    return (touches[code / 8] & (1 << (code % 8))) != 0;
}

void RaccourcisX11::boucle_relachements() {
    for (;;) {
        Surveillance s;
        {
            std::unique_lock verrou(mutex_surveillances_);
            cv_surveillances_.wait(verrou, [&] { return arret_relachements_ || !surveillances_.empty(); });
            if (arret_relachements_) return;
            s = std::move(surveillances_.front());
            surveillances_.pop_front();
        }
        // The release follows its press: wait for the press handler, which
        // the event loop may not have run yet.
        IssueAttente appui;
        while ((appui = s.appui.attendre_pendant(INTERVALLE_RELACHEMENT)) == IssueAttente::Expiree)
            if (arret_relachements_) return;
        // Abandoned: the event loop ended without running it.
        const bool appui_livre = appui == IssueAttente::Donnee;
        while (s.relachements->load() == s.relachements_avant && touche_enfoncee(s.code)) {
            if (arret_relachements_) return;
            std::this_thread::sleep_for(INTERVALLE_RELACHEMENT);
        }
        if (appui_livre) s.gestionnaire(app_, s.raccourci, EtatRaccourci::Relache);
        poster([this, id = s.id] { relachement_fini(id); });
    }
}

}  // namespace

Resultat<std::unique_ptr<RaccourcisGlobaux>> creer_raccourcis_globaux(Application& application) {
    auto evenements = x11::Connexion::ouvrir();
    if (!evenements) return echec(evenements.erreur());
    auto clavier = x11::Connexion::ouvrir();
    if (!clavier) return echec(clavier.erreur());
    int reveil[2];
    if (pipe2(reveil, O_CLOEXEC | O_NONBLOCK) != 0)
        return echec("le service des raccourcis n'a pas pu démarrer : " + plateforme::texte_erreur_systeme(errno));
    std::unique_ptr<RaccourcisGlobaux> service =
        std::make_unique<RaccourcisX11>(application, std::move(*evenements), std::move(*clavier), reveil);
    return service;
}

}  // namespace ivorel::cadre
