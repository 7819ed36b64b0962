#include "coeur/reglages.hpp"

#include <algorithm>

#include "base/texte_utf8.hpp"

namespace ivorel {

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

// The bounds and step of a u32 field must be whole numbers of its range, or
// the clamp below would cut them.
constexpr bool plage_valide(const PlageReglage& p) {
    if (!(p.minimum <= p.maximum) || !(p.pas > 0)) return false;
    if (!std::holds_alternative<std::uint32_t Reglages::*>(p.champ)) return true;
    const auto entier = [](double v) { return v >= 0 && v <= 4294967295.0 && v == static_cast<std::uint32_t>(v); };
    return entier(p.minimum) && entier(p.maximum) && entier(p.pas);
}
static_assert(std::ranges::all_of(PLAGES_REGLAGES, plage_valide));

void borner(std::uint32_t& valeur, const PlageReglage& plage) {
    valeur = std::clamp(valeur, static_cast<std::uint32_t>(plage.minimum), static_cast<std::uint32_t>(plage.maximum));
}

// Written so that anything not above the minimum (NaN, and −0 for a minimum
// of 0, included) becomes the minimum, so the file never holds "-0.0".
void borner(float& valeur, const PlageReglage& plage) {
    const auto minimum = static_cast<float>(plage.minimum);
    const auto maximum = static_cast<float>(plage.maximum);
    if (!(valeur > minimum))
        valeur = minimum;
    else if (valeur > maximum)
        valeur = maximum;
}

}  // namespace

void normaliser_reglages(Reglages& r) {
    const Reglages defaut = reglages_par_defaut();
    for (const PlageReglage& plage : PLAGES_REGLAGES)
        std::visit([&](auto champ) { borner(r.*champ, plage); }, plage.champ);
    for (const ChoixReglage& choix : CHOIX_REGLAGES) {
        std::string& valeur = r.*choix.champ;
        if (std::ranges::find(choix.valeurs, valeur) == choix.valeurs.end()) valeur = defaut.*choix.champ;
    }
    if (texte_blanc(r.language)) r.language = defaut.language;
    if (texte_blanc(r.hotkey)) r.hotkey = defaut.hotkey;
}

}  // namespace ivorel
