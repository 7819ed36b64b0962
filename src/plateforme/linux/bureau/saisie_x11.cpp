// Typing with the XTest extension. A character that the keyboard layout has
// on a key (first or second level of the first group) is typed with that key,
// Shift added for the second level. Any other character is typed through a
// spare keycode (one without any keysym) bound to the character's keysym on
// both levels, so that Shift cannot change it. Bindings stay in place for the
// life of the process: each change of the keyboard mapping is broadcast to
// every client of the display (the window manager spends tens of
// milliseconds on each), so a character bound once costs nothing the next
// time.
//
// A client translates a key event into a character with the mapping it holds
// when it handles the event, and it may take a change of mapping in as soon
// as it reads it, before it has handled the keys sent earlier: rebinding a
// keycode that was just typed could turn those keys into the new character.
// So before a change, typing waits until the window that receives the keys
// has handled every event sent to it so far, and after a change until it
// has handled the change. The window's client says so by answering the
// window manager's ping (_NET_WM_PING), which it handles in turn with its
// other events; a client that does not take pings, or does not answer in
// time, gets a fixed `ATTENTE_REMAPPAGE` instead.
#include "plateforme/linux/bureau/bureau.hpp"
#include "plateforme/saisie.hpp"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "plateforme/linux/bureau/x11.hpp"

namespace ivorel::plateforme {

namespace {

constexpr std::chrono::milliseconds ATTENTE_REMAPPAGE{30};
// How long a client that takes pings has to answer one before the typing
// falls back to the fixed wait for the rest of the text.
constexpr std::chrono::milliseconds LIMITE_PING{5000};

// The code points of a UTF-8 text, or nothing when it is not valid UTF-8.
std::optional<std::vector<char32_t>> points_de_code(std::string_view texte) {
    if (!g_utf8_validate_len(texte.data(), texte.size(), nullptr)) return std::nullopt;
    std::vector<char32_t> points;
    for (const char* p = texte.data(); p < texte.data() + texte.size(); p = g_utf8_next_char(p))
        points.push_back(g_utf8_get_char(p));
    return points;
}

// The keysym that stands for a character: Latin-1 keysyms equal their code
// point, the others are the Unicode keysyms.
KeySym keysym_du_caractere(char32_t point) {
    if ((point >= 0x20 && point <= 0x7e) || (point >= 0xa0 && point <= 0xff)) return point;
    return 0x01000000 | point;
}

// Keysyms whose character depends on a state the typing does not control:
// keypad keys (Num Lock) and dead or group keys.
bool keysym_a_eviter(KeySym ks) {
    return (ks >= XK_KP_Space && ks <= XK_KP_9) || (ks >= 0xfe00 && ks <= 0xfeff);
}

struct Touche {
    KeyCode code;
    bool maj;  // second level: Shift held
};

// A spare keycode and the keysym this process bound to it (NoSymbol: free).
struct CaseLibre {
    KeyCode code;
    KeySym liee = NoSymbol;
    std::uint64_t usage = 0;
};

// What to send for one character.
struct Frappe {
    std::optional<Touche> touche;  // a key of the layout
    KeySym a_lier = NoSymbol;      // else: this keysym on a spare keycode
};

// A run of keys typed with one set of bindings: where it ends (the key after
// its last) and the keysyms it needs bound on spare keycodes.
struct Serie {
    std::size_t fin;
    std::vector<KeySym> requises;
};

// Caps Lock is on in `etat`.
bool majuscules_verrouillees(const XkbStateRec& etat) { return (etat.locked_mods & LockMask) != 0; }

class SaisieX11 final : public Saisie {
public:
    ~SaisieX11() override;
    Resultat<void> saisir(std::string_view texte, std::chrono::milliseconds pause) override;
    std::uint64_t remappages() const override { return remappages_.load(); }

private:
    Resultat<void> preparer();
    void lire_clavier();
    std::optional<Window> fenetre_a_pinguer();
    bool attendre_ping(Window fenetre);
    void synchroniser();
    void lier(CaseLibre& c, KeySym ks);
    void relacher_modificateurs();
    void neutraliser_modificateurs(const XkbStateRec& etat);
    void retablir_verrouillage(const XkbStateRec& etat);
    Resultat<std::vector<Frappe>> frappes_du_texte(const std::vector<char32_t>& points, unsigned char groupe) const;
    Serie serie_depuis(const std::vector<Frappe>& frappes, std::size_t debut) const;
    CaseLibre& case_a_reprendre(const std::vector<KeySym>& requises);
    std::map<KeySym, KeyCode> lier_cases(const std::vector<KeySym>& requises, bool& touches_envoyees);
    Resultat<void> envoyer(const std::vector<Frappe>& frappes, std::chrono::milliseconds pause);
    void frapper(const Touche& t);

