// Operating-system errors inside messages: the system's text, then
// " (os error N)".
#pragma once

#include <string>
#include <system_error>

namespace ivorel::plateforme {

// The text of the error number `code` (errno on Linux).
std::string texte_erreur_systeme(int code);

// The same for an error code from the standard library (filesystem, streams).
std::string texte_erreur_systeme(const std::error_code& code);

}  // namespace ivorel::plateforme
