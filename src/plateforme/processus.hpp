// Child processes: start a program with an argument list (never through a
// shell), standard input connected to nothing, standard output and standard
// error captured in full, and wait for its end.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/resultat.hpp"

namespace ivorel::plateforme {

// What to start. The child gets the environment of this process, with the
// variables of `variables` set over it (added or replaced), and the current
// folder of this process.
struct Commande {
    std::string programme;                       // path of the program, not searched on PATH
    std::vector<std::string> arguments;          // after the program's name
    std::map<std::string, std::string> variables;  // set explicitly for the child

    Commande& argument(std::string a) {
        arguments.push_back(std::move(a));
        return *this;
    }
};

// How a child ended and everything it printed (bytes as they came).
struct SortieProcessus {
    // The exit status; none when the child was ended by a signal.
    std::optional<int> code;
    // The signal that ended the child, 0 otherwise.
    int signal = 0;
    // The bound on the wait was reached: the child and its process group were
    // killed, and `sortie`/`erreurs` hold what had arrived until then.
    bool delai_depasse = false;
    std::string sortie;   // standard output
    std::string erreurs;  // standard error

    bool reussi() const { return code == 0; }
};

// Runs `commande` to its end. Both output streams are read together until
// both are closed, so that a child writing much to one of them never stalls.
// With `limite`, a child still running (or a stream still open) after that
// time is killed with its whole process group.
//
// The child runs in a process group of its own and receives SIGKILL if the
// thread that started it ends first, so that no engine outlives the program.
//
// A program that cannot be started gives the system's error text, for
// example "No such file or directory (os error 2)".
Resultat<SortieProcessus> executer(const Commande& commande,
                                   std::optional<std::chrono::milliseconds> limite = std::nullopt);

// This process's id.
std::uint32_t id_processus();

// How long the calling thread has waited, in all since it started, for a
// processor while it was ready to run: the part of its delays that the
// machine's load made, not its own work or waits. Absent where the system
// does not keep that figure.
std::optional<std::chrono::nanoseconds> attente_processeur_du_fil();

}  // namespace ivorel::plateforme
