/*
 * Decides whether a window or view may call a command. ListeAcces::resoudre turns capacities into
 * a map from command name to grants, adding the catalogues' default operations when a capacity
 * asks for them. accorde then looks up the requested command and compares the caller's labels with
 * the patterns stored in its grants. A command absent from the map is refused. Catalogue
 * operations are named "module.operation", and both the default grants and the counting by module
 * rely on that form.
 */
#include "cadre/acces.hpp"

namespace ivorel::cadre {

// Cuts the pattern at each star, so there is always one more piece than stars. "main-*" gives
// "main-" and an empty piece, "*" gives two empty pieces, and a pattern without a star gives
// itself.
MotifLabel::MotifLabel(std::string motif) : motif_(std::move(motif)) {
    std::size_t debut = 0;
    for (;;) {
        auto etoile = motif_.find('*', debut);
        morceaux_.push_back(motif_.substr(debut, etoile == std::string::npos ? std::string::npos : etoile - debut));
        if (etoile == std::string::npos) break;
        debut = etoile + 1;
    }
}

bool MotifLabel::correspond(std::string_view label) const {
    // Without a star the whole label must be equal; case counts.
    if (morceaux_.size() == 1) return label == morceaux_[0];
    // First piece anchored at the start, last at the end, the others in order.
    const auto& premier = morceaux_.front();
    const auto& dernier = morceaux_.back();
    // Keeps the first and last pieces from sharing characters: "ab*ba" needs at least four, so
    // "aba" does not match. The two substr calls below also rely on it. With "*" both pieces are
    // empty and every label passes, the empty one included.
    if (label.size() < premier.size() + dernier.size()) return false;
    if (label.substr(0, premier.size()) != premier) return false;
    if (label.substr(label.size() - dernier.size()) != dernier) return false;
    std::size_t pos = premier.size();
    const std::size_t fin = label.size() - dernier.size();
    // Each middle piece is taken at its earliest place, which leaves the most room for the
    // following ones. For "a*b*c" on "aXbYc" the search covers positions 1 to 3, finds "b" at 2
    // and goes on from 3. Cutting the label at fin keeps a middle piece from using characters of
    // the last one.
    for (std::size_t i = 1; i + 1 < morceaux_.size(); ++i) {
        auto trouve = label.substr(0, fin).find(morceaux_[i], pos);
        if (trouve == std::string_view::npos) return false;
        pos = trouve + morceaux_[i].size();
    }
    return true;
}

namespace {

// The first list is both granted by default and part of the commands; the second adds commands
// that are not granted by default. For "vue" that makes 4 default operations out of 12 commands.
CatalogueModule module(std::string nom, std::vector<std::string> accord, std::vector<std::string> autres) {
    CatalogueModule c{std::move(nom), accord, accord};
    c.commandes.insert(c.commandes.end(), autres.begin(), autres.end());
    return c;
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid. Moving a
// name from a module's second list to its first grants it to every capacity resolved with these
// catalogues and accord_defaut_cadre set.
const std::vector<CatalogueModule>& catalogues_cadre() {
    static const std::vector<CatalogueModule> catalogues = {
        module("chemins",
               {"nom_base", "dossier", "extension", "est_absolu", "joindre", "normaliser", "resoudre", "dossier_connu"},
               {}),
        module("evenements", {"emettre", "emettre_vers", "ecouter", "cesser_ecoute"}, {}),
        module("fenetre",
               {"titre", "theme", "position_interieure", "position_exterieure", "taille_interieure",
                "taille_exterieure", "facteur_echelle", "est_focalisee", "est_visible", "est_active", "est_decoree",
                "est_redimensionnable", "est_fermable", "est_agrandissable", "est_reductible", "est_agrandie",
                "est_reduite", "est_plein_ecran", "est_toujours_dessus", "position_curseur", "liste",
                "moniteurs_disponibles", "moniteur_courant", "moniteur_principal", "moniteur_au_point",
                "identifiant_activite", "identifiant_scene", "basculer_agrandissement_interne"},
               {"cacher", "reduire", "fermer", "detruire", "montrer", "focaliser", "commencer_glisser",
                "commencer_redimensionner", "basculer_agrandissement", "agrandir", "desagrandir", "restaurer",
                "centrer", "definir_titre", "definir_taille", "definir_taille_minimale", "definir_taille_maximale",
                "definir_position", "definir_decorations", "definir_ombre", "definir_redimensionnable",
                "definir_plein_ecran", "definir_toujours_dessus", "definir_toujours_dessous", "definir_icone",
                "definir_focalisable", "definir_barre_taches", "definir_protection_capture", "definir_curseur",
                "definir_position_curseur", "definir_theme", "definir_fond", "demander_attention"}),
        module("vue", {"liste", "position", "taille", "basculer_outils"},
               {"creer", "fermer", "definir_taille", "definir_position", "focaliser", "definir_zoom",
                "definir_fond", "reparenter"}),
        module("application",
               {"nom", "version", "identifiant", "type_paquet", "version_cadre", "fenetres_multiples",
                "ajouter_ecouteur", "retirer_ecouteur"},
               {"montrer", "cacher", "definir_theme", "retirer_donnees"}),
        module("images", {"depuis_octets", "depuis_chemin", "nouvelle", "pixels", "taille"}, {}),
        module("ressources", {"fermer"}, {}),
        module("menus",
               {"nouveau", "par_defaut", "nouvel_element", "ajouter", "inserer", "ajouter_debut", "retirer",
                "retirer_position", "texte", "definir_texte", "est_coche", "definir_coche", "est_actif",
                "definir_actif", "definir_icone", "definir_accelerateur", "elements", "chercher",
                "afficher_contextuel", "definir_menu_application", "definir_menu_fenetre", "definir_menu_aide"},
               {}),
        module("plateau",
               {"nouveau", "chercher", "retirer", "definir_icone", "definir_icone_modele",
                "definir_icone_menu_modele", "definir_menu", "definir_menu_clic_gauche",
                "definir_dossier_temporaire", "definir_titre", "definir_infobulle", "definir_visible"},
               {}),
    };
    return catalogues;
}

// All the default lists are empty here: a capacity gains nothing from these modules through
// accord_defaut_cadre and must name each operation in its permissions, such as
// "demarrage.activer".
const std::vector<CatalogueModule>& catalogues_plugins() {
    static const std::vector<CatalogueModule> catalogues = {
        module("demarrage", {}, {"activer", "desactiver", "est_active"}),
        module("raccourcis", {}, {"enregistrer", "enregistrer_plusieurs", "desenregistrer", "tout_desenregistrer",
                                  "est_enregistre"}),
        module("presse_papiers", {}, {"ecrire_texte", "lire_texte", "ecrire_image", "lire_image", "ecrire_html",
                                      "effacer"}),
        module("notifications", {}, {"notifier", "permission_accordee", "demander_permission", "actions",
                                     "retirer", "retirer_toutes"}),
    };
    return catalogues;
}

ListeAcces ListeAcces::resoudre(const std::vector<Capacite>& capacites,
                                const std::vector<CatalogueModule>& catalogues) {
    ListeAcces liste;
    for (const auto& capacite : capacites) {
        std::vector<std::string> noms;
        if (capacite.accord_defaut_cadre)
            for (const auto& c : catalogues)
                for (const auto& op : c.accord_defaut) noms.push_back(c.module + "." + op);
        // Permissions are full names taken as written, without a check against the catalogues. An
        // unknown name makes an entry of its own and raises no error.
        noms.insert(noms.end(), capacite.permissions.begin(), capacite.permissions.end());
        for (const auto& nom : noms) {
            // Each name receives its own grant, with the window and view patterns of the capacity
            // cut into pieces here, so that accorde only has to compare.
            Autorisation a;
            for (const auto& m : capacite.fenetres) a.fenetres.emplace_back(m);
            for (const auto& m : capacite.vues) a.vues.emplace_back(m);
            a.origine_locale = capacite.origine_locale;
            auto& liste_nom = liste.autorisees_[nom];
            // The first grant recorded for a name stays; a repeated name, in this capacity or a
            // later one, leaves it unchanged.
            if (liste_nom.empty()) liste_nom.push_back(std::move(a));
        }
    }
    return liste;
}

bool ListeAcces::accorde(const DemandeAcces& demande) const {
    // Looked at before the grants, so a refusal wins over any of them.
    if (refusees_.count(demande.commande) != 0) return false;
    auto it = autorisees_.find(demande.commande);
    if (it == autorisees_.end()) return false;
    for (const auto& a : it->second) {
        // A grant limited to local origins is skipped for another origin, but the remaining grants
        // are still tried.
        if (a.origine_locale && !demande.locale) continue;
        // A match on either the window label or the view label is enough. A grant with no pattern
        // in both lists matches nothing.
        for (const auto& m : a.fenetres)
            if (m.correspond(demande.fenetre)) return true;
        for (const auto& m : a.vues)
            if (m.correspond(demande.vue)) return true;
    }
    return false;
}

// Counts distinct command names, not grants. The dot must follow the module name directly, so
// "vue" counts "vue.creer" but not "vues.creer". The size test comes first because it keeps the
// index of that dot in range.
std::size_t ListeAcces::nombre_du_module(std::string_view module) const {
    std::size_t n = 0;
    for (const auto& [nom, _] : autorisees_)
        if (nom.size() > module.size() && nom.compare(0, module.size(), module) == 0 && nom[module.size()] == '.') ++n;
    return n;
}

// A dot anywhere decides: "fenetre.titre" is a framework command, "titre" is not. Plugin
// operations carry a dot too and give true, so a command meant to stay outside this group must
// have none in its name.
bool est_commande_cadre(std::string_view nom) { return nom.find('.') != std::string_view::npos; }

}  // namespace ivorel::cadre
