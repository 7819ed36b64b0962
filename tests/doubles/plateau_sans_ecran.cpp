/*
 * Keeps each icon's description in a map by id, which serves both halves of the double:
 * creer_icone fills it for the application, and the test side reads labels from it or takes a
 * handler out of it to run. The mutex covers that map but not app_, which initialiser must set
 * before an icon can be created.
 */
#include "doubles/plateau_sans_ecran.hpp"

namespace ivorel::cadre {

Resultat<void> PlateauSansEcran::initialiser(Application& app) {
    app_ = &app;
    return reussi();
}

Resultat<std::shared_ptr<ElementMenu>> PlateauSansEcran::creer_element(const std::string& id,
                                                                       const std::string& texte, bool) {
    return std::shared_ptr<ElementMenu>(std::make_shared<ElementSansEcran>(id, texte));
}

Resultat<std::shared_ptr<IconePlateau>> PlateauSansEcran::creer_icone(DescriptionIcone description) {
    if (app_ == nullptr) return echec("le plateau n'est pas initialisé");
    // The id, image and tooltip are read before the description is moved into the map; a second
    // icon with the same id replaces the stored description.
    auto icone = std::make_shared<IconeSansEcran>(description.id);
    (void)icone->definir_image(description.image_png);
    (void)icone->definir_infobulle(description.infobulle);
    {
        std::lock_guard verrou(mutex_);
        icones_[description.id] = std::move(description);
    }
    app_->enregistrer_icone_plateau(icone);
    return std::shared_ptr<IconePlateau>(icone);
}

// The caller must already hold mutex_: it is not recursive, so locking again here would deadlock.
const DescriptionIcone* PlateauSansEcran::description(const std::string& id_icone) const {
    auto it = icones_.find(id_icone);
    return it == icones_.end() ? nullptr : &it->second;
}

std::vector<std::string> PlateauSansEcran::menu(const std::string& id_icone) const {
    std::lock_guard verrou(mutex_);
    std::vector<std::string> labels;
    if (const auto* d = description(id_icone))
        for (const auto& e : d->menu) {
            // A null entry also gives a null cast, so it is tested first; an element of another
            // class shows its id instead of its text.
            auto* element = dynamic_cast<ElementSansEcran*>(e.get());
            labels.push_back(e == nullptr ? "-" : element != nullptr ? element->texte() : e->id());
        }
    return labels;
}

std::optional<bool> PlateauSansEcran::menu_au_clic_gauche(const std::string& id_icone) const {
    std::lock_guard verrou(mutex_);
    const auto* d = description(id_icone);
    if (d == nullptr) return std::nullopt;
    return d->menu_au_clic_gauche;
}

void PlateauSansEcran::signaler(const EvenementIcone& evenement) {
    // The handler is copied out so that it runs unlocked and can call back into this class, for
    // instance to create an icon.
    GestionnaireIcone gestionnaire;
    {
        std::lock_guard verrou(mutex_);
        if (const auto* d = description(evenement.id)) gestionnaire = d->sur_evenement;
    }
    // On the event loop, as the desktop's tray delivers its events.
    if (gestionnaire && app_ != nullptr)
        (void)app_->executer_et_attendre([&] { gestionnaire(*app_, evenement); });
}

void PlateauSansEcran::choisir(const std::string& id_icone, const std::string& id_element) {
    GestionnaireMenu gestionnaire;
    {
        std::lock_guard verrou(mutex_);
        if (const auto* d = description(id_icone)) gestionnaire = d->sur_menu;
    }
    if (gestionnaire && app_ != nullptr)
        (void)app_->executer_et_attendre([&] { gestionnaire(*app_, id_element); });
}

}  // namespace ivorel::cadre
