// Installation of a downloadable engine variant: its archive fetched into a
// partial file beside the engine folders, checked against the catalog
// digest, unpacked into a staging folder and swapped in for the installed
// one by renames (the files and the swap: coeur/permutation_moteur.hpp); and
// the bodies of the engine commands `installer_moteur` and `choisir_moteur`.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "cadre/application.hpp"
#include "coeur/contexte_programme.hpp"
#include "coeur/moteur.hpp"
#include "base/resultat.hpp"

namespace ivorel {

inline constexpr const char* EVENEMENT_PROGRESSION_MOTEUR = "moteur-progression";

// Installs the catalog variant `identifiant` (a downloadable one), blocking.
// While another process installs it (its lock held), this installation is
// refused at once with "Un autre processus Ivorel installe déjà ce moteur.
// Attendez la fin de son installation.". Until the swap the installed engine
// and its marker stay as they were, whatever fails; a failed swap puts the
// old folder back. The download emits `moteur-progression` at most every
// 100 ms with the catalog size as total (none at the end) and keeps within
// that size (a head that announces more, or a body that sends more, fails);
// neither it nor the unpacking starts without room on the disk for what it
// writes. An archive that does not match the catalog digest is "incomplète"
// when it is short of the catalog size (it is kept as it came), "abîmée"
// otherwise (it is removed); an answer set aside by `accueillir_reponse` (a
// 206 not from byte 0, a head that contradicts itself) is "incomplète"
// before anything is written.
// An archive that does not hold the variant's program as a file
// fails before the swap: "L'archive du moteur ne contient pas le programme
// {}. Rien n'a été installé.".
Resultat<void> tache_installation_moteur(const std::string& identifiant, cadre::Application& app,
                                         const ContexteProgramme& contexte);

// Command `installer_moteur` (blocking; run it in the command's task):
// "Moteur inconnu", "Ce moteur est fourni avec Ivorel, il n'y a rien à
// installer." for the variant shipped with the program, the variant's
// `indisponible_parce_que` for one that is not available; otherwise creates the
// engines folder, runs the installation on the calling thread (a blocking
// worker of `app`, where the dispatcher runs the command) and gives the
// variant's status afterwards. A request for a variant whose installation
// already runs waits for that one and shares its outcome.
Resultat<EtatMoteur> installer_moteur(cadre::Application& app, const std::string& identifiant,
                                      const ContexteProgramme& contexte);

// Command `choisir_moteur` (blocking; run it in the command's task): checks
// the variant and the system library it needs, installs it when it is not
// installed (as `installer_moteur`), then saves it as `compute` and gives the
// statuses of the variants offered. Nothing is saved unless it is installed.
Resultat<std::vector<EtatMoteur>> choisir_moteur(cadre::Application& app, const std::string& identifiant,
                                                 const ContexteProgramme& contexte);

}  // namespace ivorel
