// The per-user base folders under which the program keeps its data: the
// roaming application-data folder (settings) and the local one (history,
// models, engines). Each is named by an environment variable; on Linux a
// missing, empty or relative variable is supplied by the XDG base
// directories. Also the folder of the entries that the user's session starts
// at login.
#pragma once

#include <filesystem>
#include <optional>

#include "base/resultat.hpp"
#include "plateforme/environnement.hpp"

namespace ivorel::plateforme {

// The folder that APPDATA names, as UTF-8. Nothing when no usable value
// exists (missing, empty or relative everywhere, or not valid Unicode).
std::optional<std::filesystem::path> dossier_appdata(const Environnement& env);

// The same for LOCALAPPDATA.
std::optional<std::filesystem::path> dossier_localappdata(const Environnement& env);

// The folder of the user's start-at-login entries: on Linux
// $XDG_CONFIG_HOME/autostart when that names an absolute path, else
// $HOME/.config/autostart; "ni XDG_CONFIG_HOME ni HOME ne désignent le
// dossier de l'utilisateur" when neither is usable.
Resultat<std::filesystem::path> dossier_demarrage_session(const Environnement& env);

}  // namespace ivorel::plateforme
