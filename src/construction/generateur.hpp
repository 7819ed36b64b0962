// The start that the build's own programs share (the writers of the page's
// definitions, of the page's table and of the installation's files): the
// command line checked against the ways to call the program, and failures
// worded "NOM : message" on the error stream. Standard library only: the
// page's table generator links nothing of the program's.
#pragma once

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace ivorel::construction {

class Generateur {
public:
    // `nom` as the program names itself in its messages; `formes`, each way
    // to call it as its usage shows it: the words after the program's name,
    // the fixed ones in lower case ("icone"), those the caller chooses in
    // capitals ("DOSSIER").
    Generateur(std::string_view nom, std::initializer_list<std::string_view> formes)
        : nom_(nom), formes_(formes) {}

    // Runs `corps(forme, arguments)` when the command line is one of the
    // forms (that form's index, the words after the program's name) and gives
    // its exit code; otherwise writes the usage on the error stream,
    // "usage : NOM FORME" with the other forms beneath, and gives 2.
    template <class Corps>
    int demarrer(int argc, char** argv, Corps&& corps) const {
        const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
        for (std::size_t i = 0; i < formes_.size(); ++i)
            if (accepte(formes_[i], arguments)) return corps(i, arguments);
        std::string usage;
        for (std::size_t i = 0; i < formes_.size(); ++i)
            usage += std::string(i == 0 ? "usage : " : "        ") + std::string(nom_) + " " +
                     std::string(formes_[i]) + "\n";
        std::fputs(usage.c_str(), stderr);
        return 2;
    }

    // "NOM : message" on the error stream.
    void signaler(std::string_view message) const {
        const std::string ligne = std::string(nom_) + " : " + std::string(message) + "\n";
        std::fputs(ligne.c_str(), stderr);
    }

private:
    // Whether `arguments` has one word for each of the form's, the fixed
    // ones (those without a capital) as the form writes them.
    static bool accepte(std::string_view forme, const std::vector<std::string>& arguments) {
        std::size_t n = 0;
        while (!forme.empty()) {
            const std::size_t fin = forme.find(' ');
            const std::string_view mot = forme.substr(0, fin);
            forme = fin == std::string_view::npos ? std::string_view() : forme.substr(fin + 1);
            if (n >= arguments.size()) return false;
            const bool fixe = mot.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string_view::npos;
            if (fixe && arguments[n] != mot) return false;
            ++n;
        }
        return n == arguments.size();
    }

    std::string_view nom_;
    std::vector<std::string_view> formes_;
};

}  // namespace ivorel::construction
