// The built program as a user installs it: the executable, its libraries and
// the desktop module in one folder, which a test can place anywhere (with an
// engine folder of its own beside it).
#pragma once

#include <array>
#include <filesystem>

namespace ivorel::test {

// The files of the program, all in the build folder.
inline constexpr std::array<const char*, 4> FICHIERS_PROGRAMME = {"ivorel", "libivorel_coeur.so",
                                                                   "libivorel_application.so", "ivorel-bureau.so"};

// The built executable.
std::filesystem::path programme_construit();

// Puts the program's files into `dossier` (created), as hard links where the
// file system allows, else as copies; gives the executable's path there.
std::filesystem::path installer_programme(const std::filesystem::path& dossier);

}  // namespace ivorel::test
