/*
 * Moves an unpacked engine into its final folder by renames between sibling paths, and at startup
 * undoes or finishes a swap that was cut short. The paths computed by `fichiers_installation` are
 * the only state the swap and the repair share: which of them exist on disk tells the repair how
 * far the swap got. That is why the order of renames and removals in `permuter_moteur` must stay
 * in step with the cases of `reparer_installation`.
 */
#include "coeur/permutation_moteur.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <system_error>

#include "base/sorties.hpp"
#include "coeur/contexte_programme.hpp"
#include "coeur/modeles.hpp"
#include "plateforme/erreur_systeme.hpp"
#include "plateforme/fichiers.hpp"

namespace fs = std::filesystem;

namespace ivorel {

namespace {

// The link itself is examined, so a dangling symbolic link counts as present. So does a path whose
// status cannot be read, since only `not_found` gives false.
bool present(const fs::path& chemin) {
    std::error_code ec;
    return fs::symlink_status(chemin, ec).type() != fs::file_type::not_found;
}

}  // namespace

Resultat<FichiersInstallation> fichiers_installation(const VarianteMoteur& variante, const ContexteProgramme& contexte) {
    auto dossier = dossier_moteur(variante, contexte);
    if (!dossier) return echec(dossier.erreur());
    if (!dossier->has_parent_path()) return echec("Répertoire parent introuvable");
    const fs::path parent = dossier->parent_path();
    // Suffixes are appended to the whole identifier, giving for example
    // `windows-x64-nvidia.partiel` next to the folder `windows-x64-nvidia`.
    const std::string nom(variante.identifiant);
    return FichiersInstallation{*dossier,
                                parent / (nom + ".partiel"),
                                parent / (nom + ".archive"),
                                parent / (nom + ".nouveau"),
                                parent / (nom + ".ancien"),
                                parent / (nom + ".verrou")};
}

Resultat<void> permuter_moteur(const FichiersInstallation& fichiers, const ContexteProgramme& contexte) {
    std::error_code ec;
    const bool installe = present(fichiers.dossier);
    if (installe) {
        // A set-aside folder left by an earlier run would block the rename below; when there is
        // none, `remove_all` reports no error.
        fs::remove_all(fichiers.ancien, ec);
        if (!ec) fs::rename(fichiers.dossier, fichiers.ancien, ec);
        if (ec) return echec("Ancienne version non retirée : " + plateforme::texte_erreur_systeme(ec));
        if (contexte.essais.pendant_etape) contexte.essais.pendant_etape(EtapeInstallation::permutation);
    }
    if (auto place = plateforme::renommer_durablement(fichiers.nouveau, fichiers.dossier); !place) {
        std::error_code ignore;
        // The rollback has its own error code, so the message below still gives the failure of the
        // swap itself.
        if (installe && !fs::exists(fichiers.dossier, ignore)) fs::rename(fichiers.ancien, fichiers.dossier, ignore);
        return echec("Répertoire non créé : " + place.erreur());
    }
    // The new engine is in place whatever becomes of the old one and of its
    // archive, which was kept until now so that any failure before could be
    // tried again without a download.
    fs::remove_all(fichiers.ancien, ec);
    fs::remove(fichiers.archive, ec);
    return reussi();
}

Resultat<void> reparer_installation(const VarianteMoteur& variante, const FichiersInstallation& fichiers,
                                    const ContexteProgramme& contexte) {
    // Later steps still run after a failure, but only the first error is kept for the caller.
    std::optional<std::string> premiere;
    auto noter = [&](const std::error_code& ec) {
        if (ec && !premiere) premiere = plateforme::texte_erreur_systeme(ec);
    };
    std::error_code ec;
    fs::remove(fichiers.partiel, ec);
    noter(ec);
    fs::remove_all(fichiers.nouveau, ec);
    noter(ec);
    if (present(fichiers.ancien)) {
        // Cut between the two renames of the swap: the installed folder is
        // the one set aside.
        if (!present(fichiers.dossier)) {
            // From here on `moteur_installe` judges the folder just put back, including in the
            // archive check below.
            fs::rename(fichiers.ancien, fichiers.dossier, ec);
            noter(ec);
        } else if (moteur_installe(variante, contexte)) {
            // Cut after the swap, while the old folder was being removed.
            fs::remove_all(fichiers.ancien, ec);
            noter(ec);
        }
    }
    // Cut after the swap, before the archive's removal: its engine is the
    // installed one.
    if (present(fichiers.archive) && moteur_installe(variante, contexte)) {
        fs::remove(fichiers.archive, ec);
        noter(ec);
    }
    if (premiere) return echec(*premiere);
    return reussi();
}

void reparer_installations_moteurs(const ContexteProgramme& contexte) {
    for (const VarianteMoteur& v : contexte.moteurs) {
        if (v.embarque) continue;
        auto fichiers = fichiers_installation(v, contexte);
        if (!fichiers) continue;
        if (auto marque = chemin_marque_moteur(v, contexte)) retirer_restes_marque(*marque);
        // Without leftovers the lock is not even tried, so an ordinary start does not touch the
        // lock file.
        if (!present(fichiers->partiel) && !present(fichiers->archive) && !present(fichiers->nouveau) &&
            !present(fichiers->ancien))
            continue;
        // There are three outcomes: an error is reported, an empty result means another holder and
        // is passed over silently, and a lock obtained stays in scope during the repair.
        auto verrou = plateforme::essayer_verrouiller_fichier(fichiers->verrou);
        Resultat<void> r = reussi();
        if (!verrou)
            r = echec(verrou.erreur());
        else if (*verrou)
            r = reparer_installation(v, *fichiers, contexte);
        if (!r) ecrire_erreurs(fmt::format("réparation du moteur {} : {}\n", v.identifiant, r.erreur()));
    }
}

}  // namespace ivorel
