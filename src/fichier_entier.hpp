// Reading and writing a small file whole (markers, the settings and history
// files).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "resultat.hpp"

namespace ivorel {

// The file's whole content, or nothing with `erreur` set to the system's
// error (a missing file gives no_such_file_or_directory, a folder
// is_a_directory).
std::optional<std::string> lire_fichier_entier(const std::filesystem::path& chemin, std::error_code& erreur);

// Writes `texte` to `chemin`, creating the file or emptying it first; on
// failure the message is the system's error text alone.
Resultat<void> ecrire_fichier_entier(const std::filesystem::path& chemin, std::string_view texte);

}  // namespace ivorel
