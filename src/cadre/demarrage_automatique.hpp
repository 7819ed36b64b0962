// Start at login: the current user's entry that starts the program when the
// user logs in.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/resultat.hpp"

namespace ivorel::cadre {

// The service of the start-at-login plugin. Each operation may fail with the
// system's error text.
class ServiceDemarrageAutomatique {
public:
    virtual ~ServiceDemarrageAutomatique() = default;
    // Whether the entry is in force.
    virtual Resultat<bool> est_actif() = 0;
    // Puts the entry in place: the next login starts the program with its
    // launch arguments.
    virtual Resultat<void> activer() = 0;
    // Removes the entry (none: nothing to do).
    virtual Resultat<void> desactiver() = 0;
};

// The system's entry named after `nom` that starts `executable` (an
// absolute path) with `arguments`, kept in `dossier`, the folder of the
// user's start-at-login entries; when there is none, each operation fails
// with its text.
std::unique_ptr<ServiceDemarrageAutomatique> creer_entree_demarrage(
    std::string nom, std::filesystem::path executable, std::vector<std::string> arguments,
    Resultat<std::filesystem::path> dossier);

}  // namespace ivorel::cadre
