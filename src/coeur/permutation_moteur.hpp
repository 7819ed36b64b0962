// The files of an engine variant's installation, the swap that puts an
// unpacked engine in place of the installed one, and the repair of an
// installation cut short. The repair runs at every start, in every mode, and
// mends what a cut at each step of the swap leaves: both live here, beside
// each other.
#pragma once

#include <filesystem>

#include "base/resultat.hpp"
#include "coeur/moteur.hpp"

namespace ivorel {

// The files of a downloadable variant's installation, beside its folder in
// `moteurs`: the archive being downloaded ("{identifiant}.partiel"), the
// archive once its digest has matched, kept until its engine is in place
// so that a failed installation is tried again without a download
// ("{identifiant}.archive"), the staging folder it is unpacked into
// ("{identifiant}.nouveau"), the installed folder while it is set aside
// during the swap ("{identifiant}.ancien"), and the lock file that an
// installation holds from its start to its end ("{identifiant}.verrou").
struct FichiersInstallation {
    std::filesystem::path dossier;
    std::filesystem::path partiel;
    std::filesystem::path archive;
    std::filesystem::path nouveau;
    std::filesystem::path ancien;
    std::filesystem::path verrou;
};

// Those files, or the message of `dossier_moteur`, or "Répertoire parent
// introuvable" for a folder without a parent.
Resultat<FichiersInstallation> fichiers_installation(const VarianteMoteur& variante, const ContexteProgramme& contexte);

// Puts the ready staging folder at the variant's folder: the installed
// folder, if any, is renamed aside (then the test point
// `EtapeInstallation::permutation`), the staging folder flushed to the disk
// and renamed in, then the set-aside folder and the archive removed. When the
// second rename fails, the installed folder is renamed back. Messages:
// "Ancienne version non retirée : {}", "Répertoire non créé : {}".
Resultat<void> permuter_moteur(const FichiersInstallation& fichiers, const ContexteProgramme& contexte);

// Mends what an interrupted installation of the variant left, its lock held
// by the caller: removes the partial archive and the staging folder, puts
// the set-aside folder back when the variant's folder is missing, and
// removes it when the variant is installed. A set-aside folder beside a
// variant folder that is there but not installed is left as it is (neither
// is known to be the better one). The verified archive stays for the next
// installation, unless the variant is installed (its swap was done). Every
// step is tried; the first failure's text is given.
Resultat<void> reparer_installation(const VarianteMoteur& variante, const FichiersInstallation& fichiers,
                                    const ContexteProgramme& contexte);

// At the program's start: mends each downloadable variant of the context's
// catalog that has such leftovers, unless an installation of it runs now in
// another process (its lock is held); a failure is one line on the error
// stream. In each variant's folder, removes what a killed write of its
// marker left (`retirer_restes_marque`).
void reparer_installations_moteurs(const ContexteProgramme& contexte);

}  // namespace ivorel
