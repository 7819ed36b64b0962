/*
 * Gathers a file in 64 KiB blocks through C stdio; an empty file gives an empty string, not
 * nullopt.
 */
#include "fichier_entier.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace ivorel {

namespace {
struct FermerFichier {
    // Never called with null: unique_ptr skips its deleter after a failed fopen.
    void operator()(std::FILE* f) const { std::fclose(f); }
};
}  // namespace

std::optional<std::string> lire_fichier_entier(const std::filesystem::path& chemin, std::error_code& erreur) {
    erreur.clear();
    errno = 0;
    const std::unique_ptr<std::FILE, FermerFichier> fichier(std::fopen(chemin.c_str(), "rb"));
    if (!fichier) {
        erreur.assign(errno, std::generic_category());
        return std::nullopt;
    }
    std::string contenu;
    char tampon[65536];
    std::size_t lus;
    while ((lus = std::fread(tampon, 1, sizeof tampon, fichier.get())) > 0) contenu.append(tampon, lus);
    // A zero from fread means end or error; on Linux a folder opens, then fails here.
    if (std::ferror(fichier.get())) {
        erreur.assign(errno, std::generic_category());
        return std::nullopt;
    }
    return contenu;
}

}  // namespace ivorel
