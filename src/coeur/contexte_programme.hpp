// What the program's modules share, made once when the program starts: the
// data folders, the temporary folder and the start-at-login entries' folder
// resolved from the environment, the running executable (where the shipped
// engine lies, and what heads the engine's PATH), the two catalogs, the
// download client's options, the loop-stall meter's switch. The program's
// entry (`point_entree`) reads the environment once to make it, and nothing
// below the entry reads the environment again. The interface mode holds it
// in the application's managed state (`acceder_contexte`,
// application/contexte_gere.hpp); the console mode passes it down itself.
//
// The settings are not part of it: every use reads the settings file
// afresh, so that a change saved by the page applies at once.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "coeur/modeles.hpp"
#include "coeur/moteur.hpp"
#include "coeur/options_http.hpp"
#include "plateforme/environnement.hpp"
#include "base/resultat.hpp"

namespace ivorel {

// Whether the interface's event loop writes its stalls on the error stream.
enum class JournalBoucle {
    Aucun,
    Erreurs,  // asked for by IVOREL_MESURE_BOUCLE=1
};

// The points of an engine installation at which a test may stop it.
enum class EtapeInstallation {
    extraction,   // a file of the archive written into the staging folder
    permutation,  // the installed folder renamed aside, the new one not yet renamed in
};

// What tests hook into the program's work, to act at a known point of it;
// the program leaves both empty.
struct CrochetsEssai {
    // On an engine installation's thread at each of its points above (to
    // kill the process there).
    std::function<void(EtapeInstallation)> pendant_etape = {};
    // On a model digest's thread once its first piece is read (a download's
    // or a verification's).
    std::function<void()> apres_premier_morceau = {};
};

struct ContexteProgramme {
    // The roaming folder of the application (settings), or "Variable APPDATA
    // absente." when the environment names none.
    Resultat<std::filesystem::path> dossier_reglages = echec("Variable APPDATA absente.");
    // The local data folder (history, models, engines, the page's data), or
    // "Variable LOCALAPPDATA absente.".
    Resultat<std::filesystem::path> dossier_donnees = echec("Variable LOCALAPPDATA absente.");
    // The system's temporary folder.
    std::filesystem::path dossier_temporaire;
    // The running executable, or the system's error text: the shipped engine
    // lies in `moteur` beside it, and its folder heads the engine's PATH.
    Resultat<std::filesystem::path> executable = echec("exécutable inconnu");
    // This process's PATH (empty when unset or not UTF-8), which the engine's
    // child process gets behind the executable's folder.
    std::string path;
    // The folder where the system libraries that engine variants need are
    // looked for: System32 under SystemRoot ("C:\Windows" when unset).
    std::filesystem::path dossier_systeme;
    // The folder of the user's start-at-login entries
    // (`plateforme::dossier_demarrage_session`), or why there is none.
    Resultat<std::filesystem::path> dossier_demarrage_session = echec("dossier de démarrage de session inconnu");
    // What the interface's loop-stall meter writes.
    JournalBoucle journal_boucle = JournalBoucle::Aucun;

    // The catalogs: the program's; tests give entries of their own
    // (addresses on 127.0.0.1).
    std::span<const Modele> modeles = CATALOGUE_MODELES;
    std::span<const VarianteMoteur> moteurs = CATALOGUE_MOTEURS;
    // The download client's options (tests trust their own authority).
    http::Options http;

    // Tests only: the program leaves them empty.
    CrochetsEssai essais;
};

// The program's context: the folders of the application identifier, the
// temporary folder and the start-at-login entries' folder as `env` names
// them, the running executable, `env`'s PATH, SystemRoot and
// IVOREL_MESURE_BOUCLE, the program's catalogs and the default client
// options.
ContexteProgramme contexte_programme(const plateforme::Environnement& env);
// The same with `executable` in place of the running one (tests: a program
// folder of their own, where the shipped engine is looked for).
ContexteProgramme contexte_programme(const plateforme::Environnement& env,
                                     Resultat<std::filesystem::path> executable);

}  // namespace ivorel
