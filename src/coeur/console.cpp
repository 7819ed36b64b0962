/*
 * Transcribes one file for the console mode and reports success as a boolean. The model and
 * language come from the options or else from the settings, which also supply the threads, the
 * temperature and the initial prompt. The model's and engine's paths are resolved first, then the
 * transcription runs, and its text goes to the standard output or to the named file. Messages go
 * through `ecrire_erreurs`, which keeps them out of the transcribed text.
 */
#include "coeur/console.hpp"

#include <fmt/format.h>

#include "plateforme/fichiers.hpp"
#include "base/sorties.hpp"
#include "coeur/transcription.hpp"
#include "coeur/reglages.hpp"

namespace ivorel {

namespace {

// `identifiant` is used only for the two variants that concern a model.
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
            // Leaves the switch for the final return, which also gives the function a result for a
            // value outside the enumeration.
            break;
    }
    return "The transcription engine is not installed.\nOpen Ivorel and install it from the Models section.";
}

// Unicode characters (code points) of well-formed UTF-8: every byte that does
// not continue a sequence.
std::size_t caracteres(const std::string& texte) {
    std::size_t nombre = 0;
    // Continuation bytes have the form 10xxxxxx, which the mask 0xC0 reduces to 0x80. "é" is C3
    // A9: C3 gives C0 and is counted, A9 gives 80 and is not, so the result is 1.
    for (unsigned char octet : texte)
        if ((octet & 0xC0) != 0x80) ++nombre;
    return nombre;
}

// Returns false so that a caller can report a failure and leave in one statement.
bool echouer(const std::string& message) {
    ecrire_erreurs(message + "\n");
    return false;
}

}  // namespace

bool transcrire_fichier(const OptionsConsole& options, const ContexteProgramme& contexte) {
    Reglages reglages = charger_reglages(contexte);
    // The settings' model replaces only an absent option. The name is kept because the closing
    // message quotes it.
    const std::string modele = options.modele.value_or(reglages.model);

    auto chemins = chemins_dictee(modele, contexte);
    // Checked before `transcrire`, so that a missing model or engine gets a message saying what to
    // do about it.
    if (auto* erreur = std::get_if<ErreurPrealable>(&chemins)) return echouer(message_prealable(*erreur));
    const CheminsDictee& trouves = std::get<CheminsDictee>(chemins);

    const std::string langue = options.langue.value_or(reglages.language);
    auto resultat = transcrire(trouves.moteur, trouves.modele, options.fichier, langue, reglages.threads,
                               reglages.temperature, invite_initiale(reglages), contexte);
    if (!resultat) return echouer(resultat.erreur());
    // Refers into `resultat`, which must therefore stay alive until the text has been written.
    const Transcription& transcription = resultat.valeur();

    // Without an output file the text gets a final newline, which the file branch does not add.
    // `silencieux` drops the closing summary only; failures are still reported.
    if (!options.sortie) {
        ecrire_sortie(transcription.texte + "\n");
        if (!options.silencieux)
            ecrire_erreurs(fmt::format("Transcribed with `{}` in {:.1f}s\n", modele, transcription.secondes));
        return true;
    }

    // The text's bytes exactly, as the whole file, created or truncated; the
    // user may name anything that takes bytes (/dev/stdout, a pipe).
    auto ecrit = plateforme::ecrire_fichier(*options.sortie, transcription.texte, plateforme::Ouverture::creer_ou_vider,
                                            plateforme::DROITS_ORDINAIRES, plateforme::Cible::quelconque);
    if (!ecrit) return echouer(fmt::format("Could not write {}: {}", *options.sortie, ecrit.erreur()));
    // The count is in code points rather than bytes, so accented text is not overstated.
    if (!options.silencieux)
        ecrire_erreurs(fmt::format("{} characters written to {} in {:.1f}s\n", caracteres(transcription.texte),
                                   *options.sortie, transcription.secondes));
    return true;
}

}  // namespace ivorel
