// The history reader on arbitrary bytes as historique.json.
//
// Properties: the entries read, written again in the file's layout, read
// back equal; and an append never loses a record: after it the file holds
// the new entry followed by the entries that were read (within the size
// kept), and a file that could not be read as a history is kept aside whole
// as historique.json.invalide (unless it held nothing but white space).

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "commun.hpp"
#include "coeur/contexte_programme.hpp"
#include "plateforme/fichiers.hpp"
#include "coeur/historique.hpp"
#include "base/json.hpp"
#include "plateforme/environnement.hpp"
#include "coeur/reglages.hpp"

using namespace ivorel;

namespace {

void ecrire(const std::filesystem::path& chemin, std::string_view octets) {
    std::ofstream(chemin, std::ios::binary).write(octets.data(), static_cast<std::streamsize>(octets.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const std::string_view octets(reinterpret_cast<const char*>(donnees), taille);
    static const plateforme::EnvironnementFixe env({{"LOCALAPPDATA", (fuzz::dossier_travail() / "local").string()}});
    static const ContexteProgramme contexte = contexte_programme(env);
    static const std::filesystem::path dossier = fuzz::dossier_travail() / "local" / IDENTIFIANT_APPLICATION;
    static const std::filesystem::path fichier = dossier / "historique.json";
    fuzz::vider(dossier);

    ecrire(fichier, octets);
    const std::vector<Entree> entrees = charger_historique(contexte);

    const std::string ecrit = serialiser_historique(entrees);
    ecrire(fichier, ecrit);
    fuzz::exiger(charger_historique(contexte) == entrees, "l'historique écrit ne se relit pas égal", ecrit);

    // An append over the original bytes.
    ecrire(fichier, octets);
    constexpr std::uint32_t GARDEES = 100;
    const Resultat<void> ajout = ajouter_historique("nouvelle", GARDEES, contexte);
    fuzz::exiger(ajout.ok(), "l'ajout a échoué", ajout ? std::string_view() : std::string_view(ajout.erreur()));
    const std::vector<Entree> apres = charger_historique(contexte);
    fuzz::exiger(!apres.empty() && apres.front().text == "nouvelle", "l'entrée ajoutée manque");
    std::vector<Entree> anciennes(apres.begin() + 1, apres.end());
    std::vector<Entree> attendues = entrees;
    if (attendues.size() > GARDEES - 1) attendues.resize(GARDEES - 1);
    fuzz::exiger(anciennes == attendues, "l'ajout a perdu ou changé des entrées lues");

    std::error_code ec;
    const auto mis_de_cote = plateforme::lire_fichier_entier(dossier / "historique.json.invalide", ec);
    if (mis_de_cote) {
        fuzz::exiger(*mis_de_cote == octets, "le fichier mis de côté n'est pas le fichier d'origine");
        fuzz::exiger(entrees.empty(), "un historique lu a été mis de côté");
    } else if (entrees.empty() && octets.find_first_not_of(" \t\n\r") != std::string_view::npos) {
        // Replaced without being set aside: it must have been an empty list.
        const Json valeur = Json::parse(octets, nullptr, false);
        fuzz::exiger(!octets.starts_with("\xEF\xBB\xBF") && !valeur.is_discarded() && valeur.is_array() &&
                         valeur.empty(),
                     "un fichier illisible a été remplacé sans être mis de côté");
    }
    return 0;
}
