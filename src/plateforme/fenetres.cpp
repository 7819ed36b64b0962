#include "plateforme/fenetres.hpp"

namespace ivorel::plateforme {

std::optional<Fenetre> chercher_fenetre_cible(Fenetres& fenetres, std::uint32_t ce_processus) {
    std::optional<Fenetre> f = fenetres.premier_plan();
    for (int examinees = 0; examinees < FENETRES_EXAMINEES_MAX && f; examinees++) {
        // Every window of this process is passed over, visible or not: the
        // tray menu and the main window hold the focus while the menu is open.
        std::uint32_t pid = fenetres.processus(*f);
        if (fenetres.visible(*f) && pid != 0 && pid != ce_processus) return f;
        if (examinees + 1 == FENETRES_EXAMINEES_MAX) break;
        f = fenetres.suivante(*f);
    }
    return std::nullopt;
}

}  // namespace ivorel::plateforme
