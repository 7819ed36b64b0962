#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "plateforme/erreur_systeme.hpp"
#include "plateforme/flux_standard.hpp"

namespace ivorel::plateforme {

namespace {

Resultat<void> ecrire_tout(int descripteur, std::string_view texte) {
    while (!texte.empty()) {
        ssize_t ecrits = ::write(descripteur, texte.data(), texte.size());
        if (ecrits < 0) {
            if (errno == EINTR) continue;
            return echec(texte_erreur_systeme(errno));
        }
        texte.remove_prefix(static_cast<std::size_t>(ecrits));
    }
    return reussi();
}

}  // namespace

void preparer_flux_standard() { std::signal(SIGPIPE, SIG_IGN); }

Resultat<void> ecrire_sortie_standard(std::string_view texte) { return ecrire_tout(STDOUT_FILENO, texte); }

Resultat<void> ecrire_erreur_standard(std::string_view texte) { return ecrire_tout(STDERR_FILENO, texte); }

}  // namespace ivorel::plateforme
