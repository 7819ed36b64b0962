// The page's allow-list: which framework and plugin commands a page may call.
// Commands of the framework and of its plugins are named "module.operation";
// the program's own commands are plain names and never pass through here.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ivorel::cadre {

// A window or webview label pattern; "*" matches any run of characters.
// Compiled once, when the list is built.
class MotifLabel {
public:
    explicit MotifLabel(std::string motif);
    bool correspond(std::string_view label) const;
    const std::string& texte() const { return motif_; }

private:
    std::string motif_;
    std::vector<std::string> morceaux_;  // the pattern cut at each "*"
};

// One grant of one command.
struct Autorisation {
    std::vector<MotifLabel> fenetres;
    std::vector<MotifLabel> vues;
    bool origine_locale = true;  // only the program's own page
};

// A module's catalog: the commands it has and its default grant.
struct CatalogueModule {
    std::string module;
    std::vector<std::string> commandes;       // operation names
    std::vector<std::string> accord_defaut;   // operation names
};

// The catalogs of the framework's own modules, in the order their default
// grants are united.
const std::vector<CatalogueModule>& catalogues_cadre();
// The catalogs of the plugins.
const std::vector<CatalogueModule>& catalogues_plugins();

// A capability as a program declares it.
struct Capacite {
    std::vector<std::string> fenetres;  // label patterns
    std::vector<std::string> vues;
    bool origine_locale = true;
    bool accord_defaut_cadre = true;         // the default grant of every core module
    std::vector<std::string> permissions;    // further "module.operation" names
};

// What the access check is asked about one call.
struct DemandeAcces {
    std::string_view commande;
    std::string_view fenetre;
    std::string_view vue;
    bool locale = true;
};

// The resolved, read-only allow-list.
class ListeAcces {
public:
    // Expands the capabilities against the catalogs.
    static ListeAcces resoudre(const std::vector<Capacite>& capacites, const std::vector<CatalogueModule>& catalogues);

    bool accorde(const DemandeAcces& demande) const;
    std::size_t taille() const { return autorisees_.size(); }
    const std::map<std::string, std::vector<Autorisation>, std::less<>>& autorisees() const { return autorisees_; }
    // The number of entries whose name starts with "module.".
    std::size_t nombre_du_module(std::string_view module) const;

private:
    std::map<std::string, std::vector<Autorisation>, std::less<>> autorisees_;
    std::map<std::string, std::vector<Autorisation>, std::less<>> refusees_;  // deny map: empty
};

// True for a name of the framework's or a plugin's command form.
bool est_commande_cadre(std::string_view nom);

}  // namespace ivorel::cadre
