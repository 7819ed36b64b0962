// The tray plugin of the headless application: it builds recording icons
// and items (IconeSansEcran, ElementSansEcran), registers the icons with the
// application, and lets a test act as the user: click an icon, choose a
// menu item.
#pragma once

#include <map>
#include <mutex>

#include "doubles/application_sans_ecran.hpp"
#include "cadre/plateau.hpp"

namespace ivorel::cadre {

class PlateauSansEcran final : public Plugin, public ServicePlateau {
public:
    std::string nom() const override { return "plateau"; }
    Resultat<void> initialiser(Application& app) override;
    Resultat<std::shared_ptr<ElementMenu>> creer_element(const std::string& id, const std::string& texte,
                                                         bool actif = true) override;
    Resultat<std::shared_ptr<IconePlateau>> creer_icone(DescriptionIcone description) override;

    // Test side.
    // The labels of an icon's menu in display order, "-" for a separator.
    std::vector<std::string> menu(const std::string& id_icone) const;
    // Whether the icon opens its menu on a left click; nothing for an unknown icon.
    std::optional<bool> menu_au_clic_gauche(const std::string& id_icone) const;
    // Delivers an icon event, or the choice of a menu item, to the handlers
    // on the event loop, as the desktop's tray does, and waits until they
    // have returned.
    void signaler(const EvenementIcone& evenement);
    void choisir(const std::string& id_icone, const std::string& id_element);

private:
    const DescriptionIcone* description(const std::string& id_icone) const;

    Application* app_ = nullptr;
    mutable std::mutex mutex_;
    std::map<std::string, DescriptionIcone> icones_;
};

}  // namespace ivorel::cadre
