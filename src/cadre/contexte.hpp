// The application context: the fixed description of the program that the
// desktop framework is built from (identity, window, security policy,
// embedded files, window icon, package information, permissions, where the
// page keeps its data, whether the event loop is measured).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cadre/acces.hpp"
#include "cadre/actifs.hpp"
#include "cadre/fenetre.hpp"
#include "cadre/mesure_boucle.hpp"
#include "base/resultat.hpp"

namespace ivorel {

struct VersionSemantique {
    std::uint64_t majeure = 0;
    std::uint64_t mineure = 0;
    std::uint64_t correctif = 0;
    std::string pre_publication;  // empty: none
    std::string construction;     // empty: none
};

struct InformationsPaquet {
    std::string nom;
    VersionSemantique version;
    std::string auteurs;
    std::string description;
    std::string nom_paquet;
};

// The permission authority: the modules' catalogs and the resolved allow-list.
struct Autorisations {
    std::vector<cadre::CatalogueModule> catalogues;
    cadre::ListeAcces liste;
};

struct ContexteApplication {
    // Identity.
    std::string nom_produit;
    std::string version;
    std::string identifiant;
    // The windows the framework creates at start.
    std::vector<cadre::DescriptionFenetre> fenetres;
    // The page's content security policy, before the framework completes it.
    std::string politique_securite;
    // Where the front end was embedded from, relative to the configuration.
    std::string dossier_interface;
    cadre::FichiersEmbarques fichiers;
    cadre::Image icone_fenetre;
    InformationsPaquet paquet;
    Autorisations autorisations;
    // No global script interface: the page's own script wraps the bridge.
    bool interface_globale = false;
    // The folder where a window's page keeps its data (storage, cache) unless
    // the window browses privately, or why there is none (the page then
    // keeps nothing). The runtime creates it, for this user alone.
    Resultat<std::filesystem::path> dossier_page = echec("aucun dossier n'est donné pour les données de la page");
    // Whether the runtime measures its event loop's stalls (see
    // mesure_boucle.hpp); the program's start-up sets it from its own
    // context.
    cadre::MesureBoucle mesure_boucle = cadre::MesureBoucle::Eteinte;
};

}  // namespace ivorel
