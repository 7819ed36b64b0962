#include "application/telechargement.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <utility>

#include "application/empreinte.hpp"
#include "base/json.hpp"
#include "base/sorties.hpp"
#include "plateforme/erreur_systeme.hpp"
#include "coeur/reglages.hpp"

namespace ivorel {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t TAILLE_LECTURE = 262144;
constexpr auto INTERVALLE_PROGRESSION = std::chrono::milliseconds(100);

constexpr const char* MESSAGE_INCONNU = "Modèle inconnu";
constexpr const char* MESSAGE_INTERROMPU = "Téléchargement interrompu.";
constexpr const char* MESSAGE_ABIME =
    "Le fichier téléchargé est abîmé : son empreinte ne correspond pas. Le téléchargement a été écarté, vous pouvez "
    "le relancer.";
constexpr const char* MESSAGE_INCOMPLET = "Le fichier n'a pas la taille attendue : il est incomplet.";

// What a command does with a model's files while it holds their lock file:
// the word it writes there, and the refusal that another process reads then.
enum class TravailModele { telechargement, verification, suppression };

struct TexteTravail {
    std::string_view inscrit;
    std::string_view refus;
};

constexpr TexteTravail TEXTES_TRAVAUX[] = {
    {"telechargement",
     "Un autre processus Ivorel télécharge déjà ce modèle. Attendez la fin de son téléchargement."},
    {"verification", "Un autre processus Ivorel vérifie déjà ce modèle. Attendez la fin de sa vérification."},
    {"suppression", "Un autre processus Ivorel supprime déjà ce modèle. Attendez la fin de sa suppression."},
};

// When the holder has not written its word yet (it has just taken the lock).
constexpr const char* MESSAGE_MODELE_AILLEURS =
    "Un autre processus Ivorel travaille déjà sur ce modèle. Attendez qu'il ait fini.";

// The refusal for the lock file `verrou`, held by another process: what its
// holder wrote there.
std::string refus_travail_ailleurs(const fs::path& verrou) {
    std::error_code erreur;
    const auto inscrit = plateforme::lire_fichier_entier(verrou, erreur);
    for (const TexteTravail& t : TEXTES_TRAVAUX)
        if (inscrit && *inscrit == t.inscrit) return std::string(t.refus);
    return MESSAGE_MODELE_AILLEURS;
}

// The size of a file, 0 when it does not exist or cannot be looked at.
std::uint64_t taille_ou_zero(const fs::path& chemin) {
    std::error_code ec;
    auto taille = fs::file_size(chemin, ec);
    return ec ? 0 : taille;
}

// The message of a download that stopped with `recus` bytes of the file in
// its partial file, which the next attempt resumes.
std::string message_incomplet(std::uint64_t recus, std::uint64_t total, std::string_view raison) {
    return fmt::format("Téléchargement incomplet : {} octets sur {} ({}) ; il reprendra où il s'est arrêté.", recus,
                       total, raison);
}

// Fetches the rest of the model into its partial file. Succeeds once the
// partial file has the expected size: after a body that brought it there, and
// also at once when it already has it. A body that ends short, or an answer
// set aside before anything is written, fails with `message_incomplet` and
// leaves the partial file to be resumed. A 416 to its range, with the
// partial file short of the expected size, is a failed request like any
// other: the partial file stays for the next attempt.
Resultat<void> transferer(const Modele& m, const fs::path& partiel, const DrapeauInterruption& drapeau,
                          std::mutex& fichiers, cadre::Application& app, const ContexteProgramme& contexte) {
    const std::uint64_t taille_partielle = taille_ou_zero(partiel);
    if (m.taille_attendue > 0 && taille_partielle >= m.taille_attendue) return reussi();
    // Whether the body continues the partial file or replaces it, what is
    // still to come is the rest of the file.
    if (m.taille_attendue > 0)
        if (auto place = verifier_place(partiel.parent_path(), m.taille_attendue - taille_partielle); !place)
            return place;
    bool reprise = taille_partielle > 0;
    for (;;) {
        http::Requete requete{std::string(m.url), {}, drapeau.get()};
        if (reprise) requete.entetes.emplace_back("Range", fmt::format("bytes={}-", taille_partielle));
        auto reponse = http::get(requete, contexte.http);
        if (!reponse) {
            if (drapeau->load()) return echec(MESSAGE_INTERROMPU);
            return echec("Téléchargement impossible : " + reponse.erreur());
        }

        auto accueil = accueillir_reponse(tete_reponse(*reponse),
                                          {reprise ? taille_partielle : 0, taille_partielle, m.taille_attendue});
        if (!accueil) return echec(accueil.erreur());
        if (accueil->suite == Suite::redemander) {
            reprise = false;
            continue;
        }
        if (accueil->suite == Suite::ecarter)
            return echec(message_incomplet(taille_partielle, m.taille_attendue, accueil->raison));
        const bool prolonger = accueil->suite == Suite::prolonger;
        // Opened under the files' lock after a last look at the flag: a
        // deletion is either before (the flag is set, nothing is created) or
        // after (it removes the file this download then writes unseen).
        Resultat<plateforme::FichierEnEcriture> fichier = echec(std::string());
        {
            std::lock_guard verrou(fichiers);
            if (drapeau->load()) return echec(MESSAGE_INTERROMPU);
            fichier = plateforme::ouvrir_en_ecriture(
                partiel, prolonger ? plateforme::Ouverture::prolonger_existant : plateforme::Ouverture::creer_ou_vider,
                plateforme::DROITS_ORDINAIRES);
        }
        if (!fichier) return echec((prolonger ? "Fichier non ouvert : " : "Fichier non créé : ") + fichier.erreur());

        BorneCorps borne(accueil->deja, m.taille_attendue);
        auto r = recevoir_corps(*reponse, *fichier, borne, drapeau.get(), [&](std::uint64_t n) {
            emettre_progression_modele(app, Progression{std::string(m.identifiant), n, m.taille_attendue});
        });
        if (!r) return r;
        if (auto ferme = fichier->fermer(); !ferme) return echec("Écriture impossible : " + ferme.erreur());
        // A body that ended before the file's end leaves what came: the
        // next attempt asks for the rest.
        if (const std::uint64_t taille = taille_ou_zero(partiel); m.taille_attendue > 0 && taille < m.taille_attendue)
            return echec(message_incomplet(taille, m.taille_attendue, RAISON_CORPS_COURT));
        return reussi();
    }
}

// The digest of a model file, asking `arret` (when given) before each piece
// after the first, and calling the test hook once the first piece is read.
Resultat<std::string> empreinte_modele(const fs::path& chemin, const std::atomic<bool>* arret,
                                       const ContexteProgramme& contexte) {
    bool premier = true;
    return empreinte_fichier(chemin, [&] {
        if (std::exchange(premier, false) && contexte.essais.apres_premier_morceau)
            contexte.essais.apres_premier_morceau();
        return arret == nullptr || !arret->load();
    });
}

// Checks the whole partial file against the catalog digest, moves it over the
// model file and writes the marker. Only the rename and the marker hold the
// files' lock, each after a check that the download was not stopped and that
// the partial file is still the one digested.
Resultat<void> verifier_et_mettre_en_place(const Modele& m, const fs::path& partiel, const DrapeauInterruption& drapeau,
                                           std::mutex& fichiers, cadre::Application& app,
                                           const ContexteProgramme& contexte) {
    const auto lu = plateforme::identite_fichier(partiel);
    auto empreinte = empreinte_modele(partiel, drapeau.get(), contexte);
    if (drapeau->load()) return echec(MESSAGE_INTERROMPU);
    if (!empreinte) return echec(empreinte.erreur());
    auto chemin = chemin_modele(m, contexte);
    if (!chemin) return echec(chemin.erreur());
    auto marque = chemin_marque_modele(m, contexte);
    if (!marque) return echec(marque.erreur());
    {
        std::lock_guard verrou(fichiers);
        if (drapeau->load() || !lu || plateforme::identite_fichier(partiel) != lu) return echec(MESSAGE_INTERROMPU);
        if (*empreinte != m.empreinte) {
            std::error_code ignore;
            fs::remove(partiel, ignore);
            return echec(MESSAGE_ABIME);
        }
        // One rename replaces the earlier model file: should it fail, that
        // file is still there and usable.
        if (auto place = plateforme::renommer_durablement(partiel, *chemin); !place)
            return echec("Mise en place impossible : " + place.erreur());
        if (auto r = ecrire_marque(*marque, *empreinte); !r) return r;
    }
    emettre_progression_modele(app, Progression{std::string(m.identifiant), m.taille_attendue, m.taille_attendue});
    return reussi();
}

// What the delivering thread fixed for one request: the model's flag, and the
// download of that model that was running then, which the request shares.
struct Demande {
    DrapeauInterruption drapeau;
    std::optional<cadre::Attente<Resultat<void>>> a_rejoindre;
};

}  // namespace

