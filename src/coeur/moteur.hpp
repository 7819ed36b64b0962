// The transcription engine: the catalog of its variants, where each
// lives on disk and whether it is installed, the variant in use, the status
// records shown by the interface, the child-process command of every engine
// run and the probe of the back ends an installed engine loads.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "plateforme/processus.hpp"
#include "base/resultat.hpp"

namespace ivorel {

// One engine variant of the catalog.
struct VarianteMoteur {
    std::string_view identifiant;  // the value of the setting `compute`
    std::string_view nom;
    std::string_view description;
    std::string_view url;        // address of the archive; empty for the variant shipped with the program
    std::string_view empreinte;  // SHA-256 of the archive, also the content of its installation marker
    std::string_view prefixe;    // folder inside the archive whose entries are extracted
    std::string_view executable;
    std::string_view acceleration;  // back end the variant is built for; empty when none
    std::string_view indisponible_parce_que;
    std::string_view dll_requise;  // system library the variant needs in System32; empty when none
    std::uint64_t taille_attendue;
    bool embarque;  // shipped with the program, in the folder `moteur` beside it
    bool disponible;
};

// The address and digest of a published engine archive.
struct ArchiveMoteur {
    std::string_view url;
    std::string_view empreinte;
};

// The CUDA build of the engine for 64-bit Windows.
inline constexpr ArchiveMoteur ARCHIVE_NVIDIA{
    "https://github.com/ggml-org/whisper.cpp/releases/download/b5130/whisper-cublas-12.4.0-bin-x64.zip",
    "af520ddd034d985b55dfeea3e465ed93653ba2aee1a55e865033edc548c272a7"};

// The Vulkan build of the engine. Its archive is not published yet: set its
// address and digest here when it is. Until then both are empty, so the
// variant is not available (the page shows why and cannot choose it), no
// digest can match it and no marker can make it count as installed: nothing
// unverified is ever installed.
inline constexpr ArchiveMoteur ARCHIVE_AMD_INTEL{"", ""};

// Whether an archive can be fetched and verified: its address and digest
// are both known.
constexpr bool archive_connue(const ArchiveMoteur& archive) {
    return !archive.url.empty() && !archive.empreinte.empty();
}

// Why a variant whose archive is not known in this build cannot be used.
inline constexpr std::string_view RAISON_ARCHIVE_INCONNUE =
    "Pas encore disponible dans cette version d'Ivorel : le programme de transcription pour ces cartes n'a pas "
    "encore été publié.";

// The fixed catalog, in the order of every list of variants.
inline constexpr std::array<VarianteMoteur, 3> CATALOGUE_MOTEURS{{
    {"windows-x64-cpu", "Le processeur",
     "Fourni avec Ivorel, rien à télécharger. Fonctionne sur toutes les machines. Plus lent, mais c'est le "
     "choix sûr.",
     "", "", "Release/", "whisper-cli.exe", "", "", "", 0, true, true},
    {"windows-x64-nvidia", "Une carte graphique NVIDIA",
     "Nettement plus rapide si vous avez une carte NVIDIA et un pilote à jour.", ARCHIVE_NVIDIA.url,
     ARCHIVE_NVIDIA.empreinte, "Release/", "whisper-cli.exe", "CUDA", "", "nvcuda.dll", 674539285, false, true},
    {"windows-x64-amd-intel", "N'importe quelle carte graphique",
     "Presque aussi rapide que l'option NVIDIA, trente fois plus léger, et fonctionne chez tous les "
     "fabricants.",
     ARCHIVE_AMD_INTEL.url, ARCHIVE_AMD_INTEL.empreinte, "", "whisper-cli.exe", "Vulkan",
     archive_connue(ARCHIVE_AMD_INTEL) ? "" : RAISON_ARCHIVE_INCONNUE, "", 20955915, false,
     archive_connue(ARCHIVE_AMD_INTEL)},
}};

// The entry of `catalogue` with exactly this identifier, or none.
const VarianteMoteur* trouver_variante(std::span<const VarianteMoteur> catalogue, std::string_view identifiant);

// What the program shares (coeur/contexte_programme.hpp): its folders, the
// running executable, the catalogs.
struct ContexteProgramme;

// The variant's folder: `moteur` beside the running executable for the
// variant shipped with the program, else `moteurs/<identifiant>` in the local
// data folder. Messages: "Exécutable courant introuvable : {}",
// "Répertoire de l'exécutable introuvable.", or that of the data folder.
Resultat<std::filesystem::path> dossier_moteur(const VarianteMoteur& variante, const ContexteProgramme& contexte);

// The engine program in the variant's folder, or the folder's message.
Resultat<std::filesystem::path> executable_moteur(const VarianteMoteur& variante, const ContexteProgramme& contexte);

// The installation marker `installe.empreinte` in the variant's folder, or
// the folder's message.
Resultat<std::filesystem::path> chemin_marque_moteur(const VarianteMoteur& variante, const ContexteProgramme& contexte);

// The engine program exists as a file and, for a downloaded variant, the
// marker holds the catalog digest (white space around it allowed).
bool moteur_installe(const VarianteMoteur& variante, const ContexteProgramme& contexte);

// The variant named by the setting `compute` when it is in the context's
// catalog and available, else the catalog's first (`windows-x64-cpu` in the
// program's). The catalog is not empty.
const VarianteMoteur& moteur_courant(const ContexteProgramme& contexte);

// The `dll_requise` names of the context's catalog found in its system
// folder (System32 under `SystemRoot`), in catalog order.
std::vector<std::string> dll_presentes(const ContexteProgramme& contexte);

// Whether the variant is offered: it is the selection, needs no system
// library, or needs one that was found (ASCII case ignored).
bool moteur_propose(const VarianteMoteur& variante, const std::vector<std::string>& trouvees,
                    std::string_view selection);

// The status of one variant for the interface.
struct EtatMoteur {
    std::string identifiant;
    std::string nom;
    std::string description;
    std::uint64_t taille_attendue = 0;
    bool installe = false;
    bool embarque = false;
    bool actif = false;
    std::vector<std::string> acceleration_chargee;
    std::optional<bool> acceleration_confirmee;
    bool disponible = false;
    std::string indisponible_parce_que;
    std::string chemin;

