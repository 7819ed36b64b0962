// Model downloads: resumable from the partial file, stoppable between two
// reads, verified against the catalog digest before the file is put in place;
// the registry of stop flags, the progress events, and the bodies of the model
// commands `telecharger_modele`, `verifier_modele`, `choisir_modele` and
// `interrompre_modele`.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cadre/application.hpp"
#include "cadre/attente_unique.hpp"
#include "coeur/contexte_programme.hpp"
#include "application/http.hpp"
#include "coeur/modeles.hpp"
#include "plateforme/fichiers.hpp"
#include "application/reponse_telechargement.hpp"
#include "base/resultat.hpp"

namespace ivorel {

// A download's stop flag: true asks it to stop before its next read.
using DrapeauInterruption = std::shared_ptr<std::atomic<bool>>;

// The managed registry of stop flags, one per identifier ever asked for (case
// matters). Entries are never removed and a flag is never replaced, so every
// holder of the flag of one identifier sees the same boolean. Registered
// once, empty, at start-up; only identifiers of the model catalog reach it
// from the page, so that it stays as small as the catalog.
class Interruptions {
public:
    Interruptions() = default;
    Interruptions(const Interruptions&) = delete;
    Interruptions& operator=(const Interruptions&) = delete;

private:
    struct Entree {
        std::string identifiant;
        DrapeauInterruption drapeau;
        // The end of the download of this identifier that runs now, if any:
        // a second request for the same model waits for it instead of
        // writing the same partial file.
        std::optional<cadre::Attente<Resultat<void>>> en_cours;
        // Held for the short steps that change the model's files: a
        // download's creation of its partial file and its rename and marker,
        // a deletion, a verification's marker. Never across a transfer or a
        // digest, so that a deletion never waits for one.
        std::shared_ptr<std::mutex> fichiers;
    };
    Entree& entree(std::string_view identifiant);  // the mutex held

    std::mutex mutex_;
    std::vector<Entree> entrees_;
    // This process's holds of the models' lock files, by lock file: taken
    // from the file by the first of its commands that works on a model's
    // files, shared by those that join it meanwhile (the entries above keep
    // them apart), let go with the last of them.
    std::map<std::filesystem::path, std::weak_ptr<plateforme::VerrouFichier>> prises_;

