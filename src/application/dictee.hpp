// The dictation pipeline: the dictation state `EnCours` and the changes it
// announces to its followers, the start and stop of a dictation, the end of
// a dictation on a blocking worker (temporary WAV, engine run, history,
// post-processing, clipboard, typing), the push-to-talk handler and the
// problem reports.
//
// Threads: a start runs on the event loop (shortcut presses, the tray menu);
// a stop runs on the global-shortcut plugin's release thread or, from the
// tray menu, on the event loop; the end of each dictation runs on a blocking
// worker of its own, so that a new dictation may record while earlier ones
// are still being transcribed.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "application/audio_dictee.hpp"
#include "cadre/raccourci.hpp"
#include "plateforme/fenetres.hpp"
#include "coeur/reglages.hpp"
#include "coeur/transcription.hpp"
#include "base/verrouille.hpp"

namespace ivorel {

// The recording in progress.
struct Enregistrement {
    // Bring `fenetre_cible` back to the front before typing: a dictation
    // started from the tray menu that found the window that was in front.
    bool rendre_focus = false;
    plateforme::Fenetre fenetre_cible = 0;  // read only when `rendre_focus`
    Capture capture;
};

// Where the dictations stand, as the user is shown it.
enum class EtatDictee {
    Pret,              // nothing recorded nor transcribed
    EnEnregistrement,  // a recording is open
    EnTranscription,   // no recording, but a stopped dictation is being reduced or transcribed
};

// A follower of the dictation (the tray, which start-up wires). Each change
// is announced on the event loop, the announcing thread waiting for it, and
// the follower is given what is going on when the announcement runs: of
// several changes announced from several threads, the last to run gives the
// latest state, whatever order they were announced in.
struct SuiviDictee {
    // Where the dictations stand changed.
    std::function<void(cadre::Application&, EtatDictee)> etat;
    // A recording was opened or closed: whether one is open now.
    std::function<void(cadre::Application&, bool enregistrement)> enregistrement;
};

// The managed dictation state: the recording in progress, if any, where the
// dictations stand, and who follows them. Registered with no recording at
// start-up. What the dictations work with (the folders, the catalogs) is the
// program's context, in the managed state beside it (`acceder_contexte`).
class EnCours {
public:
    explicit EnCours(std::vector<SuiviDictee> suivis) : suivis(std::move(suivis)) {}

    // Told of every change; fixed at start-up.
    const std::vector<SuiviDictee> suivis;

    // The recording, behind its lock (broken for good when a holder failed).
    Verrouille<std::optional<Enregistrement>> enregistrement;

    // Whether a recording is open, and how many stopped dictations are still
    // being reduced or transcribed; where the dictations stand is derived
    // from both (recording, else transcribing while any is, else ready), so
    // that an earlier dictation that ends during a later one never shows
    // ready.
    std::atomic<bool> enregistre{false};
    std::atomic<int> fins{0};

    // Read and written under `enregistrement`'s lock only. A start holds no
    // lock while it beeps and opens the microphone: `demarrage` says one is
    // under way (a second one is ignored), and a stop that comes meanwhile
    // (a quick release) sets `arret_demande`, which the start carries out
    // once its recording is in place.
    bool demarrage = false;
    bool arret_demande = false;
};

// The application's `EnCours`; one never registered stops the program.
EnCours& acceder_en_cours(cadre::Application& application);

// Starts a dictation, unless one is recording or starting already. With
// `fenetre_cible`, its text is typed into that window, brought back to the
// front. Every failure (no model, no engine, no microphone) is reported.
void demarrer_dictee(cadre::Application& application, std::optional<plateforme::Fenetre> fenetre_cible);

// Stops the dictation in progress, if any, and hands a recording that passes
// the gates to a blocking worker.
void arreter_dictee(cadre::Application& application);

// The push-to-talk handler given to the global-shortcut plugin: a press
// writes "raccourci : appui" and starts a dictation, a release writes
// "raccourci : relâchement" and stops it. Which shortcut fired plays no part.
void sur_raccourci(cadre::Application& application, const cadre::Raccourci& raccourci, cadre::EtatRaccourci etat);

// What a stop hands to the blocking worker.
struct FinDictee {
    std::optional<plateforme::Fenetre> fenetre_cible;
    std::vector<float> echantillons;  // 16 kHz mono
    ReglagesCharges reglages;         // read at the stop
};

// The end of a dictation on a blocking worker: `terminer_dictee`, then where
// the dictations stand announced, then the failure, if any, reported.
void tache_fin_dictee(cadre::Application& application, FinDictee fin);

// The work after a kept recording, up to the typed text. The history gets the
// engine's text before post-processing; when the settings file is there but
// could not be read or decoded (or was set aside as undecodable),
// `history_size` is not the user's and the history is left as it is, with
// one line on the error stream ("historique : laissé tel quel, reglages.json
// n'a pas pu être lu : {}", or "… décodé : {}"). A message (French, or the engine run's English one) when it failed.
Resultat<void> terminer_dictee(cadre::Application& application, std::vector<float> echantillons,
                               const ReglagesCharges& charges, std::optional<plateforme::Fenetre> fenetre_cible);

// Brings `fenetre` back to the front (un-minimised, focused) and waits
// 120 ms for it to settle; false when it no longer exists or did not come.
bool ramener_fenetre(cadre::Application& application, plateforme::Fenetre fenetre);

// Types `texte` into the window in front, pausing `pause` after each
// character; fails with the typing service's own message, which says what
// refused and why.
Resultat<void> saisir_texte(cadre::Application& application, std::string_view texte,
                            std::chrono::milliseconds pause);

// Reports a dictation problem: the event "dictee-probleme" to every page,
// one line on the error stream and, when the settings ask for it, a desktop
// notification. Never fails.
void signaler_probleme(cadre::Application& application, const std::string& message);

inline constexpr const char* MESSAGE_FENETRE_PERDUE =
    "La fenêtre n'a pas pu revenir au premier plan. Le texte est dans le presse-papiers, collez-le avec Ctrl+V.";

}  // namespace ivorel
