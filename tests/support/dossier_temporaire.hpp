// A fresh empty folder for one test, removed with everything in it when the
// object goes.
#pragma once

#include <filesystem>
#include <string>

namespace ivorel::test {

class DossierTemporaire {
public:
    DossierTemporaire();
    ~DossierTemporaire();
    DossierTemporaire(const DossierTemporaire&) = delete;
    DossierTemporaire& operator=(const DossierTemporaire&) = delete;

    const std::filesystem::path& chemin() const { return chemin_; }
    std::filesystem::path operator/(const std::string& nom) const { return chemin_ / nom; }

private:
    std::filesystem::path chemin_;
};

// Writes `contenu` to `chemin` (created or replaced), creating its folders.
void ecrire_fichier(const std::filesystem::path& chemin, const std::string& contenu);

// The whole content of the file at `chemin`; empty when it cannot be read.
std::string lire_fichier(const std::filesystem::path& chemin);

}  // namespace ivorel::test
