// The stand-in engine (tests/outils/moteur_factice.cpp; its controls are
// described at the top of that file).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace ivorel::test {

// The built stand-in engine.
std::filesystem::path programme_moteur_factice();

// The real engine that scripts/construire-moteur.sh installs in the build
// folder (moteur/whisper-cli.exe beside ivorel); it may be missing when the
// script did not run. Its tests skip then, unless IVOREL_ENV_TEST=1.
std::filesystem::path chemin_moteur_reel();

// Whether the real engine is there. When it is missing: false, with a test
// failure recorded when the test environment promised it (IVOREL_ENV_TEST=1),
// so that the caller's skip counts as a failure then:
//   if (!test::moteur_reel_present()) GTEST_SKIP() << "moteur réel absent";
bool moteur_reel_present();

// Copies the stand-in engine into `dossier` under `nom` and writes `controles`
// beside it as its control file; returns the program's path.
std::filesystem::path installer_moteur_factice(const std::filesystem::path& dossier, const Json& controles,
                                               const std::string& nom = "whisper-cli.exe");

// Bytes in hexadecimal, for the controls "stdout_hex" and "stderr_hex".
std::string en_hex(const std::string& octets);

// The runs recorded in a journal file, one JSON object per run.
std::vector<Json> lire_journal(const std::filesystem::path& journal);

}  // namespace ivorel::test