struct AccesInterruptions {
    using Prise = std::shared_ptr<plateforme::VerrouFichier>;

    // This process's hold of the lock file of model `m` for `travail`: the
    // one that its commands on that model hold now, or the lock file taken
    // at once, with `travail`'s word written in it (what another process
    // reads is what the first of this process's commands does). Refused
    // without a wait while another process holds it; "{prefixe}{text}" when
    // the lock file cannot be had.
    static Resultat<Prise> prendre_fichiers(Interruptions& registre, const Modele& m, TravailModele travail,
                                            std::string_view prefixe, const ContexteProgramme& contexte) {
        auto chemin = chemin_verrou_modele(m, contexte);
        if (!chemin) return echec(chemin.erreur());
        std::lock_guard verrou(registre.mutex_);
        std::erase_if(registre.prises_, [](const auto& p) { return p.second.expired(); });
        if (Prise tenue = registre.prises_[*chemin].lock()) return tenue;
        auto pris = plateforme::essayer_verrouiller_fichier(*chemin);
        if (!pris) return echec(std::string(prefixe) + pris.erreur());
        if (!*pris) return echec(refus_travail_ailleurs(*chemin));
        Prise tenue = std::make_shared<plateforme::VerrouFichier>(std::move(**pris));
        // Only the refusals' wording depends on it.
        (void)tenue->inscrire(TEXTES_TRAVAUX[static_cast<std::size_t>(travail)].inscrit);
        registre.prises_[*chemin] = tenue;
        return tenue;
    }

