// The program's entry: the launch mode from the command line, the version and
// the help, then the take-over of the older folders and the chosen mode.
#pragma once

#include <string>
#include <vector>

#include "coeur/console.hpp"

namespace ivorel {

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

// The help's lines, each followed by a line feed.
std::string texte_aide();

// The program's entry: gives the exit code. The desktop modes never come back.
int point_entree(int argc, char** argv);

}  // namespace ivorel
