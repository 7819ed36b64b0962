// The desktop module's table of services and its entry point, which the
// program looks up by name once it has loaded the module.
#include <type_traits>

#include "cadre/linux/bureau.hpp"
#include "cadre/plateau.hpp"
#include "cadre/plugins.hpp"
#include "coeur/chargement_bureau.hpp"
#include "plateforme/linux/bureau/bureau.hpp"

namespace ivorel::cadre {

const ServicesBureau& services_bureau_linux() {
    static const ServicesBureau services{
        .construire_application = &construire_application_bureau,
        .plugin_demarrage_automatique = &plugin_demarrage_automatique,
        .plugin_raccourcis_globaux = &plugin_raccourcis_globaux,
        .plugin_presse_papiers = &plugin_presse_papiers,
        .plugin_notifications = &plugin_notifications,
        .plugin_plateau = &plugin_plateau,
        .plateforme = {.audio = &plateforme::hote_audio_systeme(),
                       .saisie = &plateforme::saisie_systeme(),
                       .fenetres = &plateforme::fenetres_systeme()},
    };
    return services;
}

}  // namespace ivorel::cadre

// The module's one entry point: this module's services, which the program's
// start-up is handed.
extern "C" __attribute__((visibility("default"))) const ivorel::cadre::ServicesBureau& ivorel_services_bureau() {
    return ivorel::cadre::services_bureau_linux();
}
static_assert(std::is_same_v<decltype(&ivorel_services_bureau), ivorel::EntreeBureau>);
