/*
 * Derives the application's folders by appending a name to the base folder that the environment
 * gives; the paths are only computed here.
 */
#include "coeur/dossiers.hpp"

#include "plateforme/dossiers_systeme.hpp"

namespace ivorel {

Resultat<std::filesystem::path> dossier_reglages(const std::string& nom, const plateforme::Environnement& env) {
    auto base = plateforme::dossier_appdata(env);
    if (!base) return echec("Variable APPDATA absente.");
    return *base / nom;
}

Resultat<std::filesystem::path> dossier_donnees(const std::string& nom, const plateforme::Environnement& env) {
    auto base = plateforme::dossier_localappdata(env);
    if (!base) return echec("Variable LOCALAPPDATA absente.");
    return *base / nom;
}

Resultat<std::filesystem::path> dossier_page(const Resultat<std::filesystem::path>& donnees) {
    // The failure passes through unchanged, so the caller sees the data folder's own message.
    if (!donnees) return donnees;
    return *donnees / "webview";
}

}  // namespace ivorel
