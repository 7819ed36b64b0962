/*
 * Builds the one context object that later stages work from, by reading the given environment and
 * storing each result. A folder or executable that cannot be resolved is kept as a failed result,
 * so the start goes on and the message surfaces where that path is needed.
 */
#include "coeur/contexte_programme.hpp"

#include "coeur/dossiers.hpp"
#include "plateforme/chemins_systeme.hpp"
#include "plateforme/dossiers_systeme.hpp"
#include "coeur/reglages.hpp"
#include "base/texte_utf8.hpp"

namespace ivorel {

ContexteProgramme contexte_programme(const plateforme::Environnement& env) {
    return contexte_programme(env, plateforme::executable_courant());
}

ContexteProgramme contexte_programme(const plateforme::Environnement& env,
                                     Resultat<std::filesystem::path> executable) {
    ContexteProgramme contexte;
    contexte.dossier_reglages = dossier_reglages(IDENTIFIANT_APPLICATION, env);
    contexte.dossier_donnees = dossier_donnees(IDENTIFIANT_APPLICATION, env);
    contexte.dossier_temporaire = plateforme::dossier_temporaire(env);
    contexte.executable = std::move(executable);
    contexte.path = env.lire("PATH").value_or("");
    // Non-UTF-8 text is dropped whole, so `path` is valid UTF-8 or empty.
    if (!utf8_valide(contexte.path)) contexte.path.clear();
    auto racine = env.lire("SystemRoot");
    if (!racine || !utf8_valide(*racine)) racine = "C:\\Windows";
    contexte.dossier_systeme = std::filesystem::path(*racine) / "System32";
    contexte.dossier_demarrage_session = plateforme::dossier_demarrage_session(env);
    // Exact match: "1" turns the meter on, while "true", "01" or an unset variable leave it off.
    contexte.journal_boucle = env.lire("IVOREL_MESURE_BOUCLE") == "1" ? JournalBoucle::Erreurs : JournalBoucle::Aucun;
    return contexte;
}

}  // namespace ivorel
