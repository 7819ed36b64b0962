// The embedded-file path resolution on arbitrary request paths.
//
// Properties: every request is answered from the table (the entry document
// is the last fallback, so never a 500); the key asked for is "/" followed by
// UTF-8 text without a backslash; the body is exactly one of the embedded
// files, and the policy header comes with HTML documents only.
// couche: application

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cadre/actifs.hpp"
#include "commun.hpp"
#include "configuration/fichiers_interface.hpp"
#include "base/texte_utf8.hpp"

using namespace ivorel;

namespace {

struct Table {
    cadre::FichiersEmbarques fichiers = fichiers_interface();
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> contenus;
    Table() {
        for (std::size_t i = 0; i < fichiers.nombre; ++i) {
            std::string cle(fichiers.entrees[i].cle);
            auto octets = fichiers.lire(cle);
            if (!octets) fuzz::echouer("une entrée de la table ne se décompresse pas", cle);
            contenus.emplace_back(std::move(cle), std::move(*octets));
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    static const Table table;
    const std::string_view chemin(reinterpret_cast<const char*>(donnees), taille);

    const std::string cle = cadre::cle_demandee(chemin);
    fuzz::exiger(cle.starts_with("/"), "la clé ne commence pas par /", cle);
    fuzz::exiger(cle.find('\\') == std::string::npos, "la clé garde une barre inverse", cle);
    fuzz::exiger(utf8_valide(cle), "la clé n'est pas de l'UTF-8", cle);

    const cadre::ReponseActif reponse = cadre::servir_actif(table.fichiers, "default-src 'self'", chemin);
    fuzz::exiger(reponse.statut == 200, "une demande n'a pas trouvé de fichier", cle);
    const std::string* trouve = nullptr;
    for (const auto& [nom, contenu] : table.contenus)
        if (contenu == reponse.corps) trouve = &nom;
    fuzz::exiger(trouve != nullptr, "le corps n'est aucun des fichiers embarqués", cle);
    bool politique = false;
    for (const auto& [entete, valeur] : reponse.entetes) politique |= entete == "Content-Security-Policy";
    fuzz::exiger(politique == trouve->ends_with(".html"), "l'en-tête de politique ne suit pas le document", *trouve);
    return 0;
}
