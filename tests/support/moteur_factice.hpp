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
// folder (moteur/whisper-cli.exe beside ivorel), or the one that
// IVOREL_MOTEUR_REEL names in the environment.
std::filesystem::path chemin_moteur_reel();

// Whether the real engine is there. When it is missing: false, with a fatal
// failure that names it and gives the command that builds it, so that a case
// that needs it says so instead of failing further on. Its body is skipped
// when the failure comes from its SetUp; in the body:
//   if (!test::exiger_moteur_reel()) return;
bool exiger_moteur_reel();

// Copies the stand-in engine into `dossier` under `nom` and writes `controles`
// beside it as its control file; returns the program's path.
std::filesystem::path installer_moteur_factice(const std::filesystem::path& dossier, const Json& controles,
                                               const std::string& nom = "whisper-cli.exe");

// Bytes in hexadecimal, for the controls "stdout_hex" and "stderr_hex".
std::string en_hex(const std::string& octets);

// The runs recorded in a journal file, one JSON object per run.
std::vector<Json> lire_journal(const std::filesystem::path& journal);

}  // namespace ivorel::test
