// The fixed catalog of speech models, the files of each model in the models
// folder, and the status of each model that the page shows.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/resultat.hpp"

namespace ivorel {

// One model of the catalog. Every text is a constant of the program.
struct Modele {
    std::string_view identifiant;  // the value of the setting `model`
    std::string_view nom;          // display name
    std::string_view fichier;      // file name in the models folder
    std::string_view url;          // HTTPS address of the model file
    std::string_view empreinte;    // SHA-256 of the model file; also the marker's content
    std::string_view description;
    std::uint64_t taille_attendue;  // size of the model file in bytes
};

// The catalog of models, in the order of every list of models.
extern const std::array<Modele, 3> CATALOGUE_MODELES;

// What the program shares (coeur/contexte_programme.hpp): its folders, the
// catalogs.
struct ContexteProgramme;

// The entry of `catalogue` with exactly this identifier, or null.
const Modele* trouver_modele(std::span<const Modele> catalogue, std::string_view identifiant);

// Paths of a model in the folder `modeles` of the context's local data
// folder, or that folder's message. They take a catalog entry, never a text from
// the page, so no outside text ever becomes part of a path.
Resultat<std::filesystem::path> chemin_modele(const Modele& modele, const ContexteProgramme& contexte);
// "{fichier}.partiel": the bytes received so far while a download is incomplete.
Resultat<std::filesystem::path> chemin_partiel_modele(const Modele& modele, const ContexteProgramme& contexte);
// "{fichier}.verifie": holds the catalog digest once the file has matched it.
Resultat<std::filesystem::path> chemin_marque_modele(const Modele& modele, const ContexteProgramme& contexte);
// "{fichier}.verrou": the lock file that keeps the commands that write or
// remove the model's files in different processes apart.
Resultat<std::filesystem::path> chemin_verrou_modele(const Modele& modele, const ContexteProgramme& contexte);

// The suffix of the names that a deletion moves a model's files to, in their
// folder, before a worker frees their blocks: ggml-small.bin.supprime, then
// ggml-small.2.bin.supprime…, ggml-small.bin.partiel.supprime…
inline constexpr std::string_view SUFFIXE_SUPPRESSION = ".supprime";

// At the program's start: removes the files that deletions of the context's
// models moved aside and did not get to free (the program stopped first).
void retirer_restes_suppressions_modeles(const ContexteProgramme& contexte);

// The suffix of the temporary file that the write of a marker (a model's or
// an engine's) goes through before it is renamed onto the marker:
// ggml-small.bin.4711-2.verifie.tmp, installe.4711-2.empreinte.tmp.
inline constexpr std::string_view SUFFIXE_PROVISOIRE_MARQUE = ".tmp";

// At the program's start: removes beside the marker `marque` the temporary
// files that writes of it killed midway left, this process's id included
// (one of an earlier boot); those of another process still running, which
// may be writing it now, stay.
void retirer_restes_marque(const std::filesystem::path& marque);

// At the program's start: the same for the marker of each model of the
// context's catalog.
void retirer_restes_marques_modeles(const ContexteProgramme& contexte);

// The status of one model, as the page receives it.
struct EtatModele {
    std::string identifiant;
    std::string nom;
    std::string description;
    std::uint64_t taille_attendue = 0;
    std::uint64_t octets_locaux = 0;
    bool complet = false;
    bool verifie = false;
    bool reprise_possible = false;
    bool actif = false;

    bool operator==(const EtatModele&) const = default;
};

// The status of `modele` from what is on disk now; `actif` when its
// identifier is `selection`. Never fails: what cannot be found counts as
// absent.
EtatModele etat_modele(const Modele& modele, std::string_view selection, const ContexteProgramme& contexte);

// The statuses of the context's catalog in its order, with `selection` as
// the chosen model. Never fails.
std::vector<EtatModele> etat_modeles(std::string_view selection, const ContexteProgramme& contexte);
// The same, the selection being the settings' `model`.
std::vector<EtatModele> etat_modeles(const ContexteProgramme& contexte);

// The JSON object of a status, its keys in field order.
Json json_etat_modele(const EtatModele& etat);
// Its compact JSON text.
std::string serialiser_etat_modele(const EtatModele& etat);
// A list of statuses as a compact JSON array.
std::string serialiser_etats_modeles(const std::vector<EtatModele>& etats);

}  // namespace ivorel