    bool operator==(const EtatMoteur&) const = default;
};

// The status of a variant, computed afresh (an installed variant is probed).
EtatMoteur etat_moteur(const VarianteMoteur& variante, const ContexteProgramme& contexte);

// The statuses of the variants of the context's catalog offered on this
// computer, in catalog order.
std::vector<EtatMoteur> etat_moteurs(const ContexteProgramme& contexte);

// The JSON object of a status, its keys in field order.
Json json_etat_moteur(const EtatMoteur& etat);
// Its compact JSON text.
std::string serialiser_etat_moteur(const EtatMoteur& etat);
// A list of statuses as a compact JSON array.
std::string serialiser_etats_moteurs(const std::vector<EtatMoteur>& etats);

// The PATH of an engine's child process: `dossier` in front of `path`
// ("{dossier}{separateur}{path}", or `dossier` alone when `path` is empty),
// unless an entry of `path` already names it: entries are cut at
// `separateur`, and an entry names the folder when both, without their
// trailing `barre` characters, have the same bytes with ASCII letters
// compared regardless of case; `path` then stays as it is.
std::string path_enfant(std::string_view path, std::string_view dossier, char separateur, char barre);

// The command of every engine run: the program, no arguments yet, and the
// running executable's folder put in front of the child's PATH (unless PATH
// lists it already). When that folder is unknown, PATH is left alone.
plateforme::Commande commande_moteur(const std::filesystem::path& programme, const ContexteProgramme& contexte);

// How long the back-end probe lets an engine run before killing it.
inline constexpr std::chrono::milliseconds LIMITE_SONDE{10'000};

// The acceleration back ends that the engine loads, from what it prints for
// "--help", in order of first appearance. An engine that cannot start, or
// that is still running after `limite` (then killed), gives an empty list.
std::vector<std::string> sonder_moteur(const std::filesystem::path& programme, const ContexteProgramme& contexte,
                                       std::chrono::milliseconds limite = LIMITE_SONDE);

// The back-end names found in the engine's joined output (standard error,
// then standard output), by the line rules of the probe.
std::vector<std::string> noms_back_ends(std::string_view texte);

}  // namespace ivorel
