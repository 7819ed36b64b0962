// The shortcut text as the user types it, on arbitrary bytes: its
// normalisation (modifier synonyms, trimmed and empty pieces) and the
// plugin's parser.
//
// Properties: normalising is idempotent; a shortcut that parses is described
// in canonical names that parse back to the same shortcut; ASCII letter case
// never changes what the parser makes of a text.
// couche: application

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cadre/raccourci.hpp"
#include "commun.hpp"
#include "application/raccourci_dictee.hpp"

using namespace ivorel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const std::string texte(reinterpret_cast<const char*>(donnees), taille);
    const Resultat<cadre::Raccourci> lu = cadre::analyser_raccourci(texte);

    std::string inverse = texte;
    for (char& c : inverse) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const Resultat<cadre::Raccourci> lu_inverse = cadre::analyser_raccourci(inverse);
    fuzz::exiger(lu.ok() == lu_inverse.ok() && (!lu || *lu == *lu_inverse), "la casse change le raccourci", texte);

    const std::string normal = normaliser_raccourci(texte);
    fuzz::exiger(normaliser_raccourci(normal) == normal, "la normalisation n'est pas idempotente", normal);
    const Resultat<cadre::Raccourci> lu_normal = cadre::analyser_raccourci(normal);
    if (lu_normal) {
        const Resultat<cadre::Raccourci> relu = cadre::analyser_raccourci(cadre::decrire_raccourci(*lu_normal));
        fuzz::exiger(relu && *relu == *lu_normal, "la description du texte normalisé ne se relit pas", normal);
    }

    if (lu) {
        const std::string description = cadre::decrire_raccourci(*lu);
        const Resultat<cadre::Raccourci> relu = cadre::analyser_raccourci(description);
        fuzz::exiger(relu && *relu == *lu, "la description ne se relit pas", description);
    }
    return 0;
}
