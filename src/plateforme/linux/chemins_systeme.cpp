/*
 * Asks the kernel for the running program's path and the given environment for the temporary
 * folder.
 */
#include "plateforme/chemins_systeme.hpp"

#include <system_error>

#include "plateforme/erreur_systeme.hpp"

namespace ivorel::plateforme {

Resultat<std::filesystem::path> executable_courant() {
    std::error_code erreur;
    // The link's target ends in " (deleted)" once the running file is unlinked.
    std::filesystem::path chemin = std::filesystem::read_symlink("/proc/self/exe", erreur);
    if (erreur) return echec(texte_erreur_systeme(erreur));
    return chemin;
}

std::filesystem::path dossier_temporaire(const Environnement& env) {
    auto tmpdir = env.lire("TMPDIR");
    // An empty TMPDIR counts as unset, so the result is never an empty path.
    if (tmpdir && !tmpdir->empty()) return *tmpdir;
    return "/tmp";
}

}  // namespace ivorel::plateforme
