// The desktop layer is a module beside the executable, loaded only when the
// program opens its interface: the console mode, the help and the version
// never load the toolkit.
#pragma once

#include <filesystem>

#include "base/resultat.hpp"

namespace ivorel {

namespace cadre {
struct ServicesBureau;
}
struct ContexteProgramme;

// The desktop module's one entry point: its table of services (the runtime
// that builds the application, the framework's plugins, the platform's
// desktop services), which the program's start-up is then handed.
using EntreeBureau = const cadre::ServicesBureau& (*)();

// The program's start-up, in the application layer: turns the process
// into the desktop application built with the module's services `bureau`
// over the program's context, the main window shown when `afficher`. Never
// returns.
using LancementInterface = void (*)(bool afficher, const cadre::ServicesBureau& bureau,
                                    const ContexteProgramme& contexte);

// The module's file name, in the executable's folder.
inline constexpr const char* FICHIER_MODULE_BUREAU = "ivorel-bureau.so";
// The module's one entry point (`EntreeBureau`), which gives its
// services.
inline constexpr const char* ENTREE_MODULE_BUREAU = "ivorel_services_bureau";
// The program's start-up (`LancementInterface`), in the application layer,
// a library that the module brings in with it: the executable does not link
// it, and finds it through the module once loaded.
inline constexpr const char* LANCEMENT_INTERFACE = "ivorel_demarrer_interface";

enum class Affichage { Montrer, Cacher };

// The loaded module: its entry point and the program's start-up.
struct ModuleBureau {
    EntreeBureau entree;
    LancementInterface lancement;
};

// Loads the module `fichier`, finds its entry point, then the program's
// start-up among the libraries it brought in; fails with the system loader's
// reason.
Resultat<ModuleBureau> charger_module_bureau(const std::filesystem::path& fichier);

// Loads the module beside the running executable and hands the process to
// the program's start-up with the module's services and `contexte`. A
// module that is missing or cannot be loaded is a fatal stop (exit code 101)
// whose line names the file and the loader's reason.
[[noreturn]] void ouvrir_interface(Affichage affichage, const ContexteProgramme& contexte);

}  // namespace ivorel
