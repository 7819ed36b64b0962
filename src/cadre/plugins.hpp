// The four plugins that the desktop application registers at start-up.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cadre/plugin.hpp"
#include "plateforme/environnement.hpp"

namespace ivorel::cadre {

// Start at login: the current user's entry starts the running program with
// `arguments`, the user's folders read from `env`.
std::unique_ptr<Plugin> plugin_demarrage_automatique(std::vector<std::string> arguments,
                                                     const plateforme::Environnement& env);
// The same for the program at `executable`, the user's folders read from
// `env` (tests: a program path of their own, a private configuration folder).
std::unique_ptr<Plugin> plugin_demarrage_automatique(std::vector<std::string> arguments,
                                                     std::filesystem::path executable,
                                                     const plateforme::Environnement& env);
// System-wide shortcuts with press and release handlers; none at start.
std::unique_ptr<Plugin> plugin_raccourcis_globaux();
// Clipboard text writing (provides ServicePressePapiers).
std::unique_ptr<Plugin> plugin_presse_papiers();
// Desktop notifications (provides ServiceNotifications).
std::unique_ptr<Plugin> plugin_notifications();

}  // namespace ivorel::cadre
