// Build-time generator of the page's definitions: writes the JavaScript
// module that the settings page and its test host import, from the program's
// own tables, so that what the page offers is what the program keeps:
//   PLAGES_REGLAGES      each numeric setting's bounds, step and whether it is
//                        whole (PLAGES_REGLAGES, which the normalisation
//                        clamps to);
//   CHOIX_REGLAGES       the values that each choice setting keeps;
//   REGLAGES_PAR_DEFAUT  the default record, as the program sends it;
//   CATALOGUE_MODELES, CATALOGUE_MOTEURS  the catalog fields that the page
//                        shows or that the test host needs.
// The file is rewritten only when its text changes: the build folders that
// share the source tree then never make each other rebuild the page.
//   generer_definitions SORTIE.js
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "construction/generateur.hpp"
#include "coeur/modeles.hpp"
#include "coeur/moteur.hpp"
#include "plateforme/fichiers.hpp"
#include "coeur/reglages.hpp"

namespace fs = std::filesystem;
using namespace ivorel;

namespace {

const construction::Generateur GENERATEUR{"generer_definitions", {"SORTIE.js"}};

Json plages() {
    Json j = Json::object();
    for (const PlageReglage& p : PLAGES_REGLAGES) {
        const bool entier = std::holds_alternative<std::uint32_t Reglages::*>(p.champ);
        Json plage = Json::object();
        const auto nombre = [&](double v) { return entier ? Json(static_cast<std::uint32_t>(v)) : Json(v); };
        plage["min"] = nombre(p.minimum);
        plage["max"] = nombre(p.maximum);
        plage["pas"] = nombre(p.pas);
        plage["entier"] = entier;
        j[std::string(p.cle)] = plage;
    }
    return j;
}

Json choix() {
    Json j = Json::object();
    for (const ChoixReglage& c : CHOIX_REGLAGES) {
        Json valeurs = Json::array();
        for (std::string_view v : c.valeurs) valeurs.push_back(v);
        j[std::string(c.cle)] = valeurs;
    }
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
