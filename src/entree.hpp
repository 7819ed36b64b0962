// The program's entry: the launch mode from the command line, the version and
// the help, then the take-over of the older folders and the chosen mode.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ivorel {

inline constexpr const char* VERSION_PROGRAMME = "0.2.0";

// The options of the console mode.
struct OptionsConsole {
    std::string fichier;                 // the first argument, as typed (may be empty)
    std::optional<std::string> modele;   // -m / --model
    std::optional<std::string> langue;   // -l / --language
    std::optional<std::string> sortie;   // -o / --output, a path as typed
    bool silencieux = false;             // -q / --quiet

    bool operator==(const OptionsConsole&) const = default;
};

struct ModeLancement {
    enum Variante {
        AfficherVersion,
        AfficherAide,
        OuvrirInterface,
        DemarrageDiscret,
        TranscrireFichier,  // carries `options`
        ArgumentInconnu,    // carries `argument`, the text to report
    };
    Variante variante = OuvrirInterface;
    OptionsConsole options;
    std::string argument;

    bool operator==(const ModeLancement&) const = default;
};

// The launch mode of the arguments that follow the program's own name.
ModeLancement classer_arguments(const std::vector<std::string>& arguments);

// The fifteen lines of the help, each followed by a line feed.
std::string texte_aide();

// Writes on standard output / error; a failed write is a fatal stop.
void ecrire_sortie(std::string_view texte);
void ecrire_erreurs(std::string_view texte);

// The program's entry: gives the exit code. The desktop modes never come back.
int point_entree(int argc, char** argv);

}  // namespace ivorel
