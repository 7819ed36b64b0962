// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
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
    std::filesystem::path operator/(const std::filesystem::path& p) const { return chemin_ / p; }

private:
    std::filesystem::path chemin_;
};

// Writes `contenu` as the whole file, creating its missing parent folders.
void ecrire_texte(const std::filesystem::path& chemin, const std::string& contenu);

// The whole file, or an empty text when it cannot be read.
std::string lire_texte(const std::filesystem::path& chemin);

}  // namespace ivorel::test
