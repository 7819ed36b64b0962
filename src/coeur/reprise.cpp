/*
 * Renames the folders kept under an older identifier to the current one, reporting each attempt as
 * a French message. Paths are resolved into pairs first, then each pair is checked and moved
 * independently. A move that succeeds leaves the new folder in place, so a later run skips that
 * pair silently.
 */
#include "coeur/reprise.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

#include "coeur/dossiers.hpp"
#include "base/sorties.hpp"
#include "plateforme/erreur_systeme.hpp"
#include "plateforme/fichiers.hpp"
#include "coeur/reglages.hpp"

namespace ivorel {

namespace fs = std::filesystem;

namespace {

struct Paire {
    std::optional<fs::path> ancien;
    std::optional<fs::path> nouveau;
    // Plural noun that must fit both messages, as in "reprise des réglages impossible"; not owned,
    // so it has to outlive the pair.
    const char* libelle;
};

// Drops the error text: an unresolved path makes its pair a silent skip, not a failure message.
std::optional<fs::path> resoudre(const Resultat<fs::path>& chemin) {
    if (!chemin) return std::nullopt;
    return chemin.valeur();
}

// The message of one pair, or nothing when the pair is skipped.
std::optional<std::string> reprendre(const Paire& paire) {
    if (!paire.ancien || !paire.nouveau) return std::nullopt;
    const fs::path& ancien = *paire.ancien;
    const fs::path& nouveau = *paire.nouveau;

    std::error_code erreur;
    // The new name exists, whatever it is: never merge.
    if (fs::status(nouveau, erreur).type() != fs::file_type::not_found && !erreur) return std::nullopt;
    erreur.clear();
    // Links are followed here, so a link to a directory qualifies too.
    fs::file_status etat_ancien = fs::status(ancien, erreur);
    if (erreur || etat_ancien.type() != fs::file_type::directory) return std::nullopt;

    std::string raison;
    // The rename needs an existing parent; a bare relative name has none to create.
    if (nouveau.has_parent_path()) {
        fs::path parent = nouveau.parent_path();
        if (auto cree = plateforme::creer_dossiers(parent); !cree)
            raison = fmt::format("{} : {}", parent.string(), cree.erreur());
    }
    // A non-empty reason means the parent could not be created, so the rename is not tried.
    if (raison.empty()) {
        fs::rename(ancien, nouveau, erreur);
        if (!erreur) return fmt::format("{} repris depuis {}", paire.libelle, ancien.string());
        raison = fmt::format("{} vers {} : {}", ancien.string(), nouveau.string(),
                             plateforme::texte_erreur_systeme(erreur));
    }
    return fmt::format("reprise des {} impossible : {}", paire.libelle, raison);
}

}  // namespace

std::vector<std::string> reprendre_dossiers(const plateforme::Environnement& env) {
    // The four paths are resolved before any of them is looked at.
    Paire paires[] = {
        {resoudre(dossier_donnees(IDENTIFIANT_ANCIEN, env)), resoudre(dossier_donnees(IDENTIFIANT_APPLICATION, env)),
         "données"},
        {resoudre(dossier_reglages(IDENTIFIANT_ANCIEN, env)),
         resoudre(dossier_reglages(IDENTIFIANT_APPLICATION, env)), "réglages"},
    };
    std::vector<std::string> messages;
    // A failed pair yields its message without stopping the next.
    for (const Paire& paire : paires)
        if (auto message = reprendre(paire)) messages.push_back(std::move(*message));
    return messages;
}

void reprendre_donnees(const plateforme::Environnement& env) {
    for (const std::string& message : reprendre_dossiers(env)) ecrire_erreurs(message + "\n");
}

}  // namespace ivorel
