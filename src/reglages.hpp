// The settings record, its defaults and normalisation, and the settings file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "resultat.hpp"

namespace ivorel {

// The application identifier: the name of both data folders.
inline constexpr const char* IDENTIFIANT_APPLICATION = "org.falmorex.ivorel.desktop";

// One replacement rule of the settings.
struct Substitution {
    std::string from;
    std::string to;
    bool case_sensitive = false;

    bool operator==(const Substitution&) const = default;
};

// The whole configuration: 29 fields, in the order of the settings file.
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

Reglages reglages_par_defaut();
void normaliser_reglages(Reglages& reglages);

}  // namespace ivorel
