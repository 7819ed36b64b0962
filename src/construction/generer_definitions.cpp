// Build-time generator of the page's definitions: writes the JavaScript
// module that the settings page and its test host import, from the program's
// own tables, so that what the page offers is what the program keeps:
//   PLAGES_REGLAGES      each numeric setting's bounds, step and whether it is
//                        whole, which the normalisation clamps to;
//   CHOIX_REGLAGES       the values that each choice setting keeps;
//   REGLAGES_PAR_DEFAUT  the default record, as the program sends it;
//   GROUPES_REGLAGES     the settings form: its groups in display order, each
//                        with its rows (a number's with its range);
//   CLES_PAGE            the keys whose value the page's copy holds for a
//                        save (the form's, and those of the page's own
//                        controls), in file order;
//   CATALOGUE_MODELES, CATALOGUE_MOTEURS  the catalog fields that the page
//                        shows or that the test host needs.
// Every settings' table comes from the declaration REGLAGES_DECLARES. The
// file is rewritten only when its text changes: the build folders that share
// the source tree then never make each other rebuild the page.
//   generer_definitions SORTIE.js
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "construction/generateur.hpp"
#include "coeur/declaration_reglages.hpp"
#include "coeur/modeles.hpp"
#include "coeur/moteur.hpp"
#include "plateforme/fichiers.hpp"
#include "coeur/reglages.hpp"

namespace fs = std::filesystem;
using namespace ivorel;

namespace {

const construction::Generateur GENERATEUR{"generer_definitions", {"SORTIE.js"}};

bool entier(const DeclarationReglage& d) { return std::holds_alternative<std::uint32_t Reglages::*>(d.membre); }

// A number field's range as the page reads it: whole numbers for a u32.
Json plage(const DeclarationReglage& d) {
    const Plage& p = *d.plage;
    const auto nombre = [&](double v) { return entier(d) ? Json(static_cast<std::uint32_t>(v)) : Json(v); };
    return {{"min", nombre(p.minimum)}, {"max", nombre(p.maximum)}, {"pas", nombre(p.pas)}, {"entier", entier(d)}};
}

Json plages() {
    Json j = Json::object();
    for (const DeclarationReglage& d : REGLAGES_DECLARES)
        if (d.plage) j[std::string(d.cle)] = plage(d);
    return j;
}

Json choix() {
    Json j = Json::object();
    for (const DeclarationReglage& d : REGLAGES_DECLARES) {
        if (d.valeurs.empty()) continue;
        Json valeurs = Json::array();
        for (std::string_view v : d.valeurs) valeurs.push_back(v);
        j[std::string(d.cle)] = valeurs;
    }
    return j;
}

// The form's kind of control for a row: the member's kind, and for a text
// whether it is typed or picked from a list.
std::string_view type_ligne(const DeclarationReglage& d) {
    if (std::holds_alternative<bool Reglages::*>(d.membre)) return "bool";
    if (d.plage) return "nombre";
    return d.ligne->saisie == SaisieTexte::liste ? "choix" : "texte";
}

Json champ(const DeclarationReglage& d) {
    const LignePage& l = *d.ligne;
    Json j = {{"cle", d.cle}, {"type", type_ligne(d)}, {"titre", l.titre}, {"aide", l.aide}};
    if (!l.unite.empty()) j["unite"] = l.unite;
    if (l.affichage == Affichage::mode_avance) j["avance"] = true;
    if (l.saisie == SaisieTexte::liste) {
        Json options = Json::array();
        for (const OptionPage& o : l.options) options.push_back({o.valeur, o.libelle});
        j["options"] = options;
    }
    if (d.plage) j.update(plage(d));
    return j;
}

// The groups in display order, each with its rows in the declarations'
// order; a group without a row is left out.
Json groupes() {
    Json j = Json::array();
    for (std::size_t g = 0; g < TITRES_GROUPES.size(); ++g) {
        Json champs = Json::array();
        for (const DeclarationReglage& d : REGLAGES_DECLARES)
            if (d.ligne && d.ligne->groupe == static_cast<GroupePage>(g)) champs.push_back(champ(d));
        if (!champs.empty()) j.push_back({{"titre", TITRES_GROUPES[g]}, {"champs", champs}});
    }
    return j;
}

Json cles_page() {
    Json j = Json::array();
    for (const DeclarationReglage& d : REGLAGES_DECLARES)
        if (edite_par_la_page(d)) j.push_back(d.cle);
    return j;
}

Json modeles() {
    Json j = Json::array();
    for (const Modele& m : CATALOGUE_MODELES)
        j.push_back({{"identifiant", m.identifiant},
                     {"nom", m.nom},
                     {"description", m.description},
                     {"taille_attendue", m.taille_attendue}});
    return j;
}

Json moteurs() {
    Json j = Json::array();
    for (const VarianteMoteur& v : CATALOGUE_MOTEURS)
        j.push_back({{"identifiant", v.identifiant},
                     {"nom", v.nom},
                     {"description", v.description},
                     {"executable", v.executable},
                     {"acceleration", v.acceleration},
                     {"indisponible_parce_que", v.indisponible_parce_que},
                     {"dll_requise", v.dll_requise},
                     {"taille_attendue", v.taille_attendue},
                     {"embarque", v.embarque},
                     {"disponible", v.disponible}});
    return j;
}

std::string module_js() {
    std::string texte = "// Generated from the program's definitions by generer_definitions. Do not edit.\n";
    const auto exporter = [&](const char* nom, const Json& valeur) {
        texte += "export const ";
        texte += nom;
        texte += " = ";
        texte += json_indente(valeur);
        texte += ";\n";
    };
    exporter("PLAGES_REGLAGES", plages());
    exporter("CHOIX_REGLAGES", choix());
    // The record's own JSON text, whose floats have their shortest form.
    exporter("REGLAGES_PAR_DEFAUT", Json::parse(texte_reglages_compact(reglages_par_defaut())));
    exporter("GROUPES_REGLAGES", groupes());
    exporter("CLES_PAGE", cles_page());
    exporter("CATALOGUE_MODELES", modeles());
    exporter("CATALOGUE_MOTEURS", moteurs());
    return texte;
}

int ecrire_module(const fs::path& sortie) {
    const std::string texte = module_js();
    std::error_code erreur;
    if (plateforme::lire_fichier_entier(sortie, erreur) == texte) return 0;
    if (auto dossier = plateforme::creer_dossiers(sortie.parent_path()); !dossier) {
        GENERATEUR.signaler(dossier.erreur());
        return 1;
    }
    // Through a temporary file of this write's own: two build folders may
    // write at once, and the page's build never reads half a module.
    const auto remplacement = plateforme::remplacer_fichier(sortie, ".partiel", texte,
                                                            plateforme::DROITS_LECTURE_POUR_TOUS,
                                                            plateforme::SiEchec::retirer_provisoire);
    if (!remplacement) {
        GENERATEUR.signaler(sortie.string() + " : " + remplacement.erreur());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return GENERATEUR.demarrer(argc, argv, [](std::size_t, const std::vector<std::string>& arguments) {
        return ecrire_module(arguments[0]);
    });
}
