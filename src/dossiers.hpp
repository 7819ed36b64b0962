// The program's two per-user data folders: the roaming folder (settings) and
// the local data folder (history, models, engines), each named after an
// application identifier.
#pragma once

#include <filesystem>
#include <string>

#include "plateforme/environnement.hpp"
#include "resultat.hpp"

namespace ivorel {

// The folder `nom` under the roaming application-data folder (APPDATA).
// Reads the environment at each call and creates nothing; fails with
// "Variable APPDATA absente." when no folder is named.
Resultat<std::filesystem::path> dossier_reglages(const std::string& nom, const plateforme::Environnement& env);

// The folder `nom` under the local application-data folder (LOCALAPPDATA);
// fails with "Variable LOCALAPPDATA absente.".
Resultat<std::filesystem::path> dossier_donnees(const std::string& nom, const plateforme::Environnement& env);

// Where the page of the application `nom` keeps its data: "webview" in its
// local data folder; fails as `dossier_donnees`.
Resultat<std::filesystem::path> dossier_page(const std::string& nom, const plateforme::Environnement& env);

}  // namespace ivorel
