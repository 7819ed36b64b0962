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

// The error of the last failed stream operation (errno, cleared before it):
// the system's text, or that of EIO when the stream set none.
std::string texte_erreur_flux();

}  // namespace ivorel::plateforme
