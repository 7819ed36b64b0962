/*
 * Rewrites a typed shortcut in the plugin's notation, then swaps the global registration for it.
 * The text is cut at each plus sign, each piece is mapped through a constant table of synonyms,
 * and the joined result is parsed before the shortcut service is touched, so a text that does not
 * parse changes nothing. The registrations themselves live in the application's service, not here.
 */
#include "application/raccourci_dictee.hpp"

#include <fmt/format.h>

#include <vector>

#include "base/ascii.hpp"
#include "base/sorties.hpp"
#include "cadre/raccourci.hpp"
#include "application/dictee.hpp"
#include "coeur/texte.hpp"

namespace ivorel {

namespace {

// The words must be in lower case: they are compared with a lowered copy of the piece, so one with
// a capital would never match.
struct Synonymes {
    std::vector<std::string_view> mots;
    const char* ecrit;
};

// The modifier words the user may type, as the plugin names them.
const std::vector<Synonymes>& synonymes_modificateurs() {
    static const std::vector<Synonymes> table = {
        {{"cmd", "win", "meta", "super", "command"}, "Super"},
        {{"ctrl", "control"}, "CommandOrControl"},
        {{"alt", "option"}, "Alt"},
        {{"maj", "shift"}, "Shift"},
    };
    return table;
}

}  // namespace

std::optional<std::string> normaliser_touche(std::string_view piece) {
    std::string touche = rogner(piece);
    if (touche.empty()) return std::nullopt;
    const std::string cle = minuscules_ascii(touche);
    for (const Synonymes& s : synonymes_modificateurs())
        for (std::string_view mot : s.mots)
            if (cle == mot) return std::string(s.ecrit);
    // The trimmed piece, not its lowered copy: "F5" stays "F5".
    return touche;
}

std::string normaliser_raccourci(std::string_view libelle) {
    std::string texte;
    std::size_t debut = 0;
    for (;;) {
        const std::size_t fin = libelle.find('+', debut);
        const std::string_view piece =
            libelle.substr(debut, fin == std::string_view::npos ? std::string_view::npos : fin - debut);
        if (auto touche = normaliser_touche(piece)) {
            // Tests the output rather than the piece's position, so dropped pieces leave no stray
            // separator: "+Maj++F5" gives "Shift+F5".
            if (!texte.empty()) texte += '+';
            texte += *touche;
        }
        if (fin == std::string_view::npos) break;
        // After a final "+", this equals the text's length, which substr accepts: the last piece
        // is empty and the loop ends.
        debut = fin + 1;
    }
    return texte;
}

Resultat<void> appliquer_raccourci(cadre::Application& app, const std::string& libelle) {
    const std::string normalise = normaliser_raccourci(libelle);
    auto raccourci = cadre::analyser_raccourci(normalise);
    if (!raccourci) return echec(fmt::format("Le raccourci « {} » n'est pas valide.", libelle));

    auto& service = app.service<cadre::RaccourcisGlobaux>();
    // Kept to be registered again should the system refuse the new one.
    const std::vector<cadre::Raccourci> precedents = service.enregistres();
    (void)service.desenregistrer_tout();

    journaliser(fmt::format("raccourci : « {} » enregistré sous « {} »\n", libelle, normalise));
    auto enregistrement = service.enregistrer(*raccourci, sur_raccourci);
    if (enregistrement) return reussi();
    for (const cadre::Raccourci& r : precedents) (void)service.enregistrer(r, sur_raccourci);
    return echec(fmt::format(
        "Le raccourci « {} » n'a pas pu être enregistré : il est peut-être déjà pris par une autre application. ({})",
        libelle, enregistrement.erreur()));
}

}  // namespace ivorel
