// The tray: icons in the desktop's notification area, each with an image, a
// tooltip and a menu, and the events of both.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cadre/application.hpp"
#include "cadre/plugin.hpp"
#include "base/resultat.hpp"

namespace ivorel::cadre {

enum class BoutonSouris { Gauche, Droit, Milieu };
enum class EtatBouton { Relache, Enfonce };
enum class TypeEvenementIcone { Clic, DoubleClic, Entree, Deplacement, Sortie };

// An event of a tray icon. The button and its state matter for a click (a
// double click has a button only).
struct EvenementIcone {
    TypeEvenementIcone type = TypeEvenementIcone::Clic;
    std::string id;  // the icon's
    BoutonSouris bouton = BoutonSouris::Gauche;
    EtatBouton etat = EtatBouton::Relache;
};

using GestionnaireIcone = std::function<void(Application&, const EvenementIcone&)>;
// Receives the id of the menu item chosen.
using GestionnaireMenu = std::function<void(Application&, const std::string& id)>;

// What a tray icon is built from. `menu` lists the items in display order;
// a null entry is a separator line.
struct DescriptionIcone {
    std::string id;
    std::vector<std::uint8_t> image_png;
    std::string infobulle;
    std::vector<std::shared_ptr<ElementMenu>> menu;
    // Whether a left click opens the menu (the right button always does).
    bool menu_au_clic_gauche = true;
    GestionnaireIcone sur_evenement;
    GestionnaireMenu sur_menu;
};

// The tray service, provided by the tray plugin. Built on the event-loop
// thread; the icons and items then take changes from any thread, and their
// handlers are called on the event-loop thread.
class ServicePlateau {
public:
    virtual ~ServicePlateau() = default;
    // A menu item, enabled or not, with no accelerator.
    virtual Resultat<std::shared_ptr<ElementMenu>> creer_element(const std::string& id, const std::string& texte,
                                                                 bool actif = true) = 0;
    // Builds the icon and keeps it registered with the application under its
    // id until the application ends. Fails with the first error met (an image
    // that does not decode, an item of another tray).
    virtual Resultat<std::shared_ptr<IconePlateau>> creer_icone(DescriptionIcone description) = 0;
};

// The desktop's tray (module name "plateau").
std::unique_ptr<Plugin> plugin_plateau();

}  // namespace ivorel::cadre
