// The framework's global-shortcut plugin: a key combination held anywhere on
// the desktop, reported when it is pressed and when it is released.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cadre/application.hpp"
#include "base/resultat.hpp"

namespace ivorel::cadre {

// The keys a shortcut can end with.
enum class Touche : std::uint8_t {
    // A to Z, 0 to 9 of the main block, F1 to F24, keypad 0 to 9: see the
    // helpers below for the members of these runs.
    A = 0, Z = 25,
    Chiffre0 = 26, Chiffre9 = 35,
    F1 = 36, F24 = 59,
    Pave0 = 60, Pave9 = 69,
    AccentGrave, Apostrophe, Virgule, Moins, Point, Barre, PointVirgule, Egal, CrochetOuvrant, CrochetFermant,
    BarreInverse,
    Haut, Bas, Gauche, Droite,
    Espace, Entree, Tabulation, RetourArriere, Echap, Inser, Suppr, Debut, Fin, PagePrecedente, PageSuivante,
    VerrMaj, VerrNum, ArretDefil, ImprEcran, Pause,
    PavePlus, PaveMoins, PaveFois, PaveDivise, PaveDecimal, PaveEntree, PaveEgal,
    VolumePlus, VolumeMoins, VolumeMuet,
    MediaLecture, MediaPause, MediaLecturePause, MediaArret, MediaSuivant, MediaPrecedent,
};

constexpr Touche lettre(char c) { return static_cast<Touche>(static_cast<int>(Touche::A) + (c - 'A')); }
constexpr Touche chiffre(int n) { return static_cast<Touche>(static_cast<int>(Touche::Chiffre0) + n); }
constexpr Touche fonction(int n) { return static_cast<Touche>(static_cast<int>(Touche::F1) + n - 1); }
constexpr Touche pave(int n) { return static_cast<Touche>(static_cast<int>(Touche::Pave0) + n); }

// Modifier bits of a shortcut.
inline constexpr std::uint8_t MODIF_ALT = 1;
inline constexpr std::uint8_t MODIF_CONTROLE = 2;
inline constexpr std::uint8_t MODIF_MAJ = 4;
inline constexpr std::uint8_t MODIF_SUPER = 8;  // the logo key

struct Raccourci {
    std::uint8_t modificateurs = 0;
    Touche touche = Touche::Espace;
    bool operator==(const Raccourci&) const = default;
};

// Parses a shortcut text: modifier names, then one key name, joined by "+";
// each name trimmed and compared without regard to ASCII case. Modifiers:
// Control (CTRL, CONTROL, COMMANDORCONTROL, COMMANDORCTRL, CMDORCTRL,
// CMDORCONTROL), Alt (ALT, OPTION), Shift (SHIFT), Super (SUPER, CMD,
// COMMAND). A repeated modifier is accepted; an empty name, a second key, a
// name after the key, no key or an unknown name is refused.
Resultat<Raccourci> analyser_raccourci(std::string_view texte);

// "Control+Alt+Space": the shortcut in its canonical names.
std::string decrire_raccourci(const Raccourci& raccourci);

enum class EtatRaccourci { Appuye, Relache };

using GestionnaireRaccourci = std::function<void(Application&, const Raccourci&, EtatRaccourci)>;

// The plugin's service. A registered shortcut's handler is called once when
// the combination is pressed, on the event-loop thread (holding it down
// repeats nothing), and once when its key is released, from a thread of the
// plugin's own: releasing a modifier first does not count. A release always
// follows its press's handler. Handlers run with no lock of the plugin held,
// so a handler may wait for the event loop while the loop registers or
// unregisters shortcuts.
class RaccourcisGlobaux {
public:
    virtual ~RaccourcisGlobaux() = default;
    // Fails with a text when the system refuses the combination (another
    // program holds it, or the keyboard lacks the key).
    virtual Resultat<void> enregistrer(const Raccourci& raccourci, GestionnaireRaccourci gestionnaire) = 0;
    // Unregisters every shortcut registered through the plugin.
    virtual Resultat<void> desenregistrer_tout() = 0;
    // The shortcuts registered through the plugin, in registration order.
    virtual std::vector<Raccourci> enregistres() = 0;
};

// The system's shortcut service for `application` (whose event loop receives
// the presses); fails when the desktop cannot be reached.
Resultat<std::unique_ptr<RaccourcisGlobaux>> creer_raccourcis_globaux(Application& application);

}  // namespace ivorel::cadre
