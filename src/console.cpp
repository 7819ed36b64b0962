/*
 * Runs one console transcription from the saved settings to the printed or written text.
 * Command-line choices of model and language replace the saved ones; the engine and model are then
 * located before the engine is started. Each failure ends the run through `echouer`, which reports
 * it and gives the false that the caller returns.
 */
#include "console.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

#include "sorties.hpp"
#include "transcription.hpp"
#include "plateforme/erreur_systeme.hpp"
#include "reglages.hpp"

namespace ivorel {

namespace {

std::string message_prealable(const ErreurPrealable& erreur) {
    switch (erreur.variante) {
        case ErreurPrealable::ModeleInconnu:
            return fmt::format("Unknown model: {}", erreur.identifiant);
        case ErreurPrealable::ModeleNonTelecharge:
            return fmt::format("Model `{}` is not downloaded.\nOpen Ivorel and download it from the Models section.",
                               erreur.identifiant);
        case ErreurPrealable::AucunMoteur:
            return "No transcription engine is available for this platform yet.";
        case ErreurPrealable::MoteurNonInstalle:
            // Leaves the switch for the last return, so the function also ends with a value after
            // it.
            break;
    }
    return "The transcription engine is not installed.\nOpen Ivorel and install it from the Models section.";
}

// Unicode characters (code points) of well-formed UTF-8: every byte that does
// not continue a sequence.
std::size_t caracteres(const std::string& texte) {
    std::size_t nombre = 0;
    // "été" is five bytes, C3 A9 74 C3 A9; both A9 bytes are continuations, so it counts 3.
    for (unsigned char octet : texte)
        if ((octet & 0xC0) != 0x80) ++nombre;
    return nombre;
}

// The text's bytes exactly, as the whole file (created or truncated).
Resultat<void> ecrire_fichier(const std::string& chemin, const std::string& texte) {
    int descripteur = ::open(chemin.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descripteur < 0) return echec(plateforme::texte_erreur_systeme(errno));
    std::size_t ecrits = 0;
    while (ecrits < texte.size()) {
        // A write may take only part of the bytes, so the loop resumes at `ecrits`; a call
        // interrupted by a signal is simply made again.
        ssize_t n = ::write(descripteur, texte.data() + ecrits, texte.size() - ecrits);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Kept before closing, since `close` may overwrite `errno`.
            int erreur = errno;
            ::close(descripteur);
            return echec(plateforme::texte_erreur_systeme(erreur));
        }
        ecrits += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only on closing, so success is not given before
    // this.
    if (::close(descripteur) != 0) return echec(plateforme::texte_erreur_systeme(errno));
    return reussi();
}

bool echouer(const std::string& message) {
    ecrire_erreurs(message + "\n");
    return false;
}

}  // namespace

bool transcrire_fichier(const OptionsConsole& options, const plateforme::Environnement& env) {
    Reglages reglages = charger_reglages(env);
    const std::string modele = options.modele.value_or(reglages.model);

    auto chemins = chemins_dictee(modele, env);
    if (auto* erreur = std::get_if<ErreurPrealable>(&chemins)) return echouer(message_prealable(*erreur));
    const CheminsDictee& trouves = std::get<CheminsDictee>(chemins);

    const std::string langue = options.langue.value_or(reglages.language);
    // Threads, temperature and the initial prompt come from the settings alone; no option replaces
    // them here.
    auto resultat = transcrire(trouves.moteur, trouves.modele, options.fichier, langue, reglages.threads,
                               reglages.temperature, invite_initiale(reglages));
    if (!resultat) return echouer(resultat.erreur());
    const Transcription& transcription = resultat.valeur();

    if (!options.sortie) {
        // The text alone goes to standard output, so a pipe receives no summary; the closing
        // newline is added here only, and an output file gets the text without it.
        ecrire_sortie(transcription.texte + "\n");
        if (!options.silencieux)
            ecrire_erreurs(fmt::format("Transcribed with `{}` in {:.1f}s\n", modele, transcription.secondes));
        return true;
    }

    auto ecrit = ecrire_fichier(*options.sortie, transcription.texte);
    if (!ecrit) return echouer(fmt::format("Could not write {}: {}", *options.sortie, ecrit.erreur()));
    if (!options.silencieux)
        ecrire_erreurs(fmt::format("{} characters written to {} in {:.1f}s\n", caracteres(transcription.texte),
                                   *options.sortie, transcription.secondes));
    return true;
}

}  // namespace ivorel
