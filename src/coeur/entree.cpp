/*
 * Sorts the command line into one launch mode, then runs that mode and returns the process's exit
 * code. The sorting depends on the argument list alone, so version and help are answered before
 * the environment is read. The other modes pass through the take-over, then the context, then the
 * repairs (skipped for an unknown argument), and only then reach the interface or the
 * transcription. The exit code is 0 for success, 1 for a failed transcription and 2 for an
 * argument error.
 */
#include "coeur/entree.hpp"

#include <fmt/format.h>

#include "base/arret.hpp"
#include "coeur/console.hpp"
#include "coeur/contexte_programme.hpp"
#include "coeur/modeles.hpp"
#include "coeur/chargement_bureau.hpp"
#include "coeur/permutation_moteur.hpp"
#include "plateforme/flux_standard.hpp"
#include "coeur/reprise.hpp"
#include "base/sorties.hpp"
#include "base/texte_utf8.hpp"
#include "base/version.hpp"

namespace ivorel {

namespace {

// The long name of an option that takes a value, or nothing.
std::optional<std::string> option_a_valeur(const std::string& argument) {
    // Short and long spellings both give the long name, so the caller compares one form and its
    // missing-value message reads the same for either.
    if (argument == "-m" || argument == "--model") return "--model";
    if (argument == "-l" || argument == "--language") return "--language";
    if (argument == "-o" || argument == "--output") return "--output";
    return std::nullopt;
}

ModeLancement inconnu(std::string argument) {
    ModeLancement mode;
    mode.variante = ModeLancement::ArgumentInconnu;
    mode.argument = std::move(argument);
    return mode;
}

}  // namespace

// The first argument picks the mode; options are read only after a file name. For version, help
// and `--autostart`, whatever follows is ignored.
ModeLancement classer_arguments(const std::vector<std::string>& arguments) {
    ModeLancement mode;
    if (arguments.empty()) {
        mode.variante = ModeLancement::OuvrirInterface;
        return mode;
    }
    const std::string& premier = arguments.front();
    if (premier == "-V" || premier == "--version") {
        mode.variante = ModeLancement::AfficherVersion;
        return mode;
    }
    if (premier == "-h" || premier == "--help") {
        mode.variante = ModeLancement::AfficherAide;
        return mode;
    }
    if (premier == "--autostart") {
        mode.variante = ModeLancement::DemarrageDiscret;
        return mode;
    }
    // Options cannot come before the file: `-q a.wav` is reported as unknown argument `-q`. An
    // empty first argument has no front character to test, so it goes on as a file name.
    if (!premier.empty() && premier.front() == '-') return inconnu(premier);

    mode.variante = ModeLancement::TranscrireFichier;
    mode.options.fichier = premier;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (auto nom_long = option_a_valeur(argument)) {
            // With `a.wav -m`, i is 1 and the size is 2, so no value is left and the report reads
            // `--model (missing value)`.
            if (i + 1 == arguments.size()) return inconnu(*nom_long + " (missing value)");
            // Advancing i consumes the value, so the loop does not classify it again. It is taken
            // as typed, even with a leading dash: `-l -q` sets the language to `-q` and does not
            // turn quiet on. A repeated option keeps its last value.
            const std::string& valeur = arguments[++i];
            if (*nom_long == "--model") mode.options.modele = valeur;
            else if (*nom_long == "--language") mode.options.langue = valeur;
            else mode.options.sortie = valeur;
        } else if (argument == "-q" || argument == "--quiet") {
            mode.options.silencieux = true;
        } else {
            // A second file name also lands here, since one run takes a single file. The partly
            // filled mode is dropped.
            return inconnu(argument);
        }
    }
    return mode;
}

std::string texte_aide() {
    return fmt::format(
        "Ivorel {}\n"
        "\n"
        "Usage: ivorel [FILE] [OPTIONS]\n"
        "\n"
        "  With no argument, opens the interface.\n"
        "  With a FILE, transcribes it and prints the text.\n"
        "  Supported audio formats: wav, mp3, ogg, flac.\n"
        "\n"
        "  -m, --model ID      Model to use (small, medium, large-v3)\n"
        "  -l, --language CODE Spoken language, or `auto` to detect it\n"
        "  -o, --output FILE   Write the text to a file instead of standard output\n"
        "  -q, --quiet         Print the text alone, without the summary line\n"
        "  -V, --version       Print the version and exit\n"
        "      --autostart     Start in the notification area without showing the window\n"
        "  -h, --help          Print this help and exit\n",
        VERSION_PROGRAMME);
}

int point_entree(int argc, char** argv) {
    plateforme::preparer_flux_standard();

    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        std::string argument(argv[i]);
        // Checked before classification, so the modes and messages below handle only valid UTF-8.
        // The number reported is the argv index, which makes the first argument after the program
        // name number 1.
        if (!utf8_valide(argument))
            arret_fatal(fmt::format("argument {} is not valid Unicode (UTF-8)", i));
        arguments.push_back(std::move(argument));
    }

    ModeLancement mode = classer_arguments(arguments);
    switch (mode.variante) {
        case ModeLancement::AfficherVersion:
            ecrire_sortie(fmt::format("{}\n", VERSION_PROGRAMME));
            return 0;
        case ModeLancement::AfficherAide:
            ecrire_sortie(texte_aide());
            return 0;
        // The remaining modes, the unknown argument included, need the context and are handled by
        // the second switch.
        default:
            break;
    }

    // The process's environment, read here once: for the take-over, then for
    // the context that every mode works with.
    const plateforme::Environnement& env = plateforme::environnement_processus();
    reprendre_donnees(env);
    const ContexteProgramme contexte = contexte_programme(env);
    // An engine installation, a marker's write or a model's deletion cut
    // short (the program killed, the computer switched off) is mended before
    // anything looks at the engines and the models.
    if (mode.variante != ModeLancement::ArgumentInconnu) {
        reparer_installations_moteurs(contexte);
        retirer_restes_marques_modeles(contexte);
        retirer_restes_suppressions_modeles(contexte);
    }

    switch (mode.variante) {
        case ModeLancement::OuvrirInterface:
            ouvrir_interface(Affichage::Montrer, contexte);
        case ModeLancement::DemarrageDiscret:
            ouvrir_interface(Affichage::Cacher, contexte);
        case ModeLancement::TranscrireFichier:
            // The boolean becomes the exit code, so a calling script can detect a failed
            // transcription.
            return transcrire_fichier(mode.options, contexte) ? 0 : 1;
        default:
            ecrire_erreurs(fmt::format("Unknown argument: {}\n", mode.argument));
            ecrire_erreurs("Try `ivorel --help`.\n");
            return 2;
    }
}

}  // namespace ivorel
