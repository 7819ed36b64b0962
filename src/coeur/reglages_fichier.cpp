// The settings file `reglages.json` in the roaming folder: loading (silent
// fallback to the defaults) and saving through a temporary file and a move,
// under the settings lock that every process of the program shares.

#include <system_error>

#include "coeur/contexte_programme.hpp"
#include "plateforme/erreur_systeme.hpp"
#include "plateforme/fichiers.hpp"
#include "coeur/reglages.hpp"
#include "base/texte_utf8.hpp"
#include "coeur/verrou_donnees.hpp"

namespace ivorel {

namespace fs = std::filesystem;

namespace {

constexpr const char* SUFFIXE_PROVISOIRE = ".tmp";
constexpr const char* SUFFIXE_MIS_DE_COTE = ".invalide";

// What the settings file holds, as a writer must know it before replacing
// the file.
enum class EtatFichier {
    absent,       // nothing there: the defaults, and nothing to lose
    lu,           // read and decoded
    indecodable,  // read, but not UTF-8 or not a settings record
    illisible,    // there, but it could not be read (rights, read error, no regular file)
};

struct Lecture {
    EtatFichier etat = EtatFichier::absent;
    Reglages reglages = reglages_par_defaut();  // not normalised
    std::string erreur;                         // the decoder's or the system's message
};

Lecture lire(const fs::path& chemin) {
    Lecture lecture;
    std::error_code erreur;
    const auto texte = plateforme::lire_fichier_entier(chemin, erreur);
    if (!texte) {
        if (erreur != std::errc::no_such_file_or_directory) {
            lecture.etat = EtatFichier::illisible;
            lecture.erreur = plateforme::texte_erreur_systeme(erreur);
        }
        return lecture;
    }
    if (!utf8_valide(*texte)) {
        lecture.etat = EtatFichier::indecodable;
        return lecture;
    }
    auto decode = decoder_reglages(std::string_view(*texte));
    if (!decode) {
        lecture.etat = EtatFichier::indecodable;
        lecture.erreur = decode.erreur();
        return lecture;
    }
    lecture.etat = EtatFichier::lu;
    lecture.reglages = std::move(*decode);
    return lecture;
}

fs::path fichier_verrou(const fs::path& dossier) { return dossier / "reglages.json.verrou"; }

// The folder, created when missing, and its lock taken.
Resultat<plateforme::VerrouFichier> preparer(const fs::path& dossier) {
    if (auto cree = plateforme::creer_dossiers(dossier); !cree)
        return echec("Répertoire de configuration non créé : " + cree.erreur());
    return verrouiller_donnees(fichier_verrou(dossier), dossier / "reglages.json", "Écriture impossible : ");
}

// Writes the normalised `copie` over the file whose state `avant` gives,
// the settings lock held. A file that could not be read is never replaced:
// the record was not made from it. One that does not decode still holds the
// user's words and is first set aside under a free name.
Resultat<Reglages> ecrire_sous_verrou(const Reglages& copie, const fs::path& cible, const Lecture& avant) {
    if (avant.etat == EtatFichier::illisible) return echec("Lecture impossible : " + avant.erreur);
    // Written to a temporary file of this save's own, then moved over
    // reglages.json; a failed move leaves it, and the next save removes it.
    plateforme::retirer_variantes(plateforme::fichier_designe(cible), SUFFIXE_PROVISOIRE);
    auto remplace = plateforme::remplacer_fichier(
        cible, SUFFIXE_PROVISOIRE, texte_reglages(copie), plateforme::DROITS_PRIVES,
        plateforme::SiEchec::garder_provisoire, [&]() -> Resultat<void> {
            if (avant.etat != EtatFichier::indecodable) return reussi();
            auto mis = plateforme::mettre_de_cote(plateforme::fichier_designe(cible), SUFFIXE_MIS_DE_COTE);
            if (!mis) return echec(mis.erreur());
            return reussi();
        });
    if (!remplace) {
        if (remplace.etape() == plateforme::EtapeRemplacement::ecriture)
            return echec("Écriture impossible : " + remplace.erreur());
        return echec("Enregistrement impossible : " + remplace.erreur());
    }
    return copie;
}

}  // namespace

Resultat<std::filesystem::path> chemin_fichier_reglages(const ContexteProgramme& contexte) {
    const auto& dossier = contexte.dossier_reglages;
    if (!dossier) return echec(dossier.erreur());
    return *dossier / "reglages.json";
}

std::optional<std::string> lire_fichier_reglages(const std::filesystem::path& chemin) {
    std::error_code erreur;
    auto texte = plateforme::lire_fichier_entier(chemin, erreur);
    if (!texte || !utf8_valide(*texte)) return std::nullopt;
    return texte;
}

Reglages charger_reglages(const ContexteProgramme& contexte) {
    return charger_reglages_et_provenance(contexte).reglages;
}

ReglagesCharges charger_reglages_et_provenance(const ContexteProgramme& contexte) {
    ReglagesCharges charges{reglages_par_defaut(), ProvenanceReglages::aucun_fichier, {}};
    if (auto chemin = chemin_fichier_reglages(contexte)) {
        Lecture lecture = lire(*chemin);
        charges.reglages = std::move(lecture.reglages);
        switch (lecture.etat) {
            case EtatFichier::absent:
                // Not a first run when the page set aside the user's file
                // as undecodable (the first name it sets aside under).
                if (std::error_code ec; fs::exists(fs::path(*chemin).concat(SUFFIXE_MIS_DE_COTE), ec)) {
                    charges.provenance = ProvenanceReglages::fichier_indecodable;
                    charges.raison = std::string("mis de côté sous reglages.json") + SUFFIXE_MIS_DE_COTE;
                }
                break;
            case EtatFichier::lu:
                charges.provenance = ProvenanceReglages::fichier;
                break;
            case EtatFichier::illisible:
                charges.provenance = ProvenanceReglages::fichier_illisible;
                charges.raison = std::move(lecture.erreur);
                break;
            case EtatFichier::indecodable:
                charges.provenance = ProvenanceReglages::fichier_indecodable;
                charges.raison = lecture.erreur.empty() ? "texte non UTF-8" : std::move(lecture.erreur);
                break;
        }
    }
    normaliser_reglages(charges.reglages);
    return charges;
}

Resultat<plateforme::VerrouFichier> verrouiller_reglages(const ContexteProgramme& contexte) {
    const auto& dossier = contexte.dossier_reglages;
    if (!dossier) return echec(dossier.erreur());
    return preparer(*dossier);
}

Resultat<Reglages> enregistrer_reglages(const Reglages& reglages, const ContexteProgramme& contexte) {
    Reglages copie = reglages;
    normaliser_reglages(copie);
    const auto& dossier = contexte.dossier_reglages;
    if (!dossier) return echec(dossier.erreur());
    auto verrou = preparer(*dossier);
    if (!verrou) return echec(verrou.erreur());
    const fs::path cible = *dossier / "reglages.json";
    return ecrire_sous_verrou(copie, cible, lire(cible));
}

Resultat<Reglages> modifier_reglages(const std::function<void(Reglages&)>& changer,
                                     const ContexteProgramme& contexte) {
    const auto& dossier = contexte.dossier_reglages;
    if (!dossier) return echec(dossier.erreur());
    auto verrou = preparer(*dossier);
    if (!verrou) return echec(verrou.erreur());
    const fs::path cible = *dossier / "reglages.json";
    const Lecture avant = lire(cible);
    Reglages reglages = avant.reglages;
    normaliser_reglages(reglages);
    changer(reglages);
    normaliser_reglages(reglages);
    return ecrire_sous_verrou(reglages, cible, avant);
}

LectureInterface lire_reglages_interface(const ContexteProgramme& contexte) {
    LectureInterface resultat{reglages_par_defaut(), std::nullopt};
    const auto& dossier = contexte.dossier_reglages;
    if (!dossier) return resultat;
    const fs::path chemin = *dossier / "reglages.json";
    Lecture lecture = lire(chemin);
    if (lecture.etat == EtatFichier::lu) resultat.reglages = std::move(lecture.reglages);
    if (lecture.etat != EtatFichier::indecodable || lecture.erreur.empty()) return resultat;

    // Read again under the lock, so that a file saved meanwhile is never the
    // one set aside.
    std::error_code erreur;
    auto verrou = plateforme::verrouiller_fichier(fichier_verrou(*dossier), erreur);
    if (!verrou) return resultat;
    lecture = lire(chemin);
    if (lecture.etat == EtatFichier::lu) resultat.reglages = std::move(lecture.reglages);
    if (lecture.etat != EtatFichier::indecodable || lecture.erreur.empty()) return resultat;
    resultat.invalide = lecture.erreur;
    // A failed move leaves the file where it is; nothing to report.
    (void)plateforme::mettre_de_cote(plateforme::fichier_designe(chemin), SUFFIXE_MIS_DE_COTE);
    return resultat;
}

}  // namespace ivorel
