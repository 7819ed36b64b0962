// What the desktop layer gives the program when the interface starts: the
// runtime that builds the application, the framework's plugins and the
// platform's desktop services (audio devices, typing, windows). The desktop
// layer is a module loaded only for the interface; the program reaches it
// through this table alone, never through a global of its own.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cadre/montage.hpp"
#include "cadre/contexte.hpp"
#include "cadre/plugin.hpp"
#include "base/resultat.hpp"

namespace ivorel::cadre {

class ApplicationCommune;

struct ServicesBureau {
    // Builds the application (event loop, windows, plugins) from what was
    // registered and the application context; fails with the runtime's error.
    Resultat<std::unique_ptr<ApplicationCommune>> (*construire_application)(Montage montage,
                                                                           ContexteApplication contexte) = nullptr;
    // The framework's plugins.
    // Start at login: the current user's entry, kept in `dossier` (the
    // folder of the user's start-at-login entries, or why there is none),
    // starts the program with `arguments`.
    std::unique_ptr<Plugin> (*plugin_demarrage_automatique)(std::vector<std::string> arguments,
                                                            Resultat<std::filesystem::path> dossier) = nullptr;
    // System-wide shortcuts with press and release handlers; none at start.
    std::unique_ptr<Plugin> (*plugin_raccourcis_globaux)() = nullptr;
    // Clipboard text writing (provides ServicePressePapiers).
    std::unique_ptr<Plugin> (*plugin_presse_papiers)() = nullptr;
    // Desktop notifications (provides ServiceNotifications).
    std::unique_ptr<Plugin> (*plugin_notifications)() = nullptr;
    // The tray (module name "plateau").
    std::unique_ptr<Plugin> (*plugin_plateau)() = nullptr;
    // The platform's services, which the application handle gives out.
    ServicesPlateforme plateforme;
};

}  // namespace ivorel::cadre