    // The lock of the files of model `identifiant`.
    static std::shared_ptr<std::mutex> verrou_fichiers(Interruptions& registre, std::string_view identifiant) {
        std::lock_guard verrou(registre.mutex_);
        return registre.entree(identifiant).fichiers;
    }

    // Stops the download of `identifiant` that runs, if any, and gives the
    // lock of its files, which that download holds until it has stopped.
    static std::shared_ptr<std::mutex> arreter_pour_suppression(Interruptions& registre,
                                                                 std::string_view identifiant) {
        std::lock_guard verrou(registre.mutex_);
        auto& e = registre.entree(identifiant);
        if (e.en_cours) e.drapeau->store(true);
        return e.fichiers;
    }

    static Demande armer(Interruptions& registre, std::string_view identifiant) {
        std::lock_guard verrou(registre.mutex_);
        auto& e = registre.entree(identifiant);
        if (e.en_cours) return Demande{e.drapeau, e.en_cours};
        e.drapeau->store(false);
        return Demande{e.drapeau, std::nullopt};
    }

    // Runs the download of `m`, unless one of the same identifier runs: then
    // waits for it and gives its outcome. Only one download of an identifier
    // writes its partial file at a time.
    static Resultat<void> telecharger_seul(Interruptions& registre, const Modele& m, const Demande& demande,
                                           cadre::Application& app, const ContexteProgramme& contexte) {
        if (demande.a_rejoindre) return demande.a_rejoindre->valeur();
        return cadre::executer_ou_rejoindre<Resultat<void>>(
            registre.mutex_, [&]() -> auto& { return registre.entree(m.identifiant).en_cours; },
            [&] { return tache_telechargement_modele(std::string(m.identifiant), demande.drapeau, app, contexte); },
            [](std::string_view cause) {
                return Resultat<void>(echec(fmt::format("Téléchargement interrompu : {}", cause)));
            });
    }
};

