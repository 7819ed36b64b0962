// Archive extraction of arbitrary bytes taken as a zip.
//
// The first byte picks the prefix (even: none, odd: "Release/"); the rest is
// the archive. It is extracted into a target folder that has a sibling; the
// property: afterwards the scratch folder holds nothing but the archive, the
// empty sibling and files and folders under the target, and every regular
// file lies under the target (no entry name, absolute, climbing or holding a
// drive, reaches anywhere else); the files hold no more bytes in all than
// the archive's index gives the entries under the prefix; every file is
// readable by its owner and every folder open to it. A refusal carries one
// of the messages of the extraction.
// couche: application

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "application/archive.hpp"
#include "commun.hpp"

using namespace ivorel;
namespace fs = std::filesystem;

namespace {

bool sous(const fs::path& chemin, const fs::path& dossier) {
    auto [fin_dossier, fin_chemin] = std::mismatch(dossier.begin(), dossier.end(), chemin.begin(), chemin.end());
    return fin_dossier == dossier.end();
}

constexpr std::string_view MESSAGES[] = {
    "Archive illisible : ",         "Archive invalide : ",      "Répertoire cible introuvable : ",
    "Entrée illisible : ",          "L'archive contient un chemin dangereux : ", "Chemin hors du répertoire cible : ",
    "Répertoire non créé : ",       "Écriture impossible : ",  "Extraction interrompue : ",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    if (taille == 0) return 0;
    const std::string_view prefixe = donnees[0] % 2 == 0 ? "" : "Release/";
    const std::string_view octets(reinterpret_cast<const char*>(donnees + 1), taille - 1);

    static const fs::path racine = fuzz::dossier_travail() / "extraction";
    static const fs::path archive = racine / "moteur.zip";
    static const fs::path cible = racine / "moteurs" / "variante";
    static const fs::path voisin = racine / "moteurs" / "voisin";
    fuzz::vider(racine);
    fuzz::vider(cible);
    fuzz::vider(voisin);
    std::ofstream(archive, std::ios::binary).write(octets.data(), static_cast<std::streamsize>(octets.size()));

    const Resultat<void> r = extraire_archive(archive, cible, prefixe);
    if (!r) {
        bool connu = false;
        for (std::string_view m : MESSAGES) connu |= r.erreur().starts_with(m);
        fuzz::exiger(connu, "message d'échec inconnu", r.erreur());
    }

    std::error_code ec;
    std::uint64_t ecrits = 0;
    for (auto it = fs::recursive_directory_iterator(racine, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path& p = it->path();
        if (p == archive || p == voisin || p == cible || p == cible.parent_path()) continue;
        fuzz::exiger(sous(p, cible), "l'extraction a écrit hors de la cible", p.string());
        fuzz::exiger(!it->is_symlink(), "l'extraction a créé un lien", p.string());
        const fs::perms droits = it->symlink_status().permissions();
        const fs::perms exiges = it->is_directory() ? fs::perms::owner_all : fs::perms::owner_read;
        fuzz::exiger((droits & exiges) == exiges, "le propriétaire n'a pas ses droits", p.string());
        if (it->is_regular_file()) ecrits += it->file_size();
    }
    fuzz::exiger(!ec, "parcours du dossier impossible", ec.message());
    if (const auto indexee = taille_extraite(archive, prefixe))
        fuzz::exiger(ecrits <= *indexee, "l'extraction a écrit plus que l'index de l'archive",
                     std::to_string(ecrits) + " > " + std::to_string(*indexee));
    fuzz::exiger(fs::is_empty(voisin), "l'extraction a écrit dans le dossier voisin");
    return 0;
}
