// The shortcut parser on arbitrary text.
//
// Properties: a shortcut that parses is described in canonical names that
// parse back to the same shortcut; ASCII letter case never changes the
// outcome (names are compared without regard to it).
// couche: application

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cadre/raccourci.hpp"
#include "commun.hpp"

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

    if (lu) {
        const std::string description = cadre::decrire_raccourci(*lu);
        const Resultat<cadre::Raccourci> relu = cadre::analyser_raccourci(description);
        fuzz::exiger(relu && *relu == *lu, "la description ne se relit pas", description);
    }
    return 0;
}
