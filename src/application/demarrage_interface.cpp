/*
 * Assembles the desktop application and runs it until the process ends. The program's handlers and
 * shared state are first gathered as optional pieces, then registered on a builder together with
 * the desktop layer's plugins. The application context is created apart, on a larger stack, and
 * joins the builder only when the application is constructed. Control then stays in the event
 * loop, and its exit code becomes that of the process without a normal return.
 */
#include "application/demarrage_interface.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include "cadre/application_commune.hpp"
#include "application/commandes.hpp"
#include "configuration/configuration.hpp"
#include "configuration/fichiers_interface.hpp"
#include "application/dictee.hpp"
#include "coeur/dossiers.hpp"
#include "application/fichier_temporaire.hpp"
#include "application/plateau_dictee.hpp"
#include "plateforme/fils.hpp"
#include "application/telechargement.hpp"

namespace ivorel {

PiecesInterface pieces_interface(const ContexteProgramme& contexte) {
    PiecesInterface pieces;
    pieces.commandes = gestionnaire_commandes();
    // What every module works with, then the model downloads' stop flags,
    // which the commands reach, then the dictation state, which the tray
    // follows.
    pieces.etats = [contexte](cadre::ConstructeurApplication& b) {
        // The lambda owns its copy of the context, so it does not depend on the caller's reference
        // when it runs. Commands and dictation later look this object up by its type through
        // `acceder_contexte`.
        b.gerer(std::make_shared<ContexteProgramme>(contexte));
        b.gerer(std::make_shared<Interruptions>());
        // The tray's follower is in the list from the start, so the first dictation announcement
        // already reaches it.
        b.gerer(std::make_shared<EnCours>(std::vector<SuiviDictee>{suivi_plateau()}));
    };
    pieces.preparation = preparer_application;
    pieces.evenements_fenetre = sur_fermeture;
    return pieces;
}

cadre::ConstructeurApplication assembler_interface(bool afficher, PiecesInterface pieces,
                                                   const cadre::ServicesBureau& bureau,
                                                   const ContexteProgramme& contexte) {
    cadre::ConstructeurApplication b;
    b.plugin(bureau.plugin_demarrage_automatique({"--autostart"}, contexte.dossier_demarrage_session));
    if (pieces.commandes) b.commandes(std::move(pieces.commandes));
    b.plugin(bureau.plugin_raccourcis_globaux());
    b.plugin(bureau.plugin_presse_papiers());
    b.plugin(bureau.plugin_notifications());
    // The framework's own tray, with which the setup step builds its icon.
    b.plugin(bureau.plugin_plateau());
    // Runs at once, filling the builder, whereas the setup step below is only stored for later.
    if (pieces.etats) pieces.etats(b);
    if (pieces.preparation)
        b.preparation([preparation = std::move(pieces.preparation), afficher](cadre::Application& app) {
            return preparation(app, afficher);
        });
    if (pieces.evenements_fenetre) b.sur_evenement_fenetre(std::move(pieces.evenements_fenetre));
    return b;
}

ContexteApplication contexte_sur_fil_dedie(const ContexteProgramme& programme, CreationContexte creer) {
    if (creer == nullptr) creer = &creer_contexte;
    const cadre::FichiersEmbarques fichiers = fichiers_interface();
    // Filled by the other thread through a reference capture, which is sound because
    // `executer_sur_fil` returns only once that thread has finished.
    std::optional<ContexteApplication> contexte;
    auto fil = plateforme::executer_sur_fil(8u * 1024 * 1024, [&] {
        // Named from within, so that the name is there before any work.
        plateforme::nommer_fil("creer-contexte");
        // An exception leaving a thread's function would end in `std::terminate`, so a failure is
        // reported here and exits with 101.
        try {
            contexte = creer(fichiers);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "création du contexte d'application : %s\n", e.what());
            std::fputs("la création du contexte d'application généré a échoué\n", stderr);
            std::fflush(stderr);
            std::_Exit(101);
        }
    });
    if (!fil) cadre::arret_fatal("unable to create thread with 8MiB stack: " + fil.erreur());
    if (!contexte) cadre::arret_fatal("la création du contexte d'application généré a échoué");
    contexte->dossier_page = dossier_page(programme.dossier_donnees);
    contexte->mesure_boucle = programme.journal_boucle == JournalBoucle::Erreurs ? cadre::MesureBoucle::Journalisee
                                                                                 : cadre::MesureBoucle::Eteinte;
    // The explicit move is needed: `*contexte` is not a plain local name, so returning it alone
    // would copy.
    return std::move(*contexte);
}

void lancer_interface(bool afficher, const cadre::ServicesBureau& bureau, const ContexteProgramme& programme) {
    auto constructeur = assembler_interface(afficher, pieces_interface(programme), bureau, programme);
    auto contexte = contexte_sur_fil_dedie(programme);
    // Background tasks keep references to this application; it is never destroyed, since every
    // path below ends the process.
    auto app = std::move(constructeur).construire(bureau, std::move(contexte));
    if (!app) cadre::arret_fatal("l'interface n'a pas pu demarrer : " + app.erreur());
    const int code = (*app)->executer();
    // Dictations still being transcribed end with the process (their
    // engines with their threads): their recordings go first.
    retirer_fichiers_temporaires();
    // `std::_Exit` flushes no stdio buffer and runs no destructor, so pending output must be
    // written out first.
    std::fflush(stdout);
    std::fflush(stderr);
    // The worker pools and the toolkit are not torn down: the process ends here.
    std::_Exit(code);
}

// A C name carries no parameter types, so a signature that drifts from the loader's pointer type
// is caught here, at compile time.
static_assert(std::is_same_v<decltype(&ivorel_demarrer_interface), LancementInterface>);

}  // namespace ivorel

void ivorel_demarrer_interface(bool afficher, const ivorel::cadre::ServicesBureau& bureau,
                               const ivorel::ContexteProgramme& contexte) {
    ivorel::lancer_interface(afficher, bureau, contexte);
}
