// The desktop layer is a module beside the executable, loaded only when the
// program opens its interface: the console mode, the help and the version
// never load the toolkit.
#pragma once

#include <filesystem>

#include "resultat.hpp"

namespace ivorel {

// The module's file name, in the executable's folder.
inline constexpr const char* FICHIER_MODULE_BUREAU = "ivorel-bureau.so";
// The module's one entry point: the desktop application for the rest of the
// process, the main window shown when its argument is not 0. Never returns.
inline constexpr const char* ENTREE_MODULE_BUREAU = "ivorel_lancer_interface";
using EntreeModuleBureau = void (*)(int afficher);

enum class Affichage { Montrer, Cacher };

// Loads the module `fichier` and finds its entry point; fails with the
// system loader's reason.
Resultat<EntreeModuleBureau> charger_module_bureau(const std::filesystem::path& fichier);

// Loads the module beside the running executable and hands the process to
// it. A module that is missing or cannot be loaded is a fatal stop (exit code
// 101) whose line names the file and the loader's reason.
[[noreturn]] void ouvrir_interface(Affichage affichage);

}  // namespace ivorel