    friend DrapeauInterruption drapeau_interruption(Interruptions&, std::string_view);
    friend struct AccesInterruptions;
};

// The registry of the application (stops the program when it was never
// registered).
Interruptions& acceder_interruptions(cadre::Application& app);

// The flag of `identifiant`, created (false) on first use.
DrapeauInterruption drapeau_interruption(Interruptions& registre, std::string_view identifiant);

// The payload of `modele-progression` and `moteur-progression`.
struct Progression {
    std::string identifiant;
    std::uint64_t recus = 0;  // bytes of the file so far (a resumed download counts its partial file)
    std::uint64_t total = 0;  // the catalog's expected size
};

// {"identifiant":…,"recus":…,"total":…}, compact.
std::string serialiser_progression(const Progression& progression);

inline constexpr const char* EVENEMENT_PROGRESSION_MODELE = "modele-progression";

// Emits `modele-progression` to every window.
void emettre_progression_modele(cadre::Application& app, const Progression& progression);

// Copies the rest of the body of `reponse` into `fichier` through one 256 KiB
// buffer, counting each piece in `borne`, which lets the file grow up to the
// expected size and no further: a body that goes past it has what fits
// written, then fails with `message_trop_recu`. When `drapeau` is given, a
// true flag stops it before any read with "Téléchargement interrompu.", and
// so does a read that the flag cut short (the request was sent with it).
// `progression` gets the bytes of the file so far after a piece once at
// least 100 ms have passed since the start or since its previous call.
// Messages: "Transfert interrompu : {}" (a failed read), "Écriture
// impossible : {}".
Resultat<void> recevoir_corps(http::Reponse& reponse, plateforme::FichierEnEcriture& fichier, BorneCorps& borne,
                              const std::atomic<bool>* drapeau,
                              const std::function<void(std::uint64_t)>& progression);

// What a download reads of the head of `reponse`.
TeteReponse tete_reponse(const http::Reponse& reponse);

// Whether the file system of the folder `dossier` has room for `a_venir`
// more bytes; otherwise "Pas assez de place sur le disque : il faut {} Mo, il
// en reste {} Mo." (what is needed rounded up, what is free rounded down).
// When the free space cannot be read, the transfer is let go: its writes
// fail on their own if the disk fills up.
Resultat<void> verifier_place(const std::filesystem::path& dossier, std::uint64_t a_venir);

// While a command of this process writes or removes the files of a model
// (a download, a verification, a deletion), it holds the model's lock file
// (`chemin_verrou_modele`), which the other processes' commands on that
// model then find held: they are refused at once, before they touch any
// file, with a sentence that names what the holder does ("Un autre processus
// Ivorel télécharge déjà ce modèle. Attendez la fin de son
// téléchargement.").

// The download of the catalog model `identifiant` into its partial file, then
// its check and its putting in place (blocking). Resumes with a Range request
// from the partial file's size (a 206 starting there is appended, one
// elsewhere is asked for again without a Range; an answer is written over
// the partial file's bytes only when it announces the whole file at the
// expected size, see `accueillir_reponse`), reads 256 KiB at a time, tests
// `drapeau` before each read and while it waits for the server (a stop ends such a wait within
// a tenth of a second; a server silent for `http.silence_max` fails the
// transfer), emits `modele-progression` at most every 100 ms and once more at
// the end, verifies the whole file's SHA-256, moves it over the model file in
// one rename and writes the marker. A partial file already at the expected
// size, or one the server answers with 416, is verified without a transfer.
// The transfer keeps within the catalog's expected size: it does not start
// without room for the rest of the file on the disk (`verifier_place`), a
// head that announces more fails before anything is written, and a body
// that sends more fails once the partial file holds the expected size. A
// transfer ends well only with a partial file of the expected size (or a 416,
// after which the digest decides): a body that ends short, or an answer set
// aside, fails with "Téléchargement incomplet : {reçus} octets sur {total}
// ({raison}) ; il reprendra où il s'est arrêté." and keeps the partial file,
// which the next download resumes.
// Holds the model's lock file from its start to its end; "Fichier non créé :
// {}" when that file cannot be had.
Resultat<void> tache_telechargement_modele(const std::string& identifiant, const DrapeauInterruption& drapeau,
                                           cadre::Application& app, const ContexteProgramme& contexte);

// Command `interrompre_modele` (synchronous; replies null): sets the flag of
// `identifiant` when it is a model of the catalog; any other identifier can
// have no download and is kept nowhere. The download of that model ends
// before its next read with "Téléchargement interrompu." and keeps its
// partial file.
void interrompre_modele(cadre::Application& app, std::string_view identifiant, const ContexteProgramme& contexte);

// The body of an asynchronous command, run by the command's task.
template <class T>
using CorpsCommande = std::function<Resultat<T>()>;

// Command `telecharger_modele`. Call it on the thread that delivers the
// command, then run the returned body in the command's task: the call itself
// clears the model's stop flag, so a stop asked at any time after the request
// reaches this download. The body downloads the model (always, complete or
// not) and gives its status. When a download of the same model already runs,
// the body waits for that one and shares its outcome.
CorpsCommande<EtatModele> telecharger_modele(cadre::Application& app, std::string identifiant,
                                             ContexteProgramme contexte);

// Command `choisir_modele`, called and run like `telecharger_modele`: when the
// model file does not have the expected size the body downloads it first (as
// `telecharger_modele`), then saves `model` and gives every model's status.
CorpsCommande<std::vector<EtatModele>> choisir_modele(cadre::Application& app, std::string identifiant,
                                                      ContexteProgramme contexte);

// Command `verifier_modele` (blocking; run it in the command's task): checks
// the complete model file against the catalog digest, writes or removes the
// marker, and gives the status. The marker is written only when the file at
// the path is the one that was read (same device, inode, size and
// modification time before and after the digest): one deleted during the
// check ends as a file of the wrong size, one replaced or written in place
// during it as a damaged file, and neither gets a marker. A complete file is
// read with the model's lock file held; "Marque non écrite : {}" when that
// file cannot be had.
Resultat<EtatModele> verifier_modele(cadre::Application& app, const std::string& identifiant,
                                     const ContexteProgramme& contexte);

// Command `supprimer_modele` (synchronous): takes the model file, its
// partial file and its marker away from their names, in that order, each
// only as a file, and gives every model's status; "Modèle inconnu", a path's
// message before anything is touched, or "Suppression refusée : {}" at the
// first failure (the lock file, or a file that cannot be moved). It answers
// at once whatever the model's size: each file is renamed aside in its
// folder (`SUFFIXE_SUPPRESSION`), which the statuses never look at, with the
// model's lock file held, and a worker removes it and frees its blocks. A
// download of that model that runs in this process is asked to stop and is
// not waited for: it ends at its next read or digest piece, and before
// putting its file in place it checks, under the files' lock, that its
// partial file is still the one it read, so nothing deleted comes back.
Resultat<std::vector<EtatModele>> supprimer_modele(cadre::Application& app, const std::string& identifiant,
                                                   const ContexteProgramme& contexte);

}  // namespace ivorel
