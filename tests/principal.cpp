// The main function of every test program. Under ctest (and through
// scripts/environnement-prive.sh) a program runs with the services of the
// test environment (scripts/environnement-test.sh: an X server, a session bus
// with a notification server, a sound server, private data folders), which
// IVOREL_ENV_TEST=1 announces. Started on its own, it runs as far as what its
// cases need allows: its file says that on a line "// services-essai: …",
// which tests/CMakeLists.txt compiles into the program as SERVICES_ESSAI.
//   - Needing none, it runs as it is.
//   - Needing the private data folders alone, it runs with folders of its own,
//     made here and removed at its end, so that neither the program nor what
//     it starts reads or writes the user's.
//   - Needing a service, it runs no case: it says so on its first line, with
//     the services it lacks and the command that gives them, and fails.
// Listing the cases (what the build does to register them with ctest) needs
// no service.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plateforme/chemins_systeme.hpp"
#include "support/dossier_temporaire.hpp"
#include "support/processus_test.hpp"

namespace ivorel::test {
// The words of the program's line "// services-essai:", "" for "aucun".
extern const char SERVICES_ESSAI[];
}  // namespace ivorel::test

namespace {

bool variable_presente(const char* nom) {
    const char* v = std::getenv(nom);
    return v != nullptr && *v != '\0';
}

// The services that only the test environment gives, in the order the
// message names them.
struct Service {
    const char* mot;
    const char* variable;
    const char* nom;
};
constexpr Service SERVICES[] = {
    {"affichage", "DISPLAY", "un serveur X"},
    {"bus", "DBUS_SESSION_BUS_ADDRESS", "un bus de session"},
    {"notifications", "IVOREL_JOURNAL_NOTIFICATIONS", "un serveur de notifications"},
    {"son", "IVOREL_MICRO_FIFO", "un serveur de son et ses micros de test"},
};

// Points the user's folders (the home folder and the XDG ones, which win
// over it) into `racine`, and drops APPDATA and LOCALAPPDATA, which the
// program reads before them: what the test environment does for its own.
void dossiers_prives(const std::filesystem::path& racine) {
    const std::pair<const char*, const char*> dossiers[] = {
        {"HOME", "maison"},          {"XDG_CONFIG_HOME", "configuration"}, {"XDG_DATA_HOME", "donnees"},
        {"XDG_CACHE_HOME", "cache"}, {"XDG_STATE_HOME", "etat"},
    };
    for (const auto& [variable, dossier] : dossiers) {
        std::filesystem::create_directories(racine / dossier);
        ::setenv(variable, (racine / dossier).c_str(), 1);
    }
    ::unsetenv("APPDATA");
    ::unsetenv("LOCALAPPDATA");
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ivorel;
    bool liste = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0 || std::strcmp(argv[i], "--help") == 0) liste = true;
    const char* promis = std::getenv("IVOREL_ENV_TEST");
    const bool environnement = promis != nullptr && std::string(promis) == "1";

    std::vector<std::string> besoins;
    std::istringstream mots(test::SERVICES_ESSAI);
    for (std::string mot; mots >> mot;) besoins.push_back(mot);
    auto a_besoin = [&](std::string_view mot) { return std::find(besoins.begin(), besoins.end(), mot) != besoins.end(); };

    std::unique_ptr<test::DossierTemporaire> prives;
    if (!liste && !environnement) {
        std::string manquants;
        bool service = false;
        for (const auto& s : SERVICES) {
            if (!a_besoin(s.mot)) continue;
            service = true;
            if (variable_presente(s.variable)) continue;
            manquants += (manquants.empty() ? "" : ", ") + std::string(s.nom) + " (" + s.variable + ")";
        }
        if (service) {
            if (manquants.empty()) manquants = "l'annonce de l'environnement de test (IVOREL_ENV_TEST=1)";
            const auto moi = plateforme::executable_courant();
            std::string commande = "bash " + test::mot_shell(std::string(IVOREL_DOSSIER_SOURCES) +
                                                             "/scripts/environnement-prive.sh") +
                                   " " + test::mot_shell(moi.ok() ? moi.valeur().string() : argv[0]);
            for (int i = 1; i < argc; ++i) commande += " " + test::mot_shell(argv[i]);
            std::cerr << "hors de l'environnement de test, il manque " << manquants
                      << " ; lancez ce programme avec : " << commande << std::endl;
            return 2;
        }
        if (a_besoin("dossiers")) {
            prives = std::make_unique<test::DossierTemporaire>();
            dossiers_prives(prives->chemin());
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
