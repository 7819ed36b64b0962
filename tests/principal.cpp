// The main function of every test program. Its cases use the services of
// the test environment (scripts/environnement-test.sh: an X server, a
// session bus with a notification server, a sound server, private data
// folders), and a case whose service is missing skips. Started without that
// environment, the program therefore runs none of its cases: it says so on
// its first line, with the command that gives it the environment, and fails.
// Listing the cases (what the build does to register them with ctest) needs
// no service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

bool variable_presente(const char* nom) {
    const char* v = std::getenv(nom);
    return v != nullptr && *v != '\0';
}

// The argument as one word for the shell.
std::string mot_shell(const std::string& mot) {
    if (!mot.empty() && mot.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                              "_-./=:,+@%") == std::string::npos)
        return mot;
    std::string r = "'";
    for (char c : mot) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

std::string programme_courant(const char* argv0) {
    char chemin[4096];
    const ssize_t n = readlink("/proc/self/exe", chemin, sizeof chemin - 1);
    return n > 0 ? std::string(chemin, static_cast<std::size_t>(n)) : argv0;
}

}  // namespace

int main(int argc, char** argv) {
    bool liste = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0 || std::strcmp(argv[i], "--help") == 0) liste = true;
    const char* promis = std::getenv("IVOREL_ENV_TEST");
    if (!liste && (promis == nullptr || std::string(promis) != "1")) {
        struct Service {
            const char* variable;
            const char* nom;
        };
        const Service services[] = {
            {"DISPLAY", "un serveur X"},
            {"DBUS_SESSION_BUS_ADDRESS", "un bus de session"},
            {"IVOREL_JOURNAL_NOTIFICATIONS", "un serveur de notifications"},
            {"IVOREL_MICRO_FIFO", "un serveur de son et ses micros de test"},
            {"IVOREL_ENV", "des dossiers de données privés"},
        };
        std::string manquants;
        for (const auto& s : services) {
            if (variable_presente(s.variable)) continue;
            manquants += (manquants.empty() ? "" : ", ") + std::string(s.nom) + " (" + s.variable + ")";
        }
        if (manquants.empty()) manquants = "l'annonce de l'environnement de test (IVOREL_ENV_TEST=1)";
        std::string commande = "bash " + mot_shell(std::string(IVOREL_DOSSIER_SOURCES) + "/scripts/environnement-prive.sh") +
                               " " + mot_shell(programme_courant(argv[0]));
        for (int i = 1; i < argc; ++i) commande += " " + mot_shell(argv[i]);
        std::cerr << "hors de l'environnement de test, il manque " << manquants
                  << " ; lancez ce programme avec : " << commande << std::endl;
        return 2;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
