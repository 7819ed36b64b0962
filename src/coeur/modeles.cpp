/*
 * Derives the paths of a model's files from its catalog entry and works out the model's state from
 * their sizes and the marker's text. The model, partial, marker and lock paths all come from one
 * helper, and the status and the removal of leftovers go through the same path functions, so they
 * agree on the names. Nothing is kept between calls: a status looks at the disk again, and the
 * JSON functions only turn finished statuses into text.
 */
#include "coeur/modeles.hpp"

#include <system_error>

#include "coeur/contexte_programme.hpp"
#include "plateforme/fichiers.hpp"
#include "coeur/reglages.hpp"
#include "coeur/texte.hpp"

namespace ivorel {

// The size, digest and file name of an entry must change together. A file is complete only at
// exactly this size, and a marker counts only when it equals this digest. The file name is also
// the stem of the partial, marker and lock names, so a new name leaves the files already on disk
// unfound.
const std::array<Modele, 3> CATALOGUE_MODELES{{
    {"small", "Small", "ggml-small.bin",
     "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-small.bin",
     "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b",
     "Le plus rapide, et le plus léger à télécharger. Suffisant pour dicter des phrases courtes.",
     487601967},
    {"medium", "Medium", "ggml-medium.bin",
     "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-medium.bin",
     "6c14d5adee5f86394037b4e4e8b59f1673b6cee10e3cf0b11bbdbee79c156208",
     "Le bon compromis entre précision et rapidité pour un usage quotidien.", 1533763059},
    {"large-v3", "Large v3", "ggml-large-v3.bin",
     "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3.bin",
     "64d182b440b98d5203c4f9bd541544d84c605196c4f7b845dfa11fb23594d1e2",
     "Le plus précis, mais lourd à télécharger et plus lent à la transcription.", 3095033483},
}};

// The pointer leads into the caller's array and lasts no longer than that. The match is exact,
// case included: "Small" does not find "small".
const Modele* trouver_modele(std::span<const Modele> catalogue, std::string_view identifiant) {
    for (const Modele& modele : catalogue)
        if (modele.identifiant == identifiant) return &modele;
    return nullptr;
}

namespace {

// Only builds the path: no folder is created and the file need not exist.
Resultat<std::filesystem::path> dans_dossier_modeles(const std::string& nom,
                                                     const ContexteProgramme& contexte) {
    const auto& dossier = contexte.dossier_donnees;
    if (!dossier) return echec(dossier.erreur());
    return *dossier / "modeles" / nom;
}

// The size of the file at `chemin` (links followed), 0 when there is none or
// its metadata cannot be read.
std::uint64_t taille_ou_zero(const std::filesystem::path& chemin) {
    // An empty path is how `etat_modele` passes on a folder that could not be resolved.
    if (chemin.empty()) return 0;
    std::error_code erreur;
    const auto taille = std::filesystem::file_size(chemin, erreur);
    // On failure `file_size` returns the largest value of its type, so the error must be tested
    // before the size is used.
    return erreur ? 0 : static_cast<std::uint64_t>(taille);
}

// True when the marker's whole text, trimmed of white space at both ends,
// equals `empreinte` byte for byte.
bool marque_valide(const std::filesystem::path& chemin, std::string_view empreinte) {
    if (chemin.empty()) return false;
    std::error_code erreur;
    const auto texte = plateforme::lire_fichier_entier(chemin, erreur);
    // The trimming lets a marker that ends with a line break match; a digest in the other letter
    // case does not.
    return texte && rogner(*texte) == empreinte;
}

}  // namespace

Resultat<std::filesystem::path> chemin_modele(const Modele& modele, const ContexteProgramme& contexte) {
    return dans_dossier_modeles(std::string(modele.fichier), contexte);
}

Resultat<std::filesystem::path> chemin_partiel_modele(const Modele& modele,
                                                      const ContexteProgramme& contexte) {
    return dans_dossier_modeles(std::string(modele.fichier) + ".partiel", contexte);
}

Resultat<std::filesystem::path> chemin_marque_modele(const Modele& modele,
                                                     const ContexteProgramme& contexte) {
    return dans_dossier_modeles(std::string(modele.fichier) + ".verifie", contexte);
}

Resultat<std::filesystem::path> chemin_verrou_modele(const Modele& modele,
                                                     const ContexteProgramme& contexte) {
    return dans_dossier_modeles(std::string(modele.fichier) + ".verrou", contexte);
}

void retirer_restes_marque(const std::filesystem::path& marque) {
    // The sweep starts from the file that a symbolic link names, since a replacement writes its
    // temporary files beside that one.
    plateforme::retirer_variantes(plateforme::fichier_designe(marque), SUFFIXE_PROVISOIRE_MARQUE,
                                  plateforme::Variantes::au_demarrage);
}

void retirer_restes_marques_modeles(const ContexteProgramme& contexte) {
    for (const Modele& modele : contexte.modeles)
        if (auto marque = chemin_marque_modele(modele, contexte)) retirer_restes_marque(*marque);
}

// Sweeps the names of the model file, the partial file and the marker, but not the lock. A path
// that cannot be resolved is skipped silently.
void retirer_restes_suppressions_modeles(const ContexteProgramme& contexte) {
    // Without the model's lock: nothing but a deletion's worker ever uses
    // those names, and only to remove them too.
    for (const Modele& modele : contexte.modeles)
        for (const auto& chemin : {chemin_modele(modele, contexte), chemin_partiel_modele(modele, contexte),
                                   chemin_marque_modele(modele, contexte)})
            if (chemin) plateforme::retirer_variantes(*chemin, SUFFIXE_SUPPRESSION);
}

EtatModele etat_modele(const Modele& modele, std::string_view selection, const ContexteProgramme& contexte) {
    // A folder that cannot be resolved gives empty paths: nothing is found.
    const auto ou_vide = [](Resultat<std::filesystem::path> chemin) {
        return chemin ? std::move(chemin).valeur() : std::filesystem::path();
    };
    const auto fichier = ou_vide(chemin_modele(modele, contexte));
    const auto partiel = ou_vide(chemin_partiel_modele(modele, contexte));
    const auto marque = ou_vide(chemin_marque_modele(modele, contexte));

    // Each size is read once, so `complet` and `octets_locaux` below rest on the same figure.
    const std::uint64_t taille_fichier = taille_ou_zero(fichier);
    const std::uint64_t taille_partiel = taille_ou_zero(partiel);

    EtatModele etat;
    etat.identifiant = modele.identifiant;
    etat.nom = modele.nom;
    etat.description = modele.description;
    etat.taille_attendue = modele.taille_attendue;
    // A missing file has size 0, so without the first test an entry whose expected size is 0 would
    // count as complete with nothing on disk.
    etat.complet = modele.taille_attendue != 0 && taille_fichier == modele.taille_attendue;
    // The marker is read only for a complete file, so one left beside a truncated file verifies
    // nothing. The model's bytes are not hashed here.
    etat.verifie = etat.complet && marque_valide(marque, modele.empreinte);
    // With no model file and a partial of 1000 bytes, `complet` is false, this is true and
    // `octets_locaux` is 1000. Once the model is complete, a leftover partial is ignored.
    etat.reprise_possible = !etat.complet && taille_partiel > 0;
    etat.octets_locaux = etat.complet ? taille_fichier : taille_partiel;
    // Independent of the disk: a model that is not downloaded can be the active one, and an
    // unknown selection leaves every model inactive.
    etat.actif = modele.identifiant == selection;
    return etat;
}

std::vector<EtatModele> etat_modeles(std::string_view selection, const ContexteProgramme& contexte) {
    std::vector<EtatModele> etats;
    etats.reserve(contexte.modeles.size());
    for (const Modele& modele : contexte.modeles) etats.push_back(etat_modele(modele, selection, contexte));
    return etats;
}

std::vector<EtatModele> etat_modeles(const ContexteProgramme& contexte) {
    return etat_modeles(charger_reglages(contexte).model, contexte);
}

Json json_etat_modele(const EtatModele& etat) {
    Json objet = Json::object();
    objet["identifiant"] = etat.identifiant;
    objet["nom"] = etat.nom;
    objet["description"] = etat.description;
    objet["taille_attendue"] = etat.taille_attendue;
    objet["octets_locaux"] = etat.octets_locaux;
    objet["complet"] = etat.complet;
    objet["verifie"] = etat.verifie;
    objet["reprise_possible"] = etat.reprise_possible;
    objet["actif"] = etat.actif;
    return objet;
}

std::string serialiser_etat_modele(const EtatModele& etat) { return json_compact(json_etat_modele(etat)); }

std::string serialiser_etats_modeles(const std::vector<EtatModele>& etats) {
    // Starting from an array, not a default null value, makes an empty list come out as `[]`.
    Json liste = Json::array();
    for (const EtatModele& etat : etats) liste.push_back(json_etat_modele(etat));
    return json_compact(liste);
}

}  // namespace ivorel
