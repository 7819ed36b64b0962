// What the executable and the desktop module share across the system loader:
// the module's entry point and the program's start-up that it is handed.
#pragma once

namespace ivorel::cadre {

struct ServicesBureau;

// The program's start-up, which the desktop module's entry point is handed:
// turns the process into the desktop application built with the module's
// services, the main window shown when `afficher`. Never returns.
using LancementInterface = void (*)(bool afficher, const ServicesBureau& bureau);

// The desktop module's one entry point: hands the process to `lancer` with
// the module's services, `afficher` not 0 when the main window is to be
// shown. Never returns.
using EntreeBureau = void (*)(int afficher, LancementInterface lancer);

}  // namespace ivorel::cadre
