// The program's two per-user data folders: the roaming folder (settings) and
// the local data folder (history, models, engines), each named after an
// application identifier. The program's own are resolved once, into its
// context (coeur/contexte_programme.hpp); the take-over resolves the older
// identifier's.
#pragma once

#include <filesystem>
#include <string>

#include "plateforme/environnement.hpp"
#include "base/resultat.hpp"

namespace ivorel {

// The folder `nom` under the roaming application-data folder (APPDATA).
// Creates nothing; fails with "Variable APPDATA absente." when no folder is
// named.
Resultat<std::filesystem::path> dossier_reglages(const std::string& nom, const plateforme::Environnement& env);

// The folder `nom` under the local application-data folder (LOCALAPPDATA);
// fails with "Variable LOCALAPPDATA absente.".
Resultat<std::filesystem::path> dossier_donnees(const std::string& nom, const plateforme::Environnement& env);

// Where the page keeps its data: "webview" in the local data folder
// `donnees`, or that folder's message.
Resultat<std::filesystem::path> dossier_page(const Resultat<std::filesystem::path>& donnees);

}  // namespace ivorel
