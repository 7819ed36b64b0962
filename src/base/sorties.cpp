#include "base/sorties.hpp"

#include <string>

#include "base/arret.hpp"
#include "plateforme/flux_standard.hpp"

namespace ivorel {

void ecrire_sortie(std::string_view texte) {
    auto resultat = plateforme::ecrire_sortie_standard(texte);
    if (!resultat) arret_fatal("standard output cannot be written: " + resultat.erreur());
}

void ecrire_erreurs(std::string_view texte) {
    // When the error stream itself fails, the diagnostic cannot be shown
    // either: the exit code alone tells.
    auto resultat = plateforme::ecrire_erreur_standard(texte);
    if (!resultat) arret_fatal("standard error cannot be written: " + resultat.erreur());
}

void journaliser(std::string_view ligne) { (void)plateforme::ecrire_erreur_standard(ligne); }

}  // namespace ivorel