Resultat<void> recevoir_corps(http::Reponse& reponse, plateforme::FichierEnEcriture& fichier, BorneCorps& borne,
                              const std::atomic<bool>* drapeau,
                              const std::function<void(std::uint64_t)>& progression) {
    std::vector<char> tampon(TAILLE_LECTURE, '\0');
    auto reference = std::chrono::steady_clock::now();
    for (;;) {
        if (drapeau != nullptr && drapeau->load()) return echec(MESSAGE_INTERROMPU);
        auto lus = reponse.lire(tampon.data(), tampon.size());
        if (!lus) {
            if (drapeau != nullptr && drapeau->load()) return echec(MESSAGE_INTERROMPU);
            return echec("Transfert interrompu : " + lus.erreur());
        }
        if (*lus == 0) return reussi();
        const std::size_t admis = borne.admettre(*lus);
        if (auto ecrit = fichier.ecrire(std::string_view(tampon.data(), admis)); !ecrit)
            return echec("Écriture impossible : " + ecrit.erreur());
        if (borne.depassee()) return echec(message_trop_recu(borne.attendu()));
        if (std::chrono::steady_clock::now() - reference >= INTERVALLE_PROGRESSION) {
            progression(borne.recus());
            // Counted from the end of the report, so that two reports reach
            // the page at least the interval apart, however long one takes.
            reference = std::chrono::steady_clock::now();
        }
    }
}

TeteReponse tete_reponse(const http::Reponse& reponse) {
    return TeteReponse{reponse.statut(), reponse.entete("Content-Length"), reponse.entete("Content-Range")};
}

Resultat<void> verifier_place(const fs::path& dossier, std::uint64_t a_venir) {
    std::error_code ec;
    const fs::space_info espace = fs::space(dossier, ec);
    if (ec || espace.available >= a_venir) return reussi();
    constexpr std::uint64_t MO = 1'000'000;
    return echec(fmt::format("Pas assez de place sur le disque : il faut {} Mo, il en reste {} Mo.",
                             a_venir / MO + (a_venir % MO != 0), espace.available / MO));
}

Interruptions::Entree& Interruptions::entree(std::string_view identifiant) {
    for (auto& e : entrees_)
        if (e.identifiant == identifiant) return e;
    entrees_.push_back(Entree{std::string(identifiant), std::make_shared<std::atomic<bool>>(false), std::nullopt,
                              std::make_shared<std::mutex>()});
    return entrees_.back();
}

Interruptions& acceder_interruptions(cadre::Application& app) { return app.etat<Interruptions>(); }

DrapeauInterruption drapeau_interruption(Interruptions& registre, std::string_view identifiant) {
    std::lock_guard verrou(registre.mutex_);
    return registre.entree(identifiant).drapeau;
}

void interrompre_modele(cadre::Application& app, std::string_view identifiant, const ContexteProgramme& contexte) {
    if (trouver_modele(contexte.modeles, identifiant) == nullptr) return;
    drapeau_interruption(acceder_interruptions(app), identifiant)->store(true);
}

std::string serialiser_progression(const Progression& p) {
    Json j = Json::object();
    j["identifiant"] = p.identifiant;
    j["recus"] = p.recus;
    j["total"] = p.total;
    return json_compact(j);
}

void emettre_progression_modele(cadre::Application& app, const Progression& progression) {
    app.emettre(EVENEMENT_PROGRESSION_MODELE, serialiser_progression(progression));
}

Resultat<void> tache_telechargement_modele(const std::string& identifiant, const DrapeauInterruption& drapeau,
                                           cadre::Application& app, const ContexteProgramme& contexte) {
    const Modele* m = trouver_modele(contexte.modeles, identifiant);
    if (m == nullptr) return echec(MESSAGE_INCONNU);
    auto partiel = chemin_partiel_modele(*m, contexte);
    if (!partiel) return echec(partiel.erreur());
    Interruptions& registre = acceder_interruptions(app);
    const auto prise = AccesInterruptions::prendre_fichiers(registre, *m, TravailModele::telechargement,
                                                            "Fichier non créé : ", contexte);
    if (!prise) return echec(prise.erreur());
    const auto fichiers = AccesInterruptions::verrou_fichiers(registre, m->identifiant);
    if (auto r = transferer(*m, *partiel, drapeau, *fichiers, app, contexte); !r) return r;
    return verifier_et_mettre_en_place(*m, *partiel, drapeau, *fichiers, app, contexte);
}

