// Shared libraries loaded while the program runs, rather than linked: the
// desktop module, which the executable opens only for its interface.
#pragma once

#include <filesystem>

#include "base/resultat.hpp"

namespace ivorel::plateforme {

// A library loaded into the process for the rest of its life: code found in
// it may run until the process ends, so it is never unloaded.
class Bibliotheque {
public:
    // The address of `nom` in the library or in the libraries it brought in
    // with it, or the system loader's reason.
    Resultat<void*> symbole(const char* nom) const;

private:
    friend Resultat<Bibliotheque> charger_bibliotheque(const std::filesystem::path&);
    explicit Bibliotheque(void* poignee) : poignee_(poignee) {}

    void* poignee_;
};

// Loads the library `fichier` with every symbol it uses resolved now, so that
// one built for another version fails here rather than later, when a
// function of it first runs; what it defines stays out of the libraries
// loaded after it. Fails with the system loader's reason.
Resultat<Bibliotheque> charger_bibliotheque(const std::filesystem::path& fichier);

}  // namespace ivorel::plateforme
