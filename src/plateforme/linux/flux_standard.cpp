/*
 * Writes text to standard output and standard error by descriptor.
 */
#include <unistd.h>

#include <csignal>

#include "plateforme/flux_standard.hpp"
#include "plateforme/linux/descripteur.hpp"

namespace ivorel::plateforme {

// With SIGPIPE ignored, writing to a pipe without a reader fails with EPIPE instead of ending the
// process.
void preparer_flux_standard() { std::signal(SIGPIPE, SIG_IGN); }

Resultat<void> ecrire_sortie_standard(std::string_view texte) { return ecrire_tout(STDOUT_FILENO, texte); }

Resultat<void> ecrire_erreur_standard(std::string_view texte) { return ecrire_tout(STDERR_FILENO, texte); }

}  // namespace ivorel::plateforme
