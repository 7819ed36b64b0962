/*
 * Passes the held lock on to the caller, or turns the attempt's error code into the French message
 * that the user reads.
 */
#include "coeur/verrou_donnees.hpp"

#include <string>
#include <system_error>

#include "plateforme/erreur_systeme.hpp"

namespace ivorel {

Resultat<plateforme::VerrouFichier> verrouiller_donnees(const std::filesystem::path& verrou,
                                                        const std::filesystem::path& fichier,
                                                        std::string_view prefixe) {
    std::error_code erreur;
    auto pris = plateforme::verrouiller_fichier(verrou, erreur);
    if (pris) return std::move(*pris);
    // The code is read only once no lock came back; a timeout means another holder, so it names
    // the data file, not the lock.
    if (erreur == std::errc::timed_out)
        return echec("Un autre processus Ivorel est en train d'écrire " + fichier.filename().string() + ".");
    return echec(std::string(prefixe) + verrou.string() + " : " + plateforme::texte_erreur_systeme(erreur));
}

}  // namespace ivorel
