/*
 * Supplies the default settings and forces a settings record into accepted values. Normalising
 * builds a fresh default record for its fallbacks: out-of-range numbers move to the nearest bound,
 * while an unlisted choice or a blank language or hotkey returns to its default. Loading and
 * saving both end in this pass, so the defaults must themselves satisfy its bounds and lists.
 */
#include "reglages.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "texte_utf8.hpp"

namespace ivorel {

// Assigns every field, because the record's own initialisers are only zero, false or empty; a
// field left out here would keep that value.
Reglages reglages_par_defaut() {
    Reglages r;
    r.hotkey = "Ctrl+Alt+Space";
    r.microphone = "";
    r.min_duration_ms = 300;
    r.max_duration_s = 120;
    r.silence_threshold = 0.01f;
    r.start_beep = true;
    r.end_beep = true;
    r.beep_frequency_hz = 880;
    r.beep_duration_ms = 80;
    r.pause_media = false;
    r.model = "small";
    r.language = "auto";
    r.threads = 4;
    r.temperature = 0.0f;
    r.live_transcription = false;
    r.compute = "windows-x64-cpu";
    r.injection_delay_ms = 0;
    r.auto_enter = false;
    r.leading_space = false;
    r.auto_capitalize = true;
    r.french_typography = true;
    r.copy_to_clipboard = false;
    r.substitutions = {};
    r.vocabulary = {};
    r.notifications = true;
    r.history_size = 0;
    r.auto_update = true;
    r.log_level = "info";
    r.show_advanced = false;
    return r;
}

namespace {

// Values allowed for the choice fields, matched byte for byte.
constexpr std::array<std::string_view, 3> MODELES{"small", "medium", "large-v3"};
constexpr std::array<std::string_view, 4> NIVEAUX_JOURNAL{"warn", "info", "error", "debug"};
constexpr std::array<std::string_view, 3> MOTEURS{"windows-x64-amd-intel", "windows-x64-nvidia", "windows-x64-cpu"};

template <std::size_t N>
void choisir_parmi(std::string& valeur, const std::array<std::string_view, N>& permis, const std::string& defaut) {
    // The fallback is not checked against the list. Case counts: "Small" is not found and becomes
    // "small".
    if (std::find(permis.begin(), permis.end(), valeur) == permis.end()) valeur = defaut;
}

// A level between 0 and 1. Written so that anything not above 0 (negative
// values, −0 and NaN included) becomes +0, so the file never holds "-0.0".
void borner_unite(float& valeur) {
    if (!(valeur > 0.0f))
        valeur = 0.0f;
    else if (valeur > 1.0f)
        valeur = 1.0f;
}

}  // namespace

// Works in place and reports nothing; fields not named here, such as the microphone and
// substitutions, pass unchanged.
void normaliser_reglages(Reglages& r) {
    const Reglages defaut = reglages_par_defaut();
    // Zero is kept. The 5000 ms ceiling equals the 5 s floor below, so the minimum duration can
    // never exceed the maximum.
    r.min_duration_ms = std::min<std::uint32_t>(r.min_duration_ms, 5000);
    r.max_duration_s = std::clamp<std::uint32_t>(r.max_duration_s, 5, 3600);
    r.beep_frequency_hz = std::clamp<std::uint32_t>(r.beep_frequency_hz, 100, 8000);
    r.beep_duration_ms = std::clamp<std::uint32_t>(r.beep_duration_ms, 10, 1000);
    r.threads = std::clamp<std::uint32_t>(r.threads, 1, 64);
    borner_unite(r.silence_threshold);
    borner_unite(r.temperature);
    r.injection_delay_ms = std::min<std::uint32_t>(r.injection_delay_ms, 2000);
    r.history_size = std::min<std::uint32_t>(r.history_size, 100);
    choisir_parmi(r.model, MODELES, defaut.model);
    choisir_parmi(r.log_level, NIVEAUX_JOURNAL, defaut.log_level);
    // Only blankness is tested, so an unknown language code is kept.
    if (texte_blanc(r.language)) r.language = defaut.language;
    if (texte_blanc(r.hotkey)) r.hotkey = defaut.hotkey;
    choisir_parmi(r.compute, MOTEURS, defaut.compute);
}

}  // namespace ivorel
