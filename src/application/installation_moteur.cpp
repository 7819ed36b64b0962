#include "application/installation_moteur.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "application/archive.hpp"
#include "cadre/attente_unique.hpp"
#include "application/empreinte.hpp"
#include "coeur/permutation_moteur.hpp"
#include "plateforme/erreur_systeme.hpp"
#include "plateforme/fichiers.hpp"
#include "coeur/reglages.hpp"
#include "application/telechargement.hpp"

namespace ivorel {

namespace fs = std::filesystem;

namespace {

constexpr const char* MESSAGE_ABIMEE =
    "L'archive du moteur est abîmée : son empreinte ne correspond pas. Rien n'a été installé, vous pouvez relancer.";
constexpr const char* MESSAGE_EMBARQUE = "Ce moteur est fourni avec Ivorel, il n'y a rien à installer.";
constexpr const char* MESSAGE_INSTALLATION_AILLEURS =
    "Un autre processus Ivorel installe déjà ce moteur. Attendez la fin de son installation.";

// The message of an archive whose download stopped with `recus` bytes.
std::string message_incomplete(std::uint64_t recus, std::uint64_t total, std::string_view raison) {
    return fmt::format("L'archive du moteur est incomplète : {} octets sur {} ({}). Rien n'a été installé, vous pouvez "
                       "relancer.",
                       recus, total, raison);
}

// The whole archive body into the partial file, truncated first. The request
// is sent before the file is touched, so a refused request, or an answer set
// aside, leaves the disk as it was.
Resultat<void> telecharger_archive(const VarianteMoteur& v, const fs::path& partiel, cadre::Application& app,
                                   const ContexteProgramme& contexte) {
    // An archive whose address or digest is not known could never be
    // verified: nothing is fetched for it.
    if (v.url.empty() || v.empreinte.empty())
        return echec("Téléchargement impossible : adresse ou empreinte de l'archive inconnue");
    if (auto place = verifier_place(partiel.parent_path(), v.taille_attendue); !place) return place;
    auto reponse = http::get(http::Requete{std::string(v.url), {}}, contexte.http);
    if (!reponse) return echec("Téléchargement impossible : " + reponse.erreur());
    auto accueil = accueillir_reponse(tete_reponse(*reponse), {0, 0, v.taille_attendue});
    if (!accueil) return echec(accueil.erreur());
    if (accueil->suite == Suite::ecarter) return echec(message_incomplete(0, v.taille_attendue, accueil->raison));

    auto fichier =
        plateforme::ouvrir_en_ecriture(partiel, plateforme::Ouverture::creer_ou_vider, plateforme::DROITS_ORDINAIRES);
    if (!fichier) return echec("Fichier non créé : " + fichier.erreur());

    BorneCorps borne(0, v.taille_attendue);
    auto r = recevoir_corps(*reponse, *fichier, borne, nullptr, [&](std::uint64_t n) {
        app.emettre(EVENEMENT_PROGRESSION_MOTEUR,
                    serialiser_progression(Progression{std::string(v.identifiant), n, v.taille_attendue}));
    });
    if (!r) return r;
    if (auto ferme = fichier->fermer(); !ferme) return echec("Écriture impossible : " + ferme.erreur());
    return reussi();
}

// The engine program, once extracted, can be run whatever modes the archive
// gave it (an archive made on Windows gives none): read and run by its
// owner, run by those who may read it. An archive that does not hold it as a
// file (absent, or a folder of that name) is refused here, before the swap:
// put in place, it would replace an engine that runs by one that cannot.
Resultat<void> preparer_programme(const fs::path& programme) {
    std::error_code ec;
    const fs::file_status statut = fs::symlink_status(programme, ec);
    if (!fs::is_regular_file(statut))
        return echec(fmt::format("L'archive du moteur ne contient pas le programme {}. Rien n'a été installé.",
                                 programme.filename().string()));
    const fs::perms droits = statut.permissions();
    fs::perms ajout = fs::perms::owner_read | fs::perms::owner_exec;
    if ((droits & fs::perms::group_read) != fs::perms::none) ajout |= fs::perms::group_exec;
    if ((droits & fs::perms::others_read) != fs::perms::none) ajout |= fs::perms::others_exec;
    fs::permissions(programme, ajout, fs::perm_options::add, ec);
    if (ec) return echec("Programme non rendu exécutable : " + plateforme::texte_erreur_systeme(ec));
    return reussi();
}

// Unpacks the verified archive into the staging folder, checks that it holds
// the variant's program, writes the marker and swaps it in. The staging
// folder never outlives a failure. The archive is
// removed by the swap, and when there is no room to unpack it, so that such
// a failure leaves the room it would take.
Resultat<void> mettre_en_place(const VarianteMoteur& v, const FichiersInstallation& f, std::string_view empreinte,
                               const ContexteProgramme& contexte) {
    std::error_code ec;
    fs::remove_all(f.nouveau, ec);
    if (ec) return echec("Répertoire non créé : " + plateforme::texte_erreur_systeme(ec));
    auto taille = taille_extraite(f.archive, v.prefixe);
    if (!taille) return echec(taille.erreur());
    if (auto place = verifier_place(f.archive.parent_path(), *taille); !place) {
        fs::remove(f.archive, ec);
        return place;
    }
    if (auto cree = plateforme::creer_dossiers(f.nouveau); !cree) return echec("Répertoire non créé : " + cree.erreur());

    bool premier = true;
    Resultat<void> r = extraire_archive(f.archive, f.nouveau, v.prefixe, [&] {
        if (std::exchange(premier, false) && contexte.essais.pendant_etape)
            contexte.essais.pendant_etape(EtapeInstallation::extraction);
    });
    if (r) r = preparer_programme(f.nouveau / std::string(v.executable));
    if (r) {
        auto marque = chemin_marque_moteur(v, contexte);
        r = marque ? ecrire_marque(f.nouveau / marque->filename(), empreinte) : echec(marque.erreur());
    }
    if (r) r = permuter_moteur(f, contexte);
    if (!r) fs::remove_all(f.nouveau, ec);
    return r;
}

// The digest of the archive that an earlier installation verified and kept,
// when it still has the catalog's; otherwise that file is removed (the
// catalog changed, or the file did), and nothing.
std::optional<std::string> archive_gardee(const VarianteMoteur& v, const fs::path& archive) {
    std::error_code ec;
    if (fs::symlink_status(archive, ec).type() == fs::file_type::not_found) return std::nullopt;
    auto empreinte = empreinte_fichier(archive);
    if (empreinte && *empreinte == v.empreinte) return std::move(empreinte).valeur();
    fs::remove(archive, ec);
    return std::nullopt;
}

// The installations running now, by partial file: a second request for the
// same files waits for the running one and shares its outcome. An entry is
// emptied when its installation ends.
struct Executions {
    std::mutex mutex;
    std::map<std::string, std::optional<cadre::Attente<Resultat<void>>>> en_cours;
};

Executions& executions() {
    static Executions e;
    return e;
}

// Steps of `installer_moteur` up to the end of the installation.
Resultat<void> installer(cadre::Application& app, const VarianteMoteur& v, const ContexteProgramme& contexte) {
    if (v.embarque) return echec(MESSAGE_EMBARQUE);
    if (!v.disponible) return echec(std::string(v.indisponible_parce_que));
    auto fichiers = fichiers_installation(v, contexte);
    if (!fichiers) return echec(fichiers.erreur());
    // The engines folder, where the installation keeps its files. The
    // variant's own folder only ever comes into being by the swap: made
    // empty here, it would hide from the mending a folder set aside by an
    // interrupted swap.
    if (auto cree = plateforme::creer_dossiers(fichiers->dossier.parent_path()); !cree)
        return echec("Répertoire non créé : " + cree.erreur());

    auto& e = executions();
    return cadre::executer_ou_rejoindre<Resultat<void>>(
        e.mutex, [&e, cle = fichiers->partiel.string()]() -> auto& { return e.en_cours[cle]; },
        [&] { return tache_installation_moteur(std::string(v.identifiant), app, contexte); },
        [](std::string_view cause) {
            return Resultat<void>(echec(fmt::format("Installation interrompue : {}", cause)));
        });
}

}  // namespace

Resultat<void> tache_installation_moteur(const std::string& identifiant, cadre::Application& app,
                                         const ContexteProgramme& contexte) {
    const VarianteMoteur* v = trouver_variante(contexte.moteurs, identifiant);
    if (v == nullptr) return echec("Moteur inconnu");
    auto fichiers = fichiers_installation(*v, contexte);
    if (!fichiers) return echec(fichiers.erreur());
    // Held to the end: the program's start leaves alone the files of an
    // installation that another process is running. An installation of the
    // same variant by another process is not waited for (it lasts minutes):
    // this one is refused at once. One of this process joins the running one
    // before it gets here.
    auto verrou = plateforme::essayer_verrouiller_fichier(fichiers->verrou);
    if (!verrou) return echec("Fichier non créé : " + verrou.erreur());
    if (!*verrou) return echec(MESSAGE_INSTALLATION_AILLEURS);
    // What an interrupted attempt left is mended first; what cannot be is
    // dealt with again by the steps below (the staging folder removed, the
    // partial file truncated).
    (void)reparer_installation(*v, *fichiers, contexte);

    std::optional<std::string> empreinte = archive_gardee(*v, fichiers->archive);
    if (!empreinte) {
        if (auto r = telecharger_archive(*v, fichiers->partiel, app, contexte); !r) return r;
        auto recue = empreinte_fichier(fichiers->partiel);
        if (!recue) return echec(recue.erreur());
        std::error_code ec;
        if (*recue != v->empreinte) {
            // Short of the catalog's size, the archive was cut, not damaged:
            // what came is left as it is.
            if (const auto taille = fs::file_size(fichiers->partiel, ec); !ec && taille < v->taille_attendue)
                return echec(message_incomplete(taille, v->taille_attendue, RAISON_CORPS_COURT));
            fs::remove(fichiers->partiel, ec);
            return echec(MESSAGE_ABIMEE);
        }
        // Verified, it is kept under a name of its own: a partial file is an
        // interrupted download, which the program's start removes.
        fs::rename(fichiers->partiel, fichiers->archive, ec);
        if (ec) return echec("Fichier non créé : " + plateforme::texte_erreur_systeme(ec));
        empreinte = std::move(recue).valeur();
    }
    return mettre_en_place(*v, *fichiers, *empreinte, contexte);
}

Resultat<EtatMoteur> installer_moteur(cadre::Application& app, const std::string& identifiant,
                                      const ContexteProgramme& contexte) {
    const VarianteMoteur* v = trouver_variante(contexte.moteurs, identifiant);
    if (v == nullptr) return echec("Moteur inconnu");
    if (auto r = installer(app, *v, contexte); !r) return echec(r.erreur());
    return etat_moteur(*v, contexte);
}

Resultat<std::vector<EtatMoteur>> choisir_moteur(cadre::Application& app, const std::string& identifiant,
                                                 const ContexteProgramme& contexte) {
    const VarianteMoteur* v = trouver_variante(contexte.moteurs, identifiant);
    if (v == nullptr) return echec("Choix inconnu");
    if (!v->disponible) return echec(std::string(v->indisponible_parce_que));
    if (!moteur_propose(*v, dll_presentes(contexte), ""))
        return echec(fmt::format("Ce choix demande {}, qui n'est pas installée sur cet ordinateur.", v->dll_requise));
    if (!moteur_installe(*v, contexte)) {
        if (auto r = installer(app, *v, contexte); !r) return echec(r.erreur());
    }
    auto enregistres =
        modifier_reglages([&](Reglages& r) { r.compute = std::string(v->identifiant); }, contexte);
    if (!enregistres) return echec(enregistres.erreur());
    return etat_moteurs(contexte);
}

}  // namespace ivorel
