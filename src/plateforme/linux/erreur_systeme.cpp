#include <cstring>
#include <string>

#include "plateforme/erreur_systeme.hpp"

namespace ivorel::plateforme {

std::string texte_erreur_systeme(int code) {
    char tampon[256];
    // GNU strerror_r returns the text, which may or may not be in the buffer.
    const char* texte = strerror_r(code, tampon, sizeof tampon);
    return std::string(texte) + " (os error " + std::to_string(code) + ")";
}

std::string texte_erreur_systeme(const std::error_code& code) {
    if (code.category() == std::system_category() || code.category() == std::generic_category())
        return texte_erreur_systeme(code.value());
    return code.message();
}

}  // namespace ivorel::plateforme
