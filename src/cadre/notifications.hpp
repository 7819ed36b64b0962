// Desktop notifications: a title and a body shown by the desktop's
// notification server.
#pragma once

#include <memory>
#include <string>

#include "cadre/plugin.hpp"

namespace ivorel::cadre {

// The system's notification service, for the application named `application`.
// Callable from any thread.
std::unique_ptr<ServiceNotifications> creer_notifications(const std::string& application);

}  // namespace ivorel::cadre
