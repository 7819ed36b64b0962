// What the executable looks up in the desktop module across the system
// loader: the module's one entry point.
#pragma once

namespace ivorel::cadre {

struct ServicesBureau;

// The desktop module's one entry point: its table of services (the runtime
// that builds the application, the framework's plugins, the platform's
// desktop services), which the program's start-up is then handed.
using EntreeBureau = const ServicesBureau& (*)();

}  // namespace ivorel::cadre
