// Reading a small file whole (markers, the settings and history files). The
// writers are in plateforme/fichiers.hpp.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace ivorel {

// The file's whole content, or nothing with `erreur` set to the system's
// error (a missing file gives no_such_file_or_directory, a folder
// is_a_directory).
std::optional<std::string> lire_fichier_entier(const std::filesystem::path& chemin, std::error_code& erreur);

}  // namespace ivorel
