// Installation of a downloadable engine variant: its archive fetched into a
// partial file beside the engine folders, checked against the catalog
// digest, unpacked into a staging folder and swapped in for the installed
// one by renames; and the bodies of the engine commands `installer_moteur`
// and `choisir_moteur`.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "cadre/application.hpp"
#include "http.hpp"
#include "moteur.hpp"
#include "resultat.hpp"

namespace ivorel {

inline constexpr const char* EVENEMENT_PROGRESSION_MOTEUR = "moteur-progression";

// What the engine installation works with. The program uses its own catalog
// and the running system; tests give their own catalog entries (addresses on
// 127.0.0.1), system and client options.
struct ContexteMoteurs {
    std::span<const VarianteMoteur> catalogue = CATALOGUE_MOTEURS;
    ContexteSysteme systeme;
    http::Options http;
};

// Installs the catalog variant `identifiant` (a downloadable one), blocking:
// downloads its whole archive into "{identifiant}.partiel" beside the engine
// folders (256 KiB reads, `moteur-progression` at most every 100 ms with the
// catalog size as total, no event at the end), checks its SHA-256, unpacks it
// into a sibling staging folder with the marker written there, then renames
// the installed folder aside, the staging folder in, and removes the old one.
// Until that swap the installed engine and its marker stay as they were,
// whatever fails; a failed swap puts the old folder back.
Resultat<void> tache_installation_moteur(const std::string& identifiant, cadre::Application& app,
                                         const ContexteMoteurs& contexte);

// Command `installer_moteur` (blocking; run it in the command's task):
// "Moteur inconnu", or "Ce moteur est fourni avec Ivorel, il n'y a rien à
// installer." for the variant shipped with the program; otherwise creates the
// engine folder, runs the installation on the calling thread (a blocking
// worker of `app`, where the dispatcher runs the command) and gives the
// variant's status afterwards. A request for a variant whose installation
// already runs waits for that one and shares its outcome.
Resultat<EtatMoteur> installer_moteur(cadre::Application& app, const std::string& identifiant,
                                      const ContexteMoteurs& contexte);

// Command `choisir_moteur` (blocking; run it in the command's task): checks
// the variant and the system library it needs, installs it when it is not
// installed (as `installer_moteur`), then saves it as `compute` and gives the
// statuses of the variants offered. Nothing is saved unless it is installed.
Resultat<std::vector<EtatMoteur>> choisir_moteur(cadre::Application& app, const std::string& identifiant,
                                                 const ContexteMoteurs& contexte);

}  // namespace ivorel
