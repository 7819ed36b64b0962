#include "application/dictee.hpp"

#include <fmt/format.h>

#include <thread>
#include <utility>

#include "cadre/application.hpp"
#include "cadre/plugin.hpp"
#include "application/contexte_gere.hpp"
#include "coeur/contexte_programme.hpp"
#include "application/fichier_temporaire.hpp"
#include "coeur/historique.hpp"
#include "base/json.hpp"
#include "base/sorties.hpp"
#include "plateforme/processus.hpp"
#include "plateforme/saisie.hpp"
#include "coeur/texte.hpp"

namespace ivorel {

namespace {

EtatDictee etat_courant(const EnCours& en_cours) {
    if (en_cours.enregistre) return EtatDictee::EnEnregistrement;
    if (en_cours.fins > 0) return EtatDictee::EnTranscription;
    return EtatDictee::Pret;
}

// The followers are told on the event loop, with what is going on when the
// announcement runs there; a caller on another thread waits. A loop that has
// ended is ignored.
void annoncer_etat(cadre::Application& app) {
    EnCours& en_cours = acceder_en_cours(app);
    (void)app.executer_et_attendre([&] {
        const EtatDictee etat = etat_courant(en_cours);
        for (const SuiviDictee& suivi : en_cours.suivis)
            if (suivi.etat) suivi.etat(app, etat);
    });
}

void annoncer_enregistrement(cadre::Application& app) {
    EnCours& en_cours = acceder_en_cours(app);
    (void)app.executer_et_attendre([&] {
        const bool enregistrement = en_cours.enregistre;
        for (const SuiviDictee& suivi : en_cours.suivis)
            if (suivi.enregistrement) suivi.enregistrement(app, enregistrement);
    });
}

// A dictation no longer reduced nor transcribed.
void fin_terminee(cadre::Application& app) {
    acceder_en_cours(app).fins--;
    annoncer_etat(app);
}

// The history step of a dictation. A `history_size` that is the default
// standing for a settings file the user has (one that could not be read or
// decoded) is not the user's choice: its 0 would delete the history, and
// any other size could trim it or keep what the user keeps nothing of. The
// history is then left as it is; only the new text is not kept.
void ajouter_au_historique(const std::string& texte, const ReglagesCharges& charges,
                           const ContexteProgramme& contexte) {
    switch (charges.provenance) {
        case ProvenanceReglages::fichier:
        case ProvenanceReglages::aucun_fichier:
            if (auto r = ajouter_historique(texte, charges.reglages.history_size, contexte); !r)
                journaliser(fmt::format("historique : {}\n", r.erreur()));
            return;
        case ProvenanceReglages::fichier_illisible:
            journaliser(fmt::format("historique : laissé tel quel, reglages.json n'a pas pu être lu : {}\n",
                                    charges.raison));
            return;
        case ProvenanceReglages::fichier_indecodable:
            journaliser(fmt::format("historique : laissé tel quel, reglages.json n'a pas pu être décodé : {}\n",
                                    charges.raison));
            return;
    }
}

}  // namespace

EnCours& acceder_en_cours(cadre::Application& application) { return application.etat<EnCours>(); }

void demarrer_dictee(cadre::Application& app, std::optional<plateforme::Fenetre> fenetre_cible) {
    EnCours& en_cours = acceder_en_cours(app);
    const ContexteProgramme& contexte = acceder_contexte(app);
    const Reglages reglages = charger_reglages(contexte);
    if (auto chemins = chemins_dictee(reglages.model, contexte); std::holds_alternative<ErreurPrealable>(chemins)) {
        signaler_probleme(app, texte_erreur_prealable(std::get<ErreurPrealable>(chemins)));
        return;
    }
    // A second press during a recording, or during this start, is ignored.
    bool libre = false;
    (void)en_cours.enregistrement.acceder([&](std::optional<Enregistrement>& enregistrement) {
        libre = !enregistrement && !en_cours.demarrage;
        if (libre) en_cours.demarrage = true;
    });
    if (!libre) return;
    // The beep, the microphone, the report and the announcements hold no
    // lock of the dictation: a release on its own thread never waits for
    // them.
    if (reglages.start_beep) {
        auto bip = jouer_bip(reglages.beep_frequency_hz, reglages.beep_duration_ms, app.hote_audio());
        if (!bip) journaliser(fmt::format("bip de début : {}\n", bip.erreur()));
    }
    auto capture = demarrer_capture(reglages.microphone, reglages.max_duration_s, app.hote_audio());
    bool arreter = false;
    (void)en_cours.enregistrement.acceder([&](std::optional<Enregistrement>& enregistrement) {
        en_cours.demarrage = false;
        arreter = std::exchange(en_cours.arret_demande, false);
        if (!capture) return;
        enregistrement = Enregistrement{fenetre_cible.has_value(), fenetre_cible.value_or(0), std::move(*capture)};
        en_cours.enregistre = true;
    });
    if (!capture) {
        signaler_probleme(app, capture.erreur());
        return;
    }
    // On the event loop, as the start is: at once.
    annoncer_etat(app);
    annoncer_enregistrement(app);
    // Released while it started: stopped as that release would have.
    if (arreter) arreter_dictee(app);
}

void arreter_dictee(cadre::Application& app) {
    EnCours& en_cours = acceder_en_cours(app);
    std::optional<Enregistrement> enregistrement;
    (void)en_cours.enregistrement.acceder([&](std::optional<Enregistrement>& e) {
        if (!e) {
            if (en_cours.demarrage) en_cours.arret_demande = true;
            return;
        }
        enregistrement = std::exchange(e, std::nullopt);
        en_cours.enregistre = false;
        en_cours.fins++;
    });
    if (!enregistrement) return;
    annoncer_enregistrement(app);

    // These settings, not those of the start, govern the rest.
    ReglagesCharges charges = charger_reglages_et_provenance(acceder_contexte(app));
    const Reglages& reglages = charges.reglages;
    Reduction reduction = terminer_capture(std::move(enregistrement->capture));
    if (reglages.end_beep) {
        auto bip = jouer_bip(reglages.beep_frequency_hz, reglages.beep_duration_ms, app.hote_audio());
        if (!bip) journaliser(fmt::format("bip de fin : {}\n", bip.erreur()));
    }
    switch (appliquer_portes(reduction.echantillons, reduction.duree_ms, reglages)) {
        case Porte::Gardee:
            break;
        case Porte::TropCourte:
        case Porte::TropFaible:
            fin_terminee(app);
            return;
        case Porte::AucunSon:
            fin_terminee(app);
            signaler_probleme(app, MESSAGE_AUCUN_SON);
            return;
    }
    annoncer_etat(app);

    std::optional<plateforme::Fenetre> cible;
    if (enregistrement->rendre_focus) cible = enregistrement->fenetre_cible;
    auto fin = std::make_shared<FinDictee>(FinDictee{cible, std::move(reduction.echantillons), std::move(charges)});
    app.lancer_travail([&app, fin] { tache_fin_dictee(app, std::move(*fin)); });
}

void sur_raccourci(cadre::Application& app, const cadre::Raccourci&, cadre::EtatRaccourci etat) {
    if (etat == cadre::EtatRaccourci::Appuye) {
        journaliser("raccourci : appui\n");
        demarrer_dictee(app, std::nullopt);
    } else {
        journaliser("raccourci : relâchement\n");
        arreter_dictee(app);
    }
}

void tache_fin_dictee(cadre::Application& app, FinDictee fin) {
    auto r = terminer_dictee(app, std::move(fin.echantillons), fin.reglages, fin.fenetre_cible);
    fin_terminee(app);
    if (!r) signaler_probleme(app, r.erreur());
}

Resultat<void> terminer_dictee(cadre::Application& app, std::vector<float> echantillons,
                               const ReglagesCharges& charges, std::optional<plateforme::Fenetre> fenetre_cible) {
    const ContexteProgramme& contexte = acceder_contexte(app);
    const Reglages& reglages = charges.reglages;
    auto chemins = chemins_dictee(reglages.model, contexte);
    if (auto* erreur = std::get_if<ErreurPrealable>(&chemins)) return echec(texte_erreur_prealable(*erreur));
    const CheminsDictee& c = std::get<CheminsDictee>(chemins);

    Resultat<Transcription> transcription = echec("");
    // The image holds the recording's memory until the dictation is over:
    // handing it back costs time that the typing does not wait for.
    const ImageWav image = image_wav(std::move(echantillons));
    {
        auto wav = FichierTemporaire::ecrire("ivorel", fmt::format("ivorel-{}.wav", plateforme::id_processus()),
                                             image.octets(), contexte.dossier_temporaire);
        if (!wav) return echec("Audio non écrit : " + wav.erreur());
        transcription = transcrire(c.moteur, c.modele, wav->chemin(), reglages.language, reglages.threads,
                                   reglages.temperature, invite_initiale(reglages), contexte);
    }  // the WAV is gone, whatever the outcome
    if (!transcription) return echec(transcription.erreur());

    const std::string texte = rogner(transcription->texte);
    if (texte.empty()) return reussi();

    ajouter_au_historique(texte, charges, contexte);

    const std::string traite = texte_traite(texte, reglages);
    const std::string a_saisir = texte_a_saisir(traite, reglages);
    if (reglages.copy_to_clipboard) {
        if (auto r = app.service<cadre::ServicePressePapiers>().ecrire_texte(traite); !r)
            journaliser(fmt::format("presse-papiers : {}\n", r.erreur()));
    }
    if (fenetre_cible && !ramener_fenetre(app, *fenetre_cible)) {
        auto copie = app.service<cadre::ServicePressePapiers>().ecrire_texte(a_saisir);
        if (!copie)
            return echec("La fenêtre n'a pas pu revenir au premier plan, et le texte n'a pas pu être copié non plus : " +
                         copie.erreur());
        signaler_probleme(app, MESSAGE_FENETRE_PERDUE);
        return reussi();
    }
    if (a_saisir.empty()) return reussi();
    return saisir_texte(app, a_saisir, std::chrono::milliseconds(reglages.injection_delay_ms));
}

bool ramener_fenetre(cadre::Application& app, plateforme::Fenetre fenetre) {
    plateforme::Fenetres& fenetres = app.fenetres();
    if (!fenetres.existe(fenetre)) return false;
    if (!fenetres.ramener(fenetre)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    return true;
}

Resultat<void> saisir_texte(cadre::Application& app, std::string_view texte, std::chrono::milliseconds pause) {
    // The platform layer's own words say what refused the typing and why
    // (on X11: no free key code, the display gone, a text that is not
    // UTF-8; on Windows: its refusal of the synthetic input).
    return app.saisie().saisir(texte, pause);
}

void signaler_probleme(cadre::Application& application, const std::string& message) {
    // The page receives the message as a JSON string; a message that is not
    // valid UTF-8 has its bad bytes replaced rather than being lost.
    application.emettre("dictee-probleme", json_compact(Json(message)));
    journaliser(fmt::format("dictée : {}\n", message));
    if (charger_reglages(acceder_contexte(application)).notifications)
        (void)application.service<cadre::ServiceNotifications>().notifier("Ivorel", message);
}

}  // namespace ivorel
