// Each setting declared once: its key and the record's member that holds it,
// its default, what the normalisation keeps of it, and what the settings page
// does with it (its row in the form, if it has one). The field table of the
// JSON form (reglages_json.cpp), the defaults and the normalisation
// (reglages.cpp) and the page's definitions (written at build time by
// src/construction/generer_definitions.cpp) are all made from this one table.
//
// The table's order is the key order of the file and of the replies, and the
// element order of the array form (the record's own order is the same, for
// the reader). Checks in reglages.cpp stop the build unless it declares every
// member of `Reglages` once and each declaration fits its member.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "coeur/reglages.hpp"

namespace ivorel {

// The member of `Reglages` that holds a setting; the alternatives' order is
// the kinds' order that the JSON form's messages follow.
using MembreReglage =
    std::variant<std::string Reglages::*, std::uint32_t Reglages::*, float Reglages::*, bool Reglages::*,
                 std::vector<Substitution> Reglages::*, std::vector<std::string> Reglages::*>;

// A setting's default, of its member's kind; nothing for the two lists,
// which start empty.
using DefautReglage = std::variant<std::monostate, std::string_view, std::uint32_t, float, bool>;

// The range of a numeric setting: the normalisation clamps it into
// [minimum, maximum], and the page's number field offers exactly that range,
// in increments of `pas` counted from the minimum. A u32 setting's bounds and
// step are whole numbers of its range (checked in reglages.cpp).
struct Plage {
    double minimum;
    double maximum;
    double pas;
};

// What the normalisation does with a blank text (empty, or white space only).
enum class SiBlanc { garde, defaut };

// What the settings page does with a key at each save, for a key that has no
// row in the form (a key with a row is the form's).
enum class Edition {
    aucune,           // not edited by the page: each save takes the stored value
    controle_propre,  // edited by a control of its own (the switch "Avancés", the list editors)
};

// The groups of the settings form, in display order, and their titles.
enum class GroupePage { capture, transcription, sortie, interface };
inline constexpr auto TITRES_GROUPES =
    std::to_array<std::string_view>({"Capture", "Transcription", "Sortie", "Interface"});

// Whether a row is shown always, or only while `show_advanced` is on.
enum class Affichage { toujours, mode_avance };

// How a text row is edited: typed, or picked from a drop-down list.
enum class SaisieTexte { libre, liste };

// One entry of a drop-down list: the value stored, the label shown.
struct OptionPage {
    std::string_view valeur;
    std::string_view libelle;
};

// A setting's row in the settings form. Its kind follows the member's: a
// switch for a boolean, a number field for a number, a text field or a
// drop-down list for a text. Rows appear in the table's order within their
// group.
struct LignePage {
    GroupePage groupe;
    std::string_view titre;
    std::string_view aide;
    std::string_view unite = {};  // shown after a number field
    Affichage affichage = Affichage::toujours;
    SaisieTexte saisie = SaisieTexte::libre;
    std::span<const OptionPage> options = {};  // a list's entries; the microphones are added at start
};

struct DeclarationReglage {
    std::string_view cle;  // the key of the file and of the replies
    MembreReglage membre;
    DefautReglage defaut = {};
    std::optional<Plage> plage = {};                 // every number, and only numbers
    std::span<const std::string_view> valeurs = {};  // a text kept only when it is one of these
    SiBlanc si_blanc = SiBlanc::garde;
    std::optional<LignePage> ligne = {};             // its row in the settings form
    Edition edition = Edition::aucune;               // for a key without a row
};

// Whether the page's copy of the settings holds the key's value for a save;
// every other key is taken from the stored settings at each save.
constexpr bool edite_par_la_page(const DeclarationReglage& d) {
    return d.ligne.has_value() || d.edition == Edition::controle_propre;
}

// The values that the choice settings keep, matched byte for byte; the
// normalisation's own lists, apart from the catalogs.
inline constexpr auto MODELES_PERMIS = std::to_array<std::string_view>({"small", "medium", "large-v3"});
inline constexpr auto CALCULS_PERMIS =
    std::to_array<std::string_view>({"windows-x64-amd-intel", "windows-x64-nvidia", "windows-x64-cpu"});
inline constexpr auto NIVEAUX_JOURNAL_PERMIS = std::to_array<std::string_view>({"warn", "info", "error", "debug"});

// The languages that the page offers; the setting itself takes any code.
inline constexpr auto LANGUES_PAGE = std::to_array<OptionPage>({
    {"auto", "Détection automatique"},
    {"fr", "Français"},
    {"en", "Anglais"},
    {"ko", "Coréen"},
    {"pt", "Portugais"},
    {"es", "Espagnol"},
    {"de", "Allemand"},
});

// The key and the member are the same name.
#define IVOREL_REGLAGE(nom) .cle = #nom, .membre = &Reglages::nom

inline constexpr auto REGLAGES_DECLARES = std::to_array<DeclarationReglage>({
    {IVOREL_REGLAGE(hotkey),
     .defaut = "Ctrl+Alt+Space",
     .si_blanc = SiBlanc::defaut,
     .ligne = LignePage{
         .groupe = GroupePage::capture,
         .titre = "Raccourci global",
         .aide = "Les touches à maintenir enfoncées pour dicter. Ivorel écoute tant que vous les gardez appuyées.",
     }},
    {IVOREL_REGLAGE(microphone),
     .defaut = "",
     .ligne = LignePage{
         .groupe = GroupePage::capture,
         .titre = "Microphone",
         .aide = "Celui qu’Ivorel écoute. « Celui du système » suit automatiquement votre casque quand vous le "
                 "branchez.",
         .saisie = SaisieTexte::liste,
     }},
    {IVOREL_REGLAGE(min_duration_ms),
     .defaut = 300u,
     .plage = Plage{0, 5000, 50},
     .ligne = LignePage{
         .groupe = GroupePage::capture,
         .titre = "Durée minimale",
         .aide = "Un appui plus court que cette durée est ignoré, pour ne pas déclencher la dictée par erreur.",
         .unite = "ms",
         .affichage = Affichage::mode_avance,
     }},
    {IVOREL_REGLAGE(max_duration_s),
     .defaut = 120u,
     .plage = Plage{5, 3600, 5},
     .ligne = LignePage{
         .groupe = GroupePage::capture,
         .titre = "Durée maximale",
         .aide = "Au-delà, l’enregistrement s’arrête tout seul.",
         .unite = "s",
     }},
    {IVOREL_REGLAGE(silence_threshold),
     .defaut = 0.01f,
     .plage = Plage{0, 1, 0.005},
     .ligne = LignePage{
         .groupe = GroupePage::capture,
         .titre = "Seuil de silence",
         .aide = "À partir de quel niveau sonore Ivorel considère que vous ne parlez plus. Plus la valeur est "
                 "basse, plus il est sensible.",
         .affichage = Affichage::mode_avance,
     }},
    {IVOREL_REGLAGE(start_beep),
     .defaut = true,
     .ligne = LignePage{
         .groupe = GroupePage::capture,
         .titre = "Bip au début",
         .aide = "Un son court confirme qu’Ivorel s’est mis à écouter.",
     }},
    {IVOREL_REGLAGE(end_beep),
     .defaut = true,
     .ligne = LignePage{
         .groupe = GroupePage::capture,
         .titre = "Bip à la fin",
         .aide = "Un son court confirme que l’écoute est terminée.",
     }},
    {IVOREL_REGLAGE(beep_frequency_hz),
     .defaut = 880u,
     .plage = Plage{100, 8000, 10},
     .ligne = LignePage{
         .groupe = GroupePage::capture,
         .titre = "Hauteur du bip",
         .aide = "Plus le nombre est grand, plus le bip est aigu.",
         .unite = "Hz",
         .affichage = Affichage::mode_avance,
     }},
    {IVOREL_REGLAGE(beep_duration_ms),
     .defaut = 80u,
     .plage = Plage{10, 1000, 10},
     .ligne = LignePage{
         .groupe = GroupePage::capture,
         .titre = "Durée du bip",
         .aide = "Combien de temps le bip dure.",
         .unite = "ms",
         .affichage = Affichage::mode_avance,
     }},
    {IVOREL_REGLAGE(pause_media), .defaut = false},
    {IVOREL_REGLAGE(model), .defaut = "small", .valeurs = MODELES_PERMIS},
    {IVOREL_REGLAGE(language),
     .defaut = "auto",
     .si_blanc = SiBlanc::defaut,
     .ligne = LignePage{
         .groupe = GroupePage::transcription,
         .titre = "Langue",
         .aide = "La langue que vous allez parler. En détection automatique, Ivorel la devine au début de chaque "
                 "dictée.",
         .saisie = SaisieTexte::liste,
         .options = LANGUES_PAGE,
     }},
    {IVOREL_REGLAGE(threads),
     .defaut = 4u,
     .plage = Plage{1, 64, 1},
     .ligne = LignePage{
         .groupe = GroupePage::transcription,
         .titre = "Cœurs utilisés",
         .aide = "Combien de cœurs du processeur travaillent à la transcription. Plus il y en a, plus c’est "
                 "rapide, mais l’ordinateur est plus chargé.",
         .affichage = Affichage::mode_avance,
     }},
    {IVOREL_REGLAGE(temperature),
     .defaut = 0.0f,
     .plage = Plage{0, 1, 0.05},
     .ligne = LignePage{
         .groupe = GroupePage::transcription,
         .titre = "Marge d’interprétation",
         .aide = "À 0, Ivorel reste au plus près de ce qu’il a entendu. Plus haut, il s’autorise à deviner quand "
                 "il hésite.",
         .affichage = Affichage::mode_avance,
     }},
    {IVOREL_REGLAGE(live_transcription), .defaut = false},
    {IVOREL_REGLAGE(compute), .defaut = "windows-x64-cpu", .valeurs = CALCULS_PERMIS},
    {IVOREL_REGLAGE(injection_delay_ms),
     .defaut = 0u,
     .plage = Plage{0, 2000, 10},
     .ligne = LignePage{
         .groupe = GroupePage::sortie,
         .titre = "Pause entre les touches",
         .aide = "Le temps qu’Ivorel attend entre chaque touche. Laissez 0 sauf si une application perd des "
                 "caractères quand le texte arrive trop vite, comme certains terminaux ou machines virtuelles. "
                 "Attention : 50 ms sur une phrase de cent caractères, c’est cinq secondes.",
         .unite = "ms",
         .affichage = Affichage::mode_avance,
     }},
    {IVOREL_REGLAGE(auto_enter),
     .defaut = false,
     .ligne = LignePage{
         .groupe = GroupePage::sortie,
         .titre = "Valider par Entrée",
         .aide = "Appuie sur Entrée après le texte, comme pour envoyer un message.",
     }},
    {IVOREL_REGLAGE(leading_space),
     .defaut = false,
     .ligne = LignePage{
         .groupe = GroupePage::sortie,
         .titre = "Espace avant le texte",
         .aide = "Ajoute une espace devant, utile quand le curseur est collé au mot précédent.",
         .affichage = Affichage::mode_avance,
     }},
    {IVOREL_REGLAGE(auto_capitalize),
     .defaut = true,
     .ligne = LignePage{
         .groupe = GroupePage::sortie,
         .titre = "Majuscule en début de phrase",
         .aide = "Met une majuscule au premier mot de chaque phrase.",
     }},
    {IVOREL_REGLAGE(french_typography),
     .defaut = true,
     .ligne = LignePage{
         .groupe = GroupePage::sortie,
         .titre = "Typographie française",
         .aide = "Ajoute les espaces insécables que le français demande avant ? ! : et ;",
     }},
    {IVOREL_REGLAGE(copy_to_clipboard),
     .defaut = false,
     .ligne = LignePage{
         .groupe = GroupePage::sortie,
         .titre = "Copier dans le presse-papiers",
         .aide = "Place aussi le texte dans le presse-papiers, pour pouvoir le recoller ailleurs.",
     }},
    {IVOREL_REGLAGE(substitutions), .edition = Edition::controle_propre},
    {IVOREL_REGLAGE(vocabulary), .edition = Edition::controle_propre},
    {IVOREL_REGLAGE(notifications),
     .defaut = true,
     .ligne = LignePage{
         .groupe = GroupePage::interface,
         .titre = "Notifications",
         .aide = "Prévient par une notification du système quand une dictée échoue. C’est le seul moyen d’être "
                 "averti quand cette fenêtre est fermée.",
     }},
    {IVOREL_REGLAGE(history_size),
     .defaut = 0u,
     .plage = Plage{0, 100, 1},
     .ligne = LignePage{
         .groupe = GroupePage::interface,
         .titre = "Dictées conservées",
         .aide = "Combien de dictées récentes Ivorel garde pour que vous puissiez les relire. 0 pour ne rien "
                 "garder, ce qui efface aussi l’historique existant.",
     }},
    {IVOREL_REGLAGE(auto_update), .defaut = true},
    {IVOREL_REGLAGE(log_level), .defaut = "info", .valeurs = NIVEAUX_JOURNAL_PERMIS},
    {IVOREL_REGLAGE(show_advanced), .defaut = false, .edition = Edition::controle_propre},
});

#undef IVOREL_REGLAGE

}  // namespace ivorel
