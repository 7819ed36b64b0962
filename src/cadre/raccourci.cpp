/*
 * Converts shortcuts between text and the `Raccourci` structure. `analyser_raccourci` cuts the
 * text at each "+", looks each name up among the modifiers and then among the keys, and
 * `decrire_raccourci` writes the canonical text back. Both directions share the table of
 * `noms_touches`, whose order decides which synonym is written. The description of a parsed
 * shortcut parses back to an equal one.
 */
#include "cadre/raccourci.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <vector>

#include "base/ascii.hpp"

namespace ivorel::cadre {

namespace {

// One spelling of a key; a key with synonyms has one entry for each.
struct Nom {
    std::string nom;  // upper case
    Touche touche;
};

// Every key name, the canonical one (used by `decrire_raccourci`) first.
const std::vector<Nom>& noms_touches() {
    // Built at the first call, which C++ makes safe between threads, then shared by reference
    // without being changed.
    static const std::vector<Nom> noms = [] {
        std::vector<Nom> n;
        for (char c = 'A'; c <= 'Z'; c++) {
            // The short name goes in before its synonym, so that C is described as "C" and not as
            // "Keyc".
            n.push_back({std::string(1, c), lettre(c)});
            n.push_back({std::string("KEY") + c, lettre(c)});
        }
        for (int i = 0; i <= 9; i++) {
            n.push_back({std::to_string(i), chiffre(i)});
            n.push_back({"DIGIT" + std::to_string(i), chiffre(i)});
        }
        // `fonction` counts from 1, unlike `chiffre` and `pave`: F1 gives 36 and F24 gives 36 + 24
        // - 1 = 59, the end of the run in `Touche`.
        for (int i = 1; i <= 24; i++) n.push_back({"F" + std::to_string(i), fonction(i)});
        for (int i = 0; i <= 9; i++) {
            n.push_back({"NUM" + std::to_string(i), pave(i)});
            n.push_back({"NUMPAD" + std::to_string(i), pave(i)});
        }
        // The first name of each group is the canonical one, so reordering a group changes the
        // text that `decrire_raccourci` produces. Names must be in upper case, since the parser
        // compares upper-cased input with them exactly. A key added to `Touche` needs an entry
        // here to be parsed or described.
        const std::vector<std::pair<std::vector<const char*>, Touche>> autres = {
            {{"`", "BACKQUOTE"}, Touche::AccentGrave},
            {{"'", "QUOTE"}, Touche::Apostrophe},
            {{",", "COMMA"}, Touche::Virgule},
            {{"-", "MINUS"}, Touche::Moins},
            {{".", "PERIOD"}, Touche::Point},
            {{"/", "SLASH"}, Touche::Barre},
            {{";", "SEMICOLON"}, Touche::PointVirgule},
            {{"=", "EQUAL"}, Touche::Egal},
            {{"[", "BRACKETLEFT"}, Touche::CrochetOuvrant},
            {{"]", "BRACKETRIGHT"}, Touche::CrochetFermant},
            {{"\\", "BACKSLASH"}, Touche::BarreInverse},
            {{"UP", "ARROWUP"}, Touche::Haut},
            {{"DOWN", "ARROWDOWN"}, Touche::Bas},
            {{"LEFT", "ARROWLEFT"}, Touche::Gauche},
            {{"RIGHT", "ARROWRIGHT"}, Touche::Droite},
            {{"SPACE"}, Touche::Espace},
            {{"ENTER"}, Touche::Entree},
            {{"TAB"}, Touche::Tabulation},
            {{"BACKSPACE"}, Touche::RetourArriere},
            {{"ESC", "ESCAPE"}, Touche::Echap},
            {{"INSERT"}, Touche::Inser},
            {{"DELETE"}, Touche::Suppr},
            {{"HOME"}, Touche::Debut},
            {{"END"}, Touche::Fin},
            {{"PAGEUP"}, Touche::PagePrecedente},
            {{"PAGEDOWN"}, Touche::PageSuivante},
            {{"CAPSLOCK"}, Touche::VerrMaj},
            {{"NUMLOCK"}, Touche::VerrNum},
            {{"SCROLLLOCK"}, Touche::ArretDefil},
            {{"PRINTSCREEN"}, Touche::ImprEcran},
            {{"PAUSE", "PAUSEBREAK"}, Touche::Pause},
            {{"NUMADD", "NUMPADADD", "NUMPLUS", "NUMPADPLUS"}, Touche::PavePlus},
            {{"NUMSUBTRACT", "NUMPADSUBTRACT"}, Touche::PaveMoins},
            {{"NUMMULTIPLY", "NUMPADMULTIPLY"}, Touche::PaveFois},
            {{"NUMDIVIDE", "NUMPADDIVIDE"}, Touche::PaveDivise},
            {{"NUMDECIMAL", "NUMPADDECIMAL"}, Touche::PaveDecimal},
            {{"NUMENTER", "NUMPADENTER"}, Touche::PaveEntree},
            {{"NUMEQUAL", "NUMPADEQUAL"}, Touche::PaveEgal},
            {{"VOLUMEUP", "AUDIOVOLUMEUP"}, Touche::VolumePlus},
            {{"VOLUMEDOWN", "AUDIOVOLUMEDOWN"}, Touche::VolumeMoins},
            {{"VOLUMEMUTE", "AUDIOVOLUMEMUTE"}, Touche::VolumeMuet},
            {{"MEDIAPLAY"}, Touche::MediaLecture},
            {{"MEDIAPAUSE"}, Touche::MediaPause},
            {{"MEDIAPLAYPAUSE"}, Touche::MediaLecturePause},
            {{"MEDIASTOP"}, Touche::MediaArret},
            {{"MEDIATRACKNEXT"}, Touche::MediaSuivant},
            {{"MEDIATRACKPREV", "MEDIATRACKPREVIOUS"}, Touche::MediaPrecedent},
        };
        for (const auto& [synonymes, touche] : autres)
            for (const char* s : synonymes) n.push_back({s, touche});
        return n;
    }();
    return noms;
}

// Keys are in upper case, as the parser looks them up. COMMANDORCONTROL and its variants mean
// Control, while CMD or COMMAND alone means Super.
const std::map<std::string, std::uint8_t>& noms_modificateurs() {
    static const std::map<std::string, std::uint8_t> noms = {
        {"CTRL", MODIF_CONTROLE},      {"CONTROL", MODIF_CONTROLE},   {"COMMANDORCONTROL", MODIF_CONTROLE},
        {"COMMANDORCTRL", MODIF_CONTROLE}, {"CMDORCTRL", MODIF_CONTROLE}, {"CMDORCONTROL", MODIF_CONTROLE},
        {"ALT", MODIF_ALT},            {"OPTION", MODIF_ALT},
        {"SHIFT", MODIF_MAJ},
        {"SUPER", MODIF_SUPER},        {"CMD", MODIF_SUPER},          {"COMMAND", MODIF_SUPER},
    };
    return noms;
}

std::string_view rogner(std::string_view s) {
    const char* blancs = " \t\n\r\f\v";
    auto debut = s.find_first_not_of(blancs);
    if (debut == std::string_view::npos) return {};
    // A non-blank character is known to exist here, so the second search succeeds too. For " F5 "
    // the first index is 1 and the last is 2, which gives a length of 2.
    return s.substr(debut, s.find_last_not_of(blancs) - debut + 1);
}

}  // namespace

// Reads the elements from left to right, adding modifier bits until a key is met. For " ctrl +
// Shift+f5" the bits are 2 | 4 = 6 and the key is F5. Since "+" is the separator, it cannot name a
// key: "Ctrl++" fails on an empty element, and the keypad's plus is written NUMADD.
Resultat<Raccourci> analyser_raccourci(std::string_view texte) {
    Raccourci raccourci;
    bool touche_vue = false;
    std::size_t debut = 0;
    for (;;) {
        std::size_t fin = texte.find('+', debut);
        // At the last element `fin` is npos, and passing it on as the length takes the rest of the
        // text. After a trailing "+", `debut` equals the text's size, which substr accepts; the
        // element is then empty and refused.
        std::string_view element = rogner(texte.substr(debut, fin == std::string_view::npos ? fin : fin - debut));
        if (element.empty()) return echec("élément vide");
        // Tested before the lookup, so anything after the key is refused, a modifier as well: both
        // "A+B" and "A+Ctrl" fail.
        if (touche_vue) return echec(fmt::format("« {} » suit la touche", element));
        std::string nom = majuscules_ascii(element);
        if (auto m = noms_modificateurs().find(nom); m != noms_modificateurs().end()) {
            // A bitwise or makes a repeated modifier, or two synonyms such as "Ctrl+Control",
            // harmless.
            raccourci.modificateurs |= m->second;
        } else {
            auto it = std::find_if(noms_touches().begin(), noms_touches().end(),
                                   [&](const Nom& n) { return n.nom == nom; });
            if (it == noms_touches().end()) return echec(fmt::format("touche inconnue « {} »", element));
            raccourci.touche = it->touche;
            touche_vue = true;
        }
        if (fin == std::string_view::npos) break;
        debut = fin + 1;
    }
    // Reached with modifiers alone, such as "Ctrl+Alt"; without this test the default key, Espace,
    // would be returned as if it had been asked for.
    if (!touche_vue) return echec("aucune touche");
    return raccourci;
}

// Writes the modifiers in a fixed order, whatever order they were typed in, so equal shortcuts
// give equal texts: bits 1 | 2 with Espace give "Control+Alt+Space".
std::string decrire_raccourci(const Raccourci& raccourci) {
    std::string texte;
    if (raccourci.modificateurs & MODIF_SUPER) texte += "Super+";
    if (raccourci.modificateurs & MODIF_CONTROLE) texte += "Control+";
    if (raccourci.modificateurs & MODIF_ALT) texte += "Alt+";
    if (raccourci.modificateurs & MODIF_MAJ) texte += "Shift+";
    // Takes the first entry for the key, hence its canonical name. The result is used without a
    // test for the end, which relies on the table naming every member of `Touche`.
    auto it = std::find_if(noms_touches().begin(), noms_touches().end(),
                           [&](const Nom& n) { return n.touche == raccourci.touche; });
    // "Space", "F5", "Pagedown": capital first, the rest in lower case.
    std::string nom = minuscules_ascii(it->nom);
    // The table's name is in upper case, so its first character restores the capital: "PAGEDOWN"
    // becomes "pagedown", then "Pagedown".
    if (!nom.empty()) nom[0] = it->nom[0];
    return texte + nom;
}

}  // namespace ivorel::cadre
