/*
 * Holds the default reply as fixed text, written apart from reglages_par_defaut, which the
 * modified records start from.
 */
#include "support/reglages_test.hpp"

namespace ivorel {
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Reglages.
void PrintTo(const Reglages& reglages, std::ostream* os) { *os << texte_reglages_compact(reglages); }
}  // namespace ivorel

namespace ivorel::test {

// Adjacent pieces join without a separator, so each but the last ends with its comma.
const char* const REPONSE_DEFAUTS =
    R"({"hotkey":"Ctrl+Alt+Space","microphone":"","min_duration_ms":300,"max_duration_s":120,)"
    R"("silence_threshold":0.01,"start_beep":true,"end_beep":true,"beep_frequency_hz":880,"beep_duration_ms":80,)"
    R"("pause_media":false,"model":"small","language":"auto","threads":4,"temperature":0.0,)"
    R"("live_transcription":false,"compute":"windows-x64-cpu","injection_delay_ms":0,"auto_enter":false,)"
    R"("leading_space":false,"auto_capitalize":true,"french_typography":true,"copy_to_clipboard":false,)"
    R"("substitutions":[],"vocabulary":[],"notifications":true,"history_size":0,"auto_update":true,)"
    R"("log_level":"info","show_advanced":false})";

Reglages defauts_avec(const Modification& modifier) {
    Reglages r = reglages_par_defaut();
    // Changes only the local copy; an empty function throws std::bad_function_call.
    modifier(r);
    return r;
}

}  // namespace ivorel::test
