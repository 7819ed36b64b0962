// The desktop application's plugins, registered at start-up; the tray's is in
// cadre/plateau.hpp.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/resultat.hpp"
#include "cadre/plugin.hpp"

namespace ivorel::cadre {

// Start at login: the current user's entry, kept in `dossier` (the folder of
// the user's start-at-login entries, or why there is none), starts the
// running program with `arguments`.
std::unique_ptr<Plugin> plugin_demarrage_automatique(std::vector<std::string> arguments,
                                                     Resultat<std::filesystem::path> dossier);
// The same for the program at `executable` (tests: a program path of their
// own, a private configuration folder).
std::unique_ptr<Plugin> plugin_demarrage_automatique(std::vector<std::string> arguments,
                                                     std::filesystem::path executable,
                                                     Resultat<std::filesystem::path> dossier);
// System-wide shortcuts with press and release handlers; none at start.
std::unique_ptr<Plugin> plugin_raccourcis_globaux();
// Clipboard text writing (provides ServicePressePapiers).
std::unique_ptr<Plugin> plugin_presse_papiers();
// Desktop notifications (provides ServiceNotifications).
std::unique_ptr<Plugin> plugin_notifications();

}  // namespace ivorel::cadre