    std::mutex mutex_;
    std::optional<x11::Connexion> connexion_;
    Display* d_ = nullptr;
    std::vector<CaseLibre> cases_;
    std::map<char32_t, Touche> disposition_;
    std::optional<KeyCode> maj_;
    std::optional<KeyCode> entree_, tabulation_;
    std::uint64_t horloge_ = 0;
    std::atomic<std::uint64_t> remappages_{0};
    // The window that receives the current text's keys, when its client
    // answers pings; none once one went unanswered.
    std::optional<Window> cible_;
    long dernier_ping_ = 0;
};

SaisieX11::~SaisieX11() {
    std::lock_guard verrou(mutex_);
    if (d_ == nullptr) return;
    bool attendu = false;
    for (auto& c : cases_) {
        if (c.liee == NoSymbol) continue;
        if (!attendu) {
            // The last characters typed must be translated with their binding.
            std::this_thread::sleep_for(ATTENTE_REMAPPAGE);
            attendu = true;
        }
        lier(c, NoSymbol);
    }
    XSync(d_, False);
}

Resultat<void> SaisieX11::preparer() {
    if (d_ != nullptr) return reussi();
    auto connexion = x11::Connexion::ouvrir();
    if (!connexion) return echec(connexion.erreur());
    int evenement, erreur, majeure, mineure;
    if (!XTestQueryExtension(connexion->affichage(), &evenement, &erreur, &majeure, &mineure))
        return echec("l'extension XTEST du serveur X est absente");
    connexion_.emplace(std::move(*connexion));
    d_ = connexion_->affichage();
    // Clients answer a ping to the root window, for the clients that watch
    // its children.
    XSelectInput(d_, connexion_->racine(), SubstructureNotifyMask);
    return reussi();
}

// The top-level window of the focus, when its client takes pings: the first
// window from the focus up that lists _NET_WM_PING among its protocols.
std::optional<Window> SaisieX11::fenetre_a_pinguer() {
    Window focus = None;
    int retour = 0;
    XGetInputFocus(d_, &focus, &retour);
    const Atom ping = connexion_->atome("_NET_WM_PING");
    x11::PiegeErreurs piege(d_);  // the focus may vanish meanwhile
    for (Window w = focus; w != None && w != PointerRoot && w != connexion_->racine();) {
        Atom* protocoles = nullptr;
        int nombre = 0;
        if (XGetWMProtocols(d_, w, &protocoles, &nombre) != 0) {
            const bool prend = std::find(protocoles, protocoles + nombre, ping) != protocoles + nombre;
            XFree(protocoles);
            if (prend) return w;
        }
        Window racine = None, parent = None, *enfants = nullptr;
        unsigned int n = 0;
        if (XQueryTree(d_, w, &racine, &parent, &enfants, &n) == 0) break;
        if (enfants != nullptr) XFree(enfants);
        w = parent;
    }
    return std::nullopt;
}

// Pings `fenetre` and waits for its answer: true once its client has handled
// every event sent to it before the ping.
bool SaisieX11::attendre_ping(Window fenetre) {
    const Atom protocoles = connexion_->atome("WM_PROTOCOLS"), ping = connexion_->atome("_NET_WM_PING");
    const long jeton = ++dernier_ping_;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = fenetre;
    e.xclient.message_type = protocoles;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(ping);
    e.xclient.data.l[1] = jeton;
    e.xclient.data.l[2] = static_cast<long>(fenetre);
    {
        x11::PiegeErreurs piege(d_);
        XSendEvent(d_, fenetre, False, NoEventMask, &e);
        if (piege.verifier() != 0) return false;
    }
    const auto echeance = std::chrono::steady_clock::now() + LIMITE_PING;
    for (;;) {
        while (XPending(d_) > 0) {
            XEvent r;
            XNextEvent(d_, &r);
            if (r.type == ClientMessage && r.xclient.message_type == protocoles &&
                static_cast<Atom>(r.xclient.data.l[0]) == ping && r.xclient.data.l[1] == jeton)
                return true;
        }
        const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(echeance - std::chrono::steady_clock::now());
        if (reste.count() <= 0) return false;
        pollfd p{ConnectionNumber(d_), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(reste.count()));
    }
}

// Waits until the receiving window has handled what was sent so far.
void SaisieX11::synchroniser() {
    XSync(d_, False);
    if (cible_ && attendre_ping(*cible_)) return;
    cible_.reset();
    std::this_thread::sleep_for(ATTENTE_REMAPPAGE);
}

// Reads the keyboard mapping afresh: another client may have changed it, or
// taken one of our spare keycodes, since the last text.
void SaisieX11::lire_clavier() {
    // The mapping notifications that every change sends us pile up otherwise.
    while (XPending(d_) > 0) {
        XEvent e;
        XNextEvent(d_, &e);
    }
    int min_code, max_code, par_code;
    XDisplayKeycodes(d_, &min_code, &max_code);
    KeySym* table = XGetKeyboardMapping(d_, static_cast<KeyCode>(min_code), max_code - min_code + 1, &par_code);
    if (table == nullptr) return;

    std::map<KeyCode, CaseLibre*> nos_cases;
    for (auto& c : cases_) nos_cases[c.code] = &c;
    std::vector<KeyCode> perdues;
    disposition_.clear();
    maj_.reset();
    entree_.reset();
    tabulation_.reset();
    for (int code = min_code; code <= max_code; code++) {
        KeySym* ligne = table + (code - min_code) * par_code;
        auto kc = static_cast<KeyCode>(code);
        bool vide = std::all_of(ligne, ligne + par_code, [](KeySym ks) { return ks == NoSymbol; });
        auto notre = nos_cases.find(kc);
        if (notre != nos_cases.end()) {
            CaseLibre& c = *notre->second;
            bool encore_a_nous = c.liee != NoSymbol && !vide &&
                                 std::all_of(ligne, ligne + par_code,
                                             [&](KeySym ks) { return ks == NoSymbol || ks == c.liee; });
            if (vide) c.liee = NoSymbol;
            else if (!encore_a_nous) perdues.push_back(kc);
            continue;
        }
        if (vide) {
            cases_.push_back({kc});
            continue;
        }
        for (int niveau = 0; niveau < 2 && niveau < par_code; niveau++) {
            KeySym ks = ligne[niveau];
            if (ks == NoSymbol) continue;
            if (ks == XK_Shift_L && !maj_) maj_ = kc;
            if (ks == XK_Return && niveau == 0 && !entree_) entree_ = kc;
            if (ks == XK_Tab && niveau == 0 && !tabulation_) tabulation_ = kc;
            if (keysym_a_eviter(ks)) continue;
            char32_t point = gdk_keyval_to_unicode(static_cast<guint>(ks));
            if (point == 0 || disposition_.count(point)) continue;
            disposition_[point] = {kc, niveau == 1};
        }
    }
    XFree(table);
    std::erase_if(cases_, [&](const CaseLibre& c) {
        return std::find(perdues.begin(), perdues.end(), c.code) != perdues.end();
    });
    if (!maj_) {
        // Without a Shift key, second-level characters go through spare keycodes.
        std::erase_if(disposition_, [](const auto& e) { return e.second.maj; });
    }
}

void SaisieX11::lier(CaseLibre& c, KeySym ks) {
    KeySym deux[2] = {ks, ks};
    XChangeKeyboardMapping(d_, c.code, 2, deux, 1);
    c.liee = ks;
    remappages_++;
}

// Modifier keys still down (Ctrl and Alt of the shortcut just released, for
// instance) would turn the characters into shortcuts of the target
// application: release them.
void SaisieX11::relacher_modificateurs() {
    char touches[32];
    XQueryKeymap(d_, touches);
    XModifierKeymap* modificateurs = XGetModifierMapping(d_);
    if (modificateurs == nullptr) return;
    for (int m = 0; m < 8; m++) {
        if (m == LockMapIndex) continue;
        for (int k = 0; k < modificateurs->max_keypermod; k++) {
            KeyCode kc = modificateurs->modifiermap[m * modificateurs->max_keypermod + k];
            if (kc != 0 && (touches[kc / 8] & (1 << (kc % 8)))) XTestFakeKeyEvent(d_, kc, False, CurrentTime);
        }
    }
    XFreeModifiermap(modificateurs);
}

void SaisieX11::frapper(const Touche& t) {
    if (t.maj) XTestFakeKeyEvent(d_, *maj_, True, CurrentTime);
    XTestFakeKeyEvent(d_, t.code, True, CurrentTime);
    XTestFakeKeyEvent(d_, t.code, False, CurrentTime);
    if (t.maj) XTestFakeKeyEvent(d_, *maj_, False, CurrentTime);
}

// Puts the keyboard in the state that typing assumes: no modifier held, and
// Caps Lock off, since it would capitalise the letters of the layout's keys
// and even the keysyms bound on spare keycodes.
void SaisieX11::neutraliser_modificateurs(const XkbStateRec& etat) {
    relacher_modificateurs();
    if (majuscules_verrouillees(etat)) XkbLockModifiers(d_, XkbUseCoreKbd, LockMask, 0);
}

// Turns Caps Lock back on when it was on before the typing.
void SaisieX11::retablir_verrouillage(const XkbStateRec& etat) {
    if (majuscules_verrouillees(etat)) XkbLockModifiers(d_, XkbUseCoreKbd, LockMask, LockMask);
}

// What to send for each character: Enter for a line break, Tab, a key of the
// layout, or else the character's keysym on a spare keycode; other control
// characters are not text and send nothing. Fails when a line break or a tab
// has no key to send.
Resultat<std::vector<Frappe>> SaisieX11::frappes_du_texte(const std::vector<char32_t>& points,
                                                          unsigned char groupe) const {
    // With another group of the layout active, the layout's keys would give
    // that group's characters: everything then goes through spare keycodes,
    // whose single group applies in every group.
    const bool disposition_utilisable = groupe == 0;
    std::vector<Frappe> frappes;
    for (std::size_t n = 0; n < points.size(); n++) {
        const char32_t p = points[n];
        Frappe f;
        if (p == U'\n' || p == U'\r') {
            // A CR LF pair is one Enter, as is a CR or a LF alone.
            if (p == U'\r' && n + 1 < points.size() && points[n + 1] == U'\n') continue;
            if (!entree_) return echec("Saisie impossible : le clavier n'a pas de touche Entrée.");
            f.touche = Touche{*entree_, false};
        } else if (p == U'\t') {
            if (!tabulation_) return echec("Saisie impossible : le clavier n'a pas de touche Tab.");
            f.touche = Touche{*tabulation_, false};
        } else if (p < 0x20 || (p >= 0x7f && p < 0xa0)) {
            continue;
        } else if (auto it = disposition_.find(p); disposition_utilisable && it != disposition_.end()) {
            f.touche = it->second;
        } else {
            f.a_lier = keysym_du_caractere(p);
        }
        frappes.push_back(f);
    }
    return frappes;
}

// The longest run from `debut` whose characters fit in the spare keycodes at
// once; it ends at `debut` when the first character needs a keycode and there
// is none.
Serie SaisieX11::serie_depuis(const std::vector<Frappe>& frappes, std::size_t debut) const {
    Serie serie{debut, {}};
    for (; serie.fin < frappes.size(); serie.fin++) {
        KeySym ks = frappes[serie.fin].a_lier;
        if (ks == NoSymbol || std::find(serie.requises.begin(), serie.requises.end(), ks) != serie.requises.end())
            continue;
        if (serie.requises.size() == cases_.size()) break;
        serie.requises.push_back(ks);
    }
    return serie;
}

// The least recently used spare keycode whose binding the run does not need.
CaseLibre& SaisieX11::case_a_reprendre(const std::vector<KeySym>& requises) {
    CaseLibre* choisie = nullptr;
    for (auto& c : cases_) {
        if (c.liee != NoSymbol && std::find(requises.begin(), requises.end(), c.liee) != requises.end()) continue;
        if (choisie == nullptr || c.usage < choisie->usage) choisie = &c;
    }
    return *choisie;
}

// The spare keycodes that carry the run's keysyms, binding those not bound
// yet. A binding that replaces another first waits until the keys sent since
// the last wait (`touches_envoyees`) have been handled; after any change, the
// typing waits until the receiving window has taken it in.
std::map<KeySym, KeyCode> SaisieX11::lier_cases(const std::vector<KeySym>& requises, bool& touches_envoyees) {
    std::map<KeySym, KeyCode> codes;
    bool remappe = false;
    for (KeySym ks : requises) {
        auto deja = std::find_if(cases_.begin(), cases_.end(), [&](const CaseLibre& c) { return c.liee == ks; });
        if (deja == cases_.end()) {
            CaseLibre& choisie = case_a_reprendre(requises);
            if (touches_envoyees && choisie.liee != NoSymbol) {
                synchroniser();
                touches_envoyees = false;
            }
            lier(choisie, ks);
            remappe = true;
            deja = cases_.begin() + (&choisie - cases_.data());
        }
        deja->usage = ++horloge_;
        codes[ks] = deja->code;
    }
    if (remappe) {
        synchroniser();
        touches_envoyees = false;
    }
    return codes;
}

// Types the keys run by run, each with the bindings it needs, waiting
// `pause` after each key; fails when a character finds no spare keycode.
Resultat<void> SaisieX11::envoyer(const std::vector<Frappe>& frappes, std::chrono::milliseconds pause) {
    bool touches_envoyees = false;  // since the last wait
    std::size_t i = 0;
    while (i < frappes.size()) {
        const Serie serie = serie_depuis(frappes, i);
        if (serie.fin == i)
            return echec("Saisie impossible : le clavier n'a aucune touche libre pour ce caractère.");
        std::map<KeySym, KeyCode> codes = lier_cases(serie.requises, touches_envoyees);
        for (std::size_t k = i; k < serie.fin; k++) {
            const Frappe& f = frappes[k];
            frapper(f.touche ? *f.touche : Touche{codes[f.a_lier], false});
            touches_envoyees = true;
            if (pause.count() > 0) {
                XFlush(d_);
                std::this_thread::sleep_for(pause);
            }
        }
        i = serie.fin;
    }
    return reussi();
}

Resultat<void> SaisieX11::saisir(std::string_view texte, std::chrono::milliseconds pause) {
    auto points = points_de_code(texte);
    if (!points) return echec("Saisie impossible : le texte n'est pas de l'UTF-8 valide.");
    if (points->empty()) return reussi();

    std::lock_guard verrou(mutex_);
    auto pret = preparer();
    if (!pret) return echec("Saisie impossible : " + pret.erreur() + ".");
    lire_clavier();
    XkbStateRec etat{};
    XkbGetState(d_, XkbUseCoreKbd, &etat);
    auto frappes = frappes_du_texte(*points, etat.group);
    if (!frappes) return echec(frappes.erreur());

    neutraliser_modificateurs(etat);
    XSync(d_, False);
    cible_ = fenetre_a_pinguer();
    Resultat<void> resultat = envoyer(*frappes, pause);
    retablir_verrouillage(etat);
    XSync(d_, False);
    return resultat;
}

}  // namespace

Saisie& saisie_systeme() {
    static SaisieX11 saisie;
    return saisie;
}

}  // namespace ivorel::plateforme
