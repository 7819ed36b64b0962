#include "application/prechauffage.hpp"

#include <fmt/format.h>

#include <system_error>
#include <vector>

#include "application/audio_dictee.hpp"
#include "coeur/contexte_programme.hpp"
#include "application/fichier_temporaire.hpp"
#include "coeur/modeles.hpp"
#include "coeur/reglages.hpp"

namespace fs = std::filesystem;

namespace ivorel {

namespace {

// `erreur`: the system's error text.
Echec non_ecrit(const std::string& erreur) { return echec(fmt::format("Fichier d'essai non écrit : {}", erreur)); }

}  // namespace

std::string image_fichier_essai() { return std::string(image_wav(std::vector<float>(8000, 0.0f)).octets()); }

Resultat<bool> essai_moteur(const fs::path& programme, const fs::path& modele, const ContexteProgramme& contexte) {
    // A folder of our own holds the file: nobody else can place a link
    // where it is written, and two warm-ups never share it.
    auto fichier = FichierTemporaire::ecrire("ivorel-prechauffage", "ivorel-prechauffage.wav", image_fichier_essai(),
                                             contexte.dossier_temporaire);
    if (!fichier) return non_ecrit(fichier.erreur());

    plateforme::Commande commande = commande_moteur(programme, contexte);
    commande.argument("-m").argument(modele.string()).argument("-f").argument(fichier->chemin().string());
    commande.argument("--no-timestamps").argument("--no-prints");
    Resultat<plateforme::SortieProcessus> sortie = plateforme::executer(commande);

    // The page tells the user the card is ready on true: only a run that
    // succeeded says so.
    if (!sortie) return echec(fmt::format("Préchauffage impossible : {}", sortie.erreur()));
    if (sortie->code) {
        if (*sortie->code == 0) return true;
        return echec(fmt::format("Préchauffage échoué : le moteur a fini avec le code {}", *sortie->code));
    }
    return echec(fmt::format("Préchauffage échoué : le moteur a été arrêté par le signal {}", sortie->signal));
}

Resultat<bool> prechauffer(std::string_view identifiant, const ContexteProgramme& contexte) {
    const VarianteMoteur* variante = trouver_variante(contexte.moteurs, identifiant);
    if (variante == nullptr) return echec("Choix inconnu");
    if (variante->acceleration.empty()) return false;
    if (!moteur_installe(*variante, contexte)) return false;
    if (!contexte.dossier_donnees) return echec(contexte.dossier_donnees.erreur());

    // The first model of the catalog whose file is on disk; the chosen
    // model plays no part.
    fs::path modele;
    for (const Modele& m : contexte.modeles) {
        Resultat<fs::path> chemin = chemin_modele(m, contexte);
        std::error_code ec;
        if (chemin && fs::is_regular_file(fs::status(*chemin, ec))) {
            modele = *chemin;
            break;
        }
    }
    if (modele.empty()) return false;

    Resultat<fs::path> programme = executable_moteur(*variante, contexte);
    if (!programme) return echec(programme.erreur());
    return essai_moteur(*programme, modele, contexte);
}

}  // namespace ivorel