namespace {

// The models folder, created with its parents.
Resultat<void> creer_dossier_modeles(const Modele& m, const ContexteProgramme& contexte) {
    auto chemin = chemin_modele(m, contexte);
    if (!chemin) return echec(chemin.erreur());
    if (auto cree = plateforme::creer_dossiers(chemin->parent_path()); !cree)
        return echec("Répertoire non créé : " + cree.erreur());
    return reussi();
}

// Takes the file at `chemin` away from its name at once: renamed aside in
// its folder, never over another file (`SUFFIXE_SUPPRESSION`). Gives the
// name it has now, or nothing when nothing stood there; a folder there is
// refused as a deletion refuses it.
Resultat<std::optional<fs::path>> ecarter(const fs::path& chemin) {
    std::error_code ec;
    const fs::file_status statut = fs::symlink_status(chemin, ec);
    if (statut.type() == fs::file_type::not_found) return std::optional<fs::path>();
    if (ec) return echec(plateforme::texte_erreur_systeme(ec));
    if (statut.type() == fs::file_type::directory) return echec(plateforme::texte_erreur_systeme(EISDIR));
    auto vers = plateforme::mettre_de_cote(chemin, SUFFIXE_SUPPRESSION);
    if (!vers) return echec(vers.erreur());
    return std::optional<fs::path>(std::move(vers).valeur());
}

// Removes the files set aside by a deletion on a blocking worker: freeing
// the blocks of a model of gigabytes takes up to seconds, which the event
// loop must not wait for. What cannot be removed is said on the error stream;
// the next start removes it.
void liberer_ailleurs(cadre::Application& app, std::vector<fs::path> ecartes) {
    if (ecartes.empty()) return;
    app.lancer_travail([ecartes = std::move(ecartes)] {
        for (const fs::path& chemin : ecartes)
            if (auto r = plateforme::supprimer_fichier(chemin); !r)
                ecrire_erreurs(fmt::format("suppression de {} : {}\n", chemin.filename().string(), r.erreur()));
    });
}

Resultat<void> telecharger(Interruptions& registre, const Modele& m, const Demande& demande, cadre::Application& app,
                           const ContexteProgramme& contexte) {
    if (auto r = creer_dossier_modeles(m, contexte); !r) return r;
    return AccesInterruptions::telecharger_seul(registre, m, demande, app, contexte);
}

}  // namespace

CorpsCommande<EtatModele> telecharger_modele(cadre::Application& app, std::string identifiant,
                                             ContexteProgramme contexte) {
    const Modele* m = trouver_modele(contexte.modeles, identifiant);
    if (m == nullptr) return [] { return Resultat<EtatModele>(echec(MESSAGE_INCONNU)); };
    Interruptions& registre = acceder_interruptions(app);
    Demande demande = AccesInterruptions::armer(registre, identifiant);
    return [&app, &registre, m, demande, contexte]() -> Resultat<EtatModele> {
        if (auto r = telecharger(registre, *m, demande, app, contexte); !r) return echec(r.erreur());
        return etat_modele(*m, charger_reglages(contexte).model, contexte);
    };
}

CorpsCommande<std::vector<EtatModele>> choisir_modele(cadre::Application& app, std::string identifiant,
                                                      ContexteProgramme contexte) {
    const Modele* m = trouver_modele(contexte.modeles, identifiant);
    if (m == nullptr) return [] { return Resultat<std::vector<EtatModele>>(echec(MESSAGE_INCONNU)); };
    Interruptions& registre = acceder_interruptions(app);
    Demande demande = AccesInterruptions::armer(registre, identifiant);
    return [&app, &registre, m, demande, contexte]() -> Resultat<std::vector<EtatModele>> {
        auto chemin = chemin_modele(*m, contexte);
        if (!chemin) return echec(chemin.erreur());
        if (taille_ou_zero(*chemin) != m->taille_attendue) {
            if (auto r = telecharger(registre, *m, demande, app, contexte); !r) return echec(r.erreur());
        }
        auto enregistres = modifier_reglages([&](Reglages& r) { r.model = std::string(m->identifiant); }, contexte);
        if (!enregistres) return echec(enregistres.erreur());
        return etat_modeles(enregistres->model, contexte);
    };
}

