// The settings record, its defaults and normalisation, and the settings file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plateforme/fichiers.hpp"
#include "base/resultat.hpp"

namespace ivorel {

struct ContexteProgramme;

// The application identifier: the name of both data folders.
inline constexpr const char* IDENTIFIANT_APPLICATION = "org.falmorex.ivorel.desktop";

// One replacement rule of the settings.
struct Substitution {
    std::string from;
    std::string to;
    bool case_sensitive = false;

    bool operator==(const Substitution&) const = default;
};

// The whole configuration. Each member is declared as a setting (its key,
// default, range or choices, and page row) in REGLAGES_DECLARES
// (coeur/declaration_reglages.hpp), in the same order.
struct Reglages {
    std::string hotkey;
    std::string microphone;
    std::uint32_t min_duration_ms = 0;
    std::uint32_t max_duration_s = 0;
    float silence_threshold = 0;
    bool start_beep = false;
    bool end_beep = false;
    std::uint32_t beep_frequency_hz = 0;
    std::uint32_t beep_duration_ms = 0;
    bool pause_media = false;
    std::string model;
    std::string language;
    std::uint32_t threads = 0;
    float temperature = 0;
    bool live_transcription = false;
    std::string compute;
    std::uint32_t injection_delay_ms = 0;
    bool auto_enter = false;
    bool leading_space = false;
    bool auto_capitalize = false;
    bool french_typography = false;
    bool copy_to_clipboard = false;
    std::vector<Substitution> substitutions;
    std::vector<std::string> vocabulary;
    bool notifications = false;
    std::uint32_t history_size = 0;
    bool auto_update = false;
    std::string log_level;
    bool show_advanced = false;

    bool operator==(const Reglages&) const = default;
};

// The record of defaults; it lies within every bound of the normalisation.
Reglages reglages_par_defaut();

// Forces every field into its allowed range, in place, as its declaration
// says: a number is clamped to its range, a text outside its values or blank
// where blanks are refused takes its default. Normalising twice changes
// nothing.
void normaliser_reglages(Reglages& reglages);

// The JSON text of a 32-bit float: the fewest significant digits that read
// back as the same value; fixed notation with at least one decimal when the
// leading digit's power of ten lies in −6…12 (0.01, 0.0, 1.0), otherwise
// digits, "e", sign and exponent (1e-7, 2.5e-7, 1e+13).
std::string texte_f32(float valeur);

// The settings file's JSON text of `reglages` (two-space indentation, keys in
// field order, no final line break). The record is written as given.
std::string texte_reglages(const Reglages& reglages);

// The same record as compact JSON text (no white space), for the interface.
std::string texte_reglages_compact(const Reglages& reglages);

// Decodes the text of a settings file: an object (absent keys take their
// defaults, unknown keys are skipped) or an array of the field values in
// order. The result is not normalised. A failure carries the reader's
// message, ending with " at line L column C".
Resultat<Reglages> decoder_reglages(std::string_view texte);

// `reglages.json` in the context's roaming folder, or the folder's message.
Resultat<std::filesystem::path> chemin_fichier_reglages(const ContexteProgramme& contexte);

// The whole text of the settings file at `chemin` when it can be read and is
// valid UTF-8; nothing otherwise (missing, unreadable, not UTF-8).
std::optional<std::string> lire_fichier_reglages(const std::filesystem::path& chemin);

// Loads the settings file: the normalised record, or the normalised defaults
// when the folder, the file or its decoding fails. Never writes, never fails,
// reports nothing.
Reglages charger_reglages(const ContexteProgramme& contexte);

// Where the values of a loaded record came from.
enum class ProvenanceReglages {
    fichier,              // read and decoded from reglages.json
    aucun_fichier,        // no file (a first run), or no roaming folder: the defaults
    fichier_illisible,    // a file is there but could not be read (rights, a folder in its place): the defaults
    fichier_indecodable,  // a file was read but is not UTF-8 or no settings record, or no file but one
                          // set aside as such (reglages.json.invalide): the defaults
};

// A loaded record and where its values came from.
struct ReglagesCharges {
    Reglages reglages;  // normalised
    ProvenanceReglages provenance = ProvenanceReglages::aucun_fichier;
    std::string raison;  // for a file there but not used, why: the system's or the decoder's message
};

// The same load as `charger_reglages`, telling the defaults that stand for a
// file the user has from those of a first run: a caller about to delete
// something on a setting's word can tell that the word is not the user's.
ReglagesCharges charger_reglages_et_provenance(const ContexteProgramme& contexte);

// Saves the normalised copy of `reglages` and returns that copy: under the
// settings lock, the text goes to a temporary file of this save's own
// (reglages.*.json.tmp) that is then moved onto `reglages.json` (onto the
// file it names, when it is a symbolic link). A `reglages.json` that does
// not decode is first kept aside as `reglages.json.invalide` (the next free
// name: reglages.2.json.invalide…); one that exists but cannot be read is
// never replaced. Messages: "Variable APPDATA absente.", "Répertoire de
// configuration non créé : {}", "Lecture impossible : {}", "Écriture
// impossible : {}", "Enregistrement impossible : {}", and, when another
// process holds the lock past the platform's bound, "Un autre processus
// Ivorel est en train d'écrire reglages.json.".
Resultat<Reglages> enregistrer_reglages(const Reglages& reglages, const ContexteProgramme& contexte);

// Loads the settings, applies `changer` and saves the record, all under the
// settings lock, so that no other save, in this process or another, comes in
// between. A file that exists but cannot be read fails the change with
// "Lecture impossible : {}" and stays; otherwise gives what
// `enregistrer_reglages` gives.
Resultat<Reglages> modifier_reglages(
    const std::function<void(Reglages&)>& changer, const ContexteProgramme& contexte);

// The settings lock (the file reglages.json.verrou beside the settings, the
// folder created when missing), held by every save of every process of the
// program. Its messages are those of `enregistrer_reglages`' folder and
// lock.
Resultat<plateforme::VerrouFichier> verrouiller_reglages(const ContexteProgramme& contexte);

// What the interface's settings request reads.
struct LectureInterface {
    Reglages reglages;                    // decoded, not normalised; the defaults when none
    std::optional<std::string> invalide;  // the decoder's message when the file was set aside
};

// Reads `reglages.json` for the interface: a file that is missing, cannot be
// read or is not UTF-8 gives the defaults and stays; one that does not decode
// gives the defaults too and is set aside as `reglages.json.invalide` (the
// next free name), after a second read under the settings lock has found it
// still undecodable. Never creates the folder.
LectureInterface lire_reglages_interface(const ContexteProgramme& contexte);

}  // namespace ivorel
