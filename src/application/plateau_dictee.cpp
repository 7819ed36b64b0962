/*
 * Builds the tray icon and its menu at start-up, then keeps their look in step with the dictation.
 * State flows one way: the dictation calls the two callbacks from `suivi_plateau`, which change
 * the icon and relabel the menu item. User actions flow the other way, from the icon and menu
 * handlers to the window and to the start or stop of a dictation. The link between both is the
 * "dicter" item, held by the menu and, as a second pointer to the same object, by the
 * application's managed state.
 */
#include "application/plateau_dictee.hpp"

#include <fmt/format.h>


#include "configuration/configuration.hpp"
#include "application/contexte_gere.hpp"
#include "base/sorties.hpp"
#include "coeur/contexte_programme.hpp"
#include "icones/icones.hpp"
#include "plateforme/fenetres.hpp"
#include "application/raccourci_dictee.hpp"
#include "coeur/reglages.hpp"

namespace ivorel {

namespace {

const std::string FENETRE(LABEL_FENETRE_PRINCIPALE);

const std::vector<std::uint8_t>& image_etat(EtatIcone etat) {
    switch (etat) {
        case EtatIcone::Pret: return icones::PRET;
        case EtatIcone::EnEnregistrement: return icones::ENREGISTREMENT;
        case EtatIcone::EnTranscription: return icones::TRANSCRIPTION;
    }
    // Reached only by a value outside the three enumerators: the icon then falls back to the ready
    // image, while `infobulle_etat` gives an empty text.
    return icones::PRET;
}

}  // namespace

std::string infobulle_etat(EtatIcone etat) {
    switch (etat) {
        case EtatIcone::Pret: return "Ivorel : prêt";
        case EtatIcone::EnEnregistrement: return "Ivorel : enregistrement";
        case EtatIcone::EnTranscription: return "Ivorel : transcription en cours";
    }
    return {};
}

Resultat<void> definir_etat_icone(cadre::Application& app, EtatIcone etat) {
    std::shared_ptr<cadre::IconePlateau> icone = app.icone_plateau(ID_ICONE_PRINCIPALE);
    if (!icone) return reussi();
    // A failed image ends the call here, so the tooltip keeps its previous text.
    if (auto r = icone->definir_image(image_etat(etat)); !r) return r;
    return icone->definir_infobulle(infobulle_etat(etat));
}

Resultat<void> libeller_dicter(cadre::Application& app, bool enregistrement) {
    auto* dicter = app.essayer_etat<ElementDicter>();
    if (dicter == nullptr) return reussi();
    std::shared_ptr<cadre::ElementMenu> element;
    // Copying the shared pointer out keeps the item alive for `definir_texte` once the access has
    // ended.
    if (!dicter->acceder([&](std::shared_ptr<cadre::ElementMenu>& e) { element = e; })) return reussi();
    if (!element) return reussi();
    return element->definir_texte(enregistrement ? "Arrêter la dictée" : "Dicter");
}

SuiviDictee suivi_plateau() {
    SuiviDictee suivi;
    // Neither lambda captures anything: the application comes with each call, so the returned
    // value can outlive this function.
    suivi.etat = [](cadre::Application& app, EtatDictee etat) { (void)definir_etat_icone(app, etat); };
    suivi.enregistrement = [](cadre::Application& app, bool enregistrement) {
        (void)libeller_dicter(app, enregistrement);
    };
    return suivi;
}

Resultat<void> preparer_application(cadre::Application& app, bool afficher) {
    auto& plateau = app.service<cadre::ServicePlateau>();
    auto ouvrir = plateau.creer_element("ouvrir", "Ouvrir Ivorel");
    if (!ouvrir) return echec(ouvrir.erreur());
    auto dicter = plateau.creer_element("dicter", "Dicter");
    if (!dicter) return echec(dicter.erreur());
    auto quitter = plateau.creer_element("quitter", "Quitter");
    if (!quitter) return echec(quitter.erreur());

    // Registered before the icon and the shortcut exist, so that a dictation started from either
    // finds the item to relabel.
    app.gerer(std::make_shared<ElementDicter>(*dicter));

    cadre::DescriptionIcone icone;
    icone.id = ID_ICONE_PRINCIPALE;
    icone.menu = {*dicter, *ouvrir, nullptr, *quitter};
    icone.image_png = icones::PRET;
    icone.infobulle = infobulle_etat(EtatIcone::Pret);
    icone.menu_au_clic_gauche = false;
    icone.sur_evenement = sur_clic_icone;
    icone.sur_menu = sur_menu_icone;
    if (auto r = plateau.creer_icone(std::move(icone)); !r) return echec(r.erreur());

    // A refused shortcut does not end the setup, since the menu can still start a dictation.
    if (auto r = appliquer_raccourci(app, charger_reglages(acceder_contexte(app)).hotkey); !r)
        journaliser(fmt::format("raccourci global : {}\n", r.erreur()));

    if (!afficher) (void)app.cacher_fenetre(FENETRE);
    return reussi();
}

void sur_fermeture(cadre::Application& app, const std::string& label, cadre::EvenementFenetre& evenement) {
    if (evenement.type != cadre::TypeEvenementFenetre::DemandeFermeture) return;
    // Cancelled first: if hiding then fails, the window stays open rather than closing.
    evenement.annuler_fermeture();
    (void)app.cacher_fenetre(label);
}

void sur_clic_icone(cadre::Application& app, const cadre::EvenementIcone& evenement) {
    // Testing for the release makes a press and release count as one click; other buttons are
    // ignored here.
    if (evenement.type == cadre::TypeEvenementIcone::Clic && evenement.bouton == cadre::BoutonSouris::Gauche &&
        evenement.etat == cadre::EtatBouton::Relache)
        montrer_fenetre(app);
}

void montrer_fenetre(cadre::Application& app) {
    (void)app.restaurer_fenetre(FENETRE);
    (void)app.montrer_fenetre(FENETRE);
    (void)app.focaliser_fenetre(FENETRE);
}

void sur_menu_icone(cadre::Application& app, const std::string& id) {
    if (id == "quitter") {
        app.quitter(0);
    } else if (id == "ouvrir") {
        montrer_fenetre(app);
    } else if (id == "dicter") {
        // The lock only for the test: starting and stopping take it themselves.
        bool present = false;
        (void)acceder_en_cours(app).enregistrement.acceder(
            [&](std::optional<Enregistrement>& e) { present = e.has_value(); });
        // `present` stays false when the access fails, which leads to a start. The target window
        // is looked up before `demarrer_dictee` runs, as its argument.
        if (present) arreter_dictee(app);
        else demarrer_dictee(app, plateforme::chercher_fenetre_cible(app.fenetres()));
    }
}

}  // namespace ivorel