Resultat<EtatModele> verifier_modele(cadre::Application& app, const std::string& identifiant,
                                     const ContexteProgramme& contexte) {
    const Modele* m = trouver_modele(contexte.modeles, identifiant);
    if (m == nullptr) return echec(MESSAGE_INCONNU);
    auto chemin = chemin_modele(*m, contexte);
    if (!chemin) return echec(chemin.erreur());
    const auto lu = plateforme::identite_fichier(*chemin);
    if (!lu || lu->taille != m->taille_attendue) return echec(MESSAGE_INCOMPLET);
    Interruptions& registre = acceder_interruptions(app);
    const auto prise = AccesInterruptions::prendre_fichiers(registre, *m, TravailModele::verification,
                                                            "Marque non écrite : ", contexte);
    if (!prise) return echec(prise.erreur());
    Resultat<std::string> empreinte = std::string();
    try {
        empreinte = empreinte_modele(*chemin, nullptr, contexte);
    } catch (const std::exception& ex) {
        return echec(fmt::format("Vérification interrompue : {}", ex.what()));
    }
    if (!empreinte) return echec(empreinte.erreur());
    auto marque = chemin_marque_modele(*m, contexte);
    if (!marque) return echec(marque.erreur());
    const std::string abime = fmt::format(
        "Le fichier est abîmé : son empreinte ne correspond pas à celle attendue. Attendu {}…, obtenu {}….",
        m->empreinte.substr(0, 12), std::string_view(*empreinte).substr(0, 12));
    {
        // The marker speaks of the file that is there now, and only when it
        // is the one that was read: one deleted meanwhile is incomplete, one
        // replaced or written in place meanwhile is damaged, and neither gets
        // a marker (the one there may be a download's, for its new file).
        std::lock_guard fichiers(*AccesInterruptions::verrou_fichiers(registre, m->identifiant));
        const auto maintenant = plateforme::identite_fichier(*chemin);
        if (!maintenant || maintenant->taille != m->taille_attendue) return echec(MESSAGE_INCOMPLET);
        if (*maintenant != *lu) return echec(abime);
        if (*empreinte == m->empreinte) {
            if (auto r = ecrire_marque(*marque, *empreinte); !r) return echec(r.erreur());
            return etat_modele(*m, charger_reglages(contexte).model, contexte);
        }
        std::error_code ignore;
        fs::remove(*marque, ignore);
    }
    return echec(abime);
}

Resultat<std::vector<EtatModele>> supprimer_modele(cadre::Application& app, const std::string& identifiant,
                                                   const ContexteProgramme& contexte) {
    const Modele* m = trouver_modele(contexte.modeles, identifiant);
    if (m == nullptr) return echec(MESSAGE_INCONNU);
    auto modele = chemin_modele(*m, contexte);
    if (!modele) return echec(modele.erreur());
    auto partiel = chemin_partiel_modele(*m, contexte);
    if (!partiel) return echec(partiel.erreur());
    auto marque = chemin_marque_modele(*m, contexte);
    if (!marque) return echec(marque.erreur());
    Interruptions& registre = acceder_interruptions(app);
    // Without a models folder there is no file to delete, nor a place for
    // the lock file.
    AccesInterruptions::Prise prise;
    std::error_code ec;
    if (fs::is_directory(modele->parent_path(), ec)) {
        auto prendre = AccesInterruptions::prendre_fichiers(registre, *m, TravailModele::suppression,
                                                            "Suppression refusée : ", contexte);
        if (!prendre) return echec(prendre.erreur());
        prise = std::move(prendre).valeur();
    }
    std::vector<fs::path> ecartes;
    Resultat<void> r = reussi();
    {
        auto verrou = AccesInterruptions::arreter_pour_suppression(registre, m->identifiant);
        std::lock_guard fichiers(*verrou);
        for (const fs::path* chemin : {&*modele, &*partiel, &*marque}) {
            auto ecarte = ecarter(*chemin);
            if (!ecarte) {
                r = echec("Suppression refusée : " + ecarte.erreur());
                break;
            }
            if (*ecarte) ecartes.push_back(std::move(**ecarte));
        }
    }
    liberer_ailleurs(app, std::move(ecartes));
    if (!r) return echec(r.erreur());
    return etat_modeles(contexte);
}

}  // namespace ivorel
