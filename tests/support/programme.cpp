/*
 * Gives the built executable's path and fills a test's folder with the program's files from the
 * build folder.
 */
#include "support/programme.hpp"

namespace fs = std::filesystem;

namespace ivorel::test {

fs::path programme_construit() { return fs::path(IVOREL_DOSSIER_CONSTRUCTION) / "ivorel"; }

fs::path installer_programme(const fs::path& dossier) {
    fs::create_directories(dossier);
    for (const char* nom : FICHIERS_PROGRAMME) {
        const fs::path source = fs::path(IVOREL_DOSSIER_CONSTRUCTION) / nom;
        std::error_code erreur;
        fs::create_hard_link(source, dossier / nom, erreur);
        // Taken, for example, across file systems, where no hard link is possible; this overload
        // throws, so a missing source stops the test.
        if (erreur) fs::copy_file(source, dossier / nom, fs::copy_options::overwrite_existing);
    }
    return dossier / "ivorel";
}

}  // namespace ivorel::test
