#include <string>

#include "plateforme/dossiers_systeme.hpp"
#include "base/texte_utf8.hpp"

namespace ivorel::plateforme {

namespace {

// A variable counts only when it is set and not empty: an empty value would
// make a path relative to whatever folder the program was started from.
std::optional<std::string> variable_non_vide(const Environnement& env, const char* nom) {
    auto valeur = env.lire(nom);
    if (!valeur || valeur->empty()) return std::nullopt;
    return valeur;
}

// A base folder's variable counts only when it names an absolute path, as
// the XDG rules say of theirs: a relative one would put the data wherever
// the program happened to be started from. One that does not is taken as
// unset.
std::optional<std::string> variable_absolue(const Environnement& env, const char* nom) {
    auto valeur = variable_non_vide(env, nom);
    if (!valeur || valeur->front() != '/') return std::nullopt;
    return valeur;
}

// The first usable source among: the Windows-style variable, the XDG
// variable, $HOME + suffix.
std::optional<std::filesystem::path> dossier_de_base(const Environnement& env, const char* variable,
                                                     const char* variable_xdg, const char* sous_dossier_home) {
    std::optional<std::string> choisi = variable_absolue(env, variable);
    if (!choisi) choisi = variable_absolue(env, variable_xdg);
    if (!choisi) {
        auto home = variable_non_vide(env, "HOME");
        if (home) choisi = (std::filesystem::path(*home) / sous_dossier_home).string();
    }
    if (!choisi || !utf8_valide(*choisi)) return std::nullopt;
    return std::filesystem::path(*choisi);
}

}  // namespace

std::optional<std::filesystem::path> dossier_appdata(const Environnement& env) {
    return dossier_de_base(env, "APPDATA", "XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> dossier_localappdata(const Environnement& env) {
    return dossier_de_base(env, "LOCALAPPDATA", "XDG_DATA_HOME", ".local/share");
}

Resultat<std::filesystem::path> dossier_demarrage_session(const Environnement& env) {
    if (auto xdg = variable_absolue(env, "XDG_CONFIG_HOME")) return std::filesystem::path(*xdg) / "autostart";
    if (auto maison = variable_non_vide(env, "HOME")) return std::filesystem::path(*maison) / ".config" / "autostart";
    return echec("ni XDG_CONFIG_HOME ni HOME ne désignent le dossier de l'utilisateur");
}

}  // namespace ivorel::plateforme
