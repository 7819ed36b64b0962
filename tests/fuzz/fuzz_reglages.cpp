// The settings decoder and the settings file on arbitrary bytes.
//
// Properties: a decoded record, once normalised, is a fixed point of the
// normalisation; written in the file's layout or compact, it decodes back
// equal; the parsed-value decoder agrees with the text decoder; the loader
// gives the normalised record, or the defaults exactly when the bytes are not
// UTF-8 or do not decode; and a save followed by a load gives the saved
// record, whatever file it replaced.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "commun.hpp"
#include "coeur/contexte_programme.hpp"
#include "coeur/echange_reglages.hpp"
#include "base/json.hpp"
#include "plateforme/environnement.hpp"
#include "coeur/reglages.hpp"
#include "base/texte_utf8.hpp"

using namespace ivorel;

namespace {

Reglages normalise(Reglages r) {
    normaliser_reglages(r);
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    const std::string_view texte(reinterpret_cast<const char*>(donnees), taille);
    const Resultat<Reglages> lu = decoder_reglages(texte);

    if (lu) {
        const Reglages r = normalise(*lu);
        fuzz::exiger(normalise(r) == r, "la normalisation d'un enregistrement normalisé le change");
        const std::string fichier = texte_reglages(r);
        const Resultat<Reglages> relu = decoder_reglages(std::string_view(fichier));
        fuzz::exiger(relu && *relu == r, "l'enregistrement écrit ne se relit pas égal", fichier);
        const std::string compact = texte_reglages_compact(r);
        const Resultat<Reglages> relu_compact = decoder_reglages(std::string_view(compact));
        fuzz::exiger(relu_compact && *relu_compact == r, "la forme compacte ne se relit pas égale", compact);

        const Json valeur = Json::parse(texte, nullptr, false);
        fuzz::exiger(!valeur.is_discarded(), "un texte décodé n'est pas du JSON");
        const Resultat<Reglages> depuis_valeur = decoder_reglages(valeur);
        fuzz::exiger(depuis_valeur && *depuis_valeur == *lu, "la valeur analysée ne se décode pas comme le texte",
                     depuis_valeur ? std::string_view() : std::string_view(depuis_valeur.erreur()));
    }

    // The same bytes as the settings file.
    static const plateforme::EnvironnementFixe env({{"APPDATA", (fuzz::dossier_travail() / "itinerant").string()}});
    static const ContexteProgramme contexte = contexte_programme(env);
    static const std::filesystem::path dossier = fuzz::dossier_travail() / "itinerant" / IDENTIFIANT_APPLICATION;
    fuzz::vider(dossier);
    std::ofstream(dossier / "reglages.json", std::ios::binary)
        .write(texte.data(), static_cast<std::streamsize>(taille));
    const Reglages attendu = utf8_valide(texte) && lu ? normalise(*lu) : normalise(reglages_par_defaut());
    fuzz::exiger(charger_reglages(contexte) == attendu, "le chargement ne donne pas le fichier décodé ou les défauts");

    // A save over that file, then a load. The record saved is the decoded
    // one as it stands (not yet normalised) when there is one.
    const Reglages a_enregistrer = lu ? *lu : reglages_par_defaut();
    const Resultat<Reglages> enregistre = enregistrer_reglages(a_enregistrer, contexte);
    fuzz::exiger(enregistre.ok(), "l'enregistrement a échoué", enregistre ? std::string_view() : enregistre.erreur());
    fuzz::exiger(*enregistre == normalise(a_enregistrer), "l'enregistrement ne rend pas la copie normalisée");
    fuzz::exiger(charger_reglages(contexte) == *enregistre, "un enregistrement terminé ne se relit pas égal");
    return 0;
}
