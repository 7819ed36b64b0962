/*
 * Answers the page's settings commands by turning a settings record, or the failure to get one,
 * into reply text.
 */
#include "coeur/echange_reglages.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace ivorel {

Resultat<std::string> repondre_reglages(const Resultat<Reglages>& issue) {
    if (!issue) return echec(issue.erreur());
    return texte_reglages_compact(*issue);
}

namespace commandes {

Resultat<std::string> lire_reglages(const ContexteProgramme& contexte) {
    // The path is looked up only to report its failure; the read below runs either way.
    if (auto chemin = chemin_fichier_reglages(contexte); !chemin) fmt::print(stderr, "{}\n", chemin.erreur());
    LectureInterface lecture = lire_reglages_interface(contexte);
    if (lecture.invalide)
        fmt::print(stderr, "Settings file is invalid ({}), falling back to defaults\n", *lecture.invalide);
    normaliser_reglages(lecture.reglages);
    return repondre_reglages(lecture.reglages);
}

Resultat<std::string> ecrire_reglages(const Reglages& reglages, const ContexteProgramme& contexte) {
    return repondre_reglages(enregistrer_reglages(reglages, contexte));
}

// The `ivorel::` prefix is required: unqualified, the name would find this command itself and
// recurse.
Resultat<std::string> reglages_par_defaut() { return repondre_reglages(ivorel::reglages_par_defaut()); }

}  // namespace commandes

}  // namespace ivorel
