// A second program that holds a global shortcut, for the tests of a
// shortcut refused because another program holds it.
//   raccourci_tenu SHORTCUT
// Writes "TENU" once the shortcut is registered (or "REFUS <text>"), then
// holds it until its standard input ends.
#include <cstdio>
#include <iostream>
#include <string>

#include "doubles/application_sans_ecran.hpp"
#include "cadre/raccourci.hpp"

int main(int argc, char** argv) {
    using namespace ivorel::cadre;
    if (argc < 2) return 2;
    auto raccourci = analyser_raccourci(argv[1]);
    if (!raccourci) {
        std::printf("REFUS %s\n", raccourci.erreur().c_str());
        return 1;
    }
    ApplicationSansEcran application;
    auto service = creer_raccourcis_globaux(application);
    if (!service) {
        std::printf("REFUS %s\n", service.erreur().c_str());
        return 1;
    }
    auto r = (*service)->enregistrer(*raccourci, [](Application&, const Raccourci&, EtatRaccourci) {});
    if (!r) {
        std::printf("REFUS %s\n", r.erreur().c_str());
        return 1;
    }
    std::printf("TENU\n");
    std::fflush(stdout);
    std::string ligne;
    while (std::getline(std::cin, ligne)) {
    }
    return 0;
}
