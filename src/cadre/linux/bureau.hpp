// The desktop layer on Linux: the GTK + WebKitGTK runtime and the table of
// desktop services it gives the program. Only the desktop layer, its module
// entry and its tests include this header.
#pragma once

#include <memory>

#include "cadre/application_commune.hpp"
#include "cadre/bureau.hpp"

namespace ivorel::cadre {

// Builds the desktop application (GTK event loop, WebKitGTK windows, plugins).
Resultat<std::unique_ptr<ApplicationCommune>> construire_application_bureau(Montage montage,
                                                                             ContexteApplication contexte);

// The runtime, the framework's plugins and the platform's services of this
// desktop.
const ServicesBureau& services_bureau_linux();

}  // namespace ivorel::cadre
