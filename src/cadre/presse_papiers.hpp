// The system clipboard: text written to it.
#pragma once

#include <memory>

#include "cadre/application.hpp"
#include "cadre/plugin.hpp"

namespace ivorel::cadre {

// The clipboard of the desktop `application` runs on. Writable from any
// thread: the write is carried out on the event loop, which the caller waits
// for.
std::unique_ptr<ServicePressePapiers> creer_presse_papiers(Application& application);

}  // namespace ivorel::cadre
