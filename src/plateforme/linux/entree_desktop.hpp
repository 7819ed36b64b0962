// Desktop entries of a freedesktop system, the files that menus and session
// managers read to start a program (the applications menu's entry, the start
// at login's): the Exec line that starts a program by its path, and the text
// of an entry, written so that GLib and desktop-file-validate accept them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/resultat.hpp"

namespace ivorel::plateforme {

// The value of an Exec key that starts the program at the absolute path
// `executable` with `arguments`, whatever the path holds (spaces, quotes,
// dollars, percent signs); fails when the path is not UTF-8 text, which an
// entry cannot hold.
Resultat<std::string> ligne_exec(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

// One key of an entry with its value as meant, before the file's escapes.
struct ClefEntree {
    std::string nom;
    std::string valeur;
};

// The text of an entry: the group "Desktop Entry" with `clefs` in their
// order, each value escaped as a string value of the file.
std::string texte_entree_desktop(const std::vector<ClefEntree>& clefs);

}  // namespace ivorel::plateforme
