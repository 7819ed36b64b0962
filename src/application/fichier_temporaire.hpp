// Files that the engine reads and that live only for one run (a dictation's
// recording, the warm-up's silence): each in a fresh folder of its own under
// the system's temporary folder, readable by this user alone, created
// exclusively, so that nobody else can place a link where it is written and
// two runs never share one. Files still there when the program ends are
// removed by `retirer_fichiers_temporaires`.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/resultat.hpp"

namespace ivorel {

class FichierTemporaire {
public:
    // Writes `octets` as the file `nom` in a new folder "{prefixe}.XXXXXX"
    // (mode 0700) of the temporary folder `dossier`. Fails with the
    // system's error text, leaving nothing behind; also once
    // `retirer_fichiers_temporaires` has run.
    static Resultat<FichierTemporaire> ecrire(std::string_view prefixe, std::string_view nom, std::string_view octets,
                                              const std::filesystem::path& dossier);

    FichierTemporaire(FichierTemporaire&& autre) noexcept;
    FichierTemporaire& operator=(FichierTemporaire&& autre) noexcept;
    FichierTemporaire(const FichierTemporaire&) = delete;
    FichierTemporaire& operator=(const FichierTemporaire&) = delete;
    // Removes the file and its folder (a failure is ignored).
    ~FichierTemporaire();

    const std::filesystem::path& chemin() const { return fichier_; }

private:
    FichierTemporaire(std::filesystem::path dossier, std::filesystem::path fichier)
        : dossier_(std::move(dossier)), fichier_(std::move(fichier)) {}
    void retirer();

    std::filesystem::path dossier_;
    std::filesystem::path fichier_;
};

// Removes every temporary file still there and refuses new ones: run once,
// when the program ends while runs may still be going on.
void retirer_fichiers_temporaires();

}  // namespace ivorel
