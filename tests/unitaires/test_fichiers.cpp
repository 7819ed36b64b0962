// services-essai: aucun
// ctest-etiquettes: fils
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "plateforme/erreur_systeme.hpp"
#include "plateforme/fichiers.hpp"
#include "support/attribut_immuable.hpp"
#include "support/dossier_temporaire.hpp"
#include "support/verrou_tenu.hpp"

namespace {

using namespace ivorel;
using namespace ivorel::plateforme;
using namespace ivorel::test;
namespace fs = std::filesystem;

const std::string ABSENT = "No such file or directory (os error 2)";
const std::string EXISTE = "File exists (os error 17)";
const std::string DOSSIER = "Is a directory (os error 21)";

// The file's content read through any link; nothing when no file can be read
// there.
std::optional<std::string> contenu(const fs::path& chemin) {
    std::error_code ec;
    if (!fs::is_regular_file(chemin, ec)) return std::nullopt;
    return lire_texte(chemin);
}

class Fichiers : public ::testing::Test {
protected:
    DossierTemporaire dossier_;
    fs::path cible_ = dossier_ / "cible";
    fs::path autre_ = dossier_ / "autre";  // where the links point
};

// What stands at the path before the write.
enum class Avant { rien, fichier, dossier_parent_absent, dossier, lien_vers_fichier, lien_pendant };

// Each way of opening against each thing that may stand at the path: the
// error, and what reading the path (through a link) and the link's
// destination give afterwards.
TEST_F(Fichiers, ChaqueOuvertureFaceAChaqueCas) {
    struct Cas {
        const char* nom;
        Ouverture ouverture;
        Avant avant;
        std::optional<std::string> erreur;
        std::optional<std::string> lu;      // at the path
        std::optional<std::string> autre;   // at the link's destination
    };
    using O = Ouverture;
    const Cas cas[] = {
        {"vider, rien", O::creer_ou_vider, Avant::rien, {}, "neuf", {}},
        {"vider, fichier", O::creer_ou_vider, Avant::fichier, {}, "neuf", {}},
        {"vider, dossier absent", O::creer_ou_vider, Avant::dossier_parent_absent, ABSENT, {}, {}},
        {"vider, dossier", O::creer_ou_vider, Avant::dossier, DOSSIER, {}, {}},
        {"vider, lien", O::creer_ou_vider, Avant::lien_vers_fichier, {}, "neuf", "neuf"},
        {"vider, lien pendant", O::creer_ou_vider, Avant::lien_pendant, {}, "neuf", "neuf"},

        {"exclusif, rien", O::creer_exclusif, Avant::rien, {}, "neuf", {}},
        {"exclusif, fichier", O::creer_exclusif, Avant::fichier, EXISTE, "ancien", {}},
        {"exclusif, dossier absent", O::creer_exclusif, Avant::dossier_parent_absent, ABSENT, {}, {}},
        {"exclusif, dossier", O::creer_exclusif, Avant::dossier, EXISTE, {}, {}},
        {"exclusif, lien", O::creer_exclusif, Avant::lien_vers_fichier, EXISTE, "autre", "autre"},
        {"exclusif, lien pendant", O::creer_exclusif, Avant::lien_pendant, EXISTE, {}, {}},

        {"prolonger, rien", O::prolonger_existant, Avant::rien, ABSENT, {}, {}},
        {"prolonger, fichier", O::prolonger_existant, Avant::fichier, {}, "ancienneuf", {}},
        {"prolonger, dossier absent", O::prolonger_existant, Avant::dossier_parent_absent, ABSENT, {}, {}},
        {"prolonger, dossier", O::prolonger_existant, Avant::dossier, DOSSIER, {}, {}},
        {"prolonger, lien", O::prolonger_existant, Avant::lien_vers_fichier, {}, "autreneuf", "autreneuf"},
        {"prolonger, lien pendant", O::prolonger_existant, Avant::lien_pendant, ABSENT, {}, {}},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        fs::remove_all(cible_);
        fs::remove_all(autre_);
        fs::path chemin = cible_;
        switch (c.avant) {
            case Avant::rien:
                break;
            case Avant::fichier:
                ecrire_texte(cible_, "ancien");
                break;
            case Avant::dossier_parent_absent:
                chemin = dossier_ / "absent" / "cible";
                break;
            case Avant::dossier:
                fs::create_directory(cible_);
                break;
            case Avant::lien_vers_fichier:
                ecrire_texte(autre_, "autre");
                fs::create_symlink(autre_, cible_);
                break;
            case Avant::lien_pendant:
                fs::create_symlink(autre_, cible_);
                break;
        }

        auto r = ecrire_fichier(chemin, "neuf", c.ouverture, DROITS_ORDINAIRES);
        EXPECT_EQ(r.ok() ? std::optional<std::string>() : r.erreur(), c.erreur);
        EXPECT_EQ(contenu(chemin), c.lu);
        EXPECT_EQ(contenu(autre_), c.autre);
        EXPECT_FALSE(fs::exists(dossier_ / "absent"));
    }
}

// The permission bits apply, under the umask, to a file being created only.
TEST_F(Fichiers, DroitsDUnFichierCree) {
    const mode_t masque = ::umask(022);
    auto droits = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
    const fs::path prive = dossier_ / "prive";
    const fs::path ordinaire = dossier_ / "ordinaire";

    ASSERT_TRUE(ecrire_fichier(prive, "x", Ouverture::creer_exclusif, DROITS_PRIVES));
    ASSERT_TRUE(ecrire_fichier(ordinaire, "x", Ouverture::creer_ou_vider, DROITS_ORDINAIRES));
    EXPECT_EQ(droits(prive), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(droits(ordinaire), DROITS_LECTURE_POUR_TOUS);

    // Emptied or prolonged, a file keeps its own bits.
    ASSERT_TRUE(ecrire_fichier(prive, "y", Ouverture::creer_ou_vider, DROITS_ORDINAIRES));
    ASSERT_TRUE(ecrire_fichier(prive, "z", Ouverture::prolonger_existant, DROITS_ORDINAIRES));
    EXPECT_EQ(droits(prive), DROITS_PRIVES);
    EXPECT_EQ(lire_texte(prive), "yz");
    ::umask(masque);
}

TEST_F(Fichiers, EcritureParMorceaux) {
    auto fichier = ouvrir_en_ecriture(cible_, Ouverture::creer_ou_vider, DROITS_ORDINAIRES);
    ASSERT_TRUE(fichier);
    const std::string gros(300000, 'g');
    ASSERT_TRUE(fichier->ecrire("debut "));
    ASSERT_TRUE(fichier->ecrire(""));
    ASSERT_TRUE(fichier->ecrire(gros));
    ASSERT_TRUE(fichier->fermer());
    EXPECT_EQ(lire_texte(cible_), "debut " + gros);

    // A closed file takes no more writes and is not closed twice.
    auto apres = fichier->ecrire("x");
    ASSERT_FALSE(apres);
    EXPECT_EQ(apres.erreur(), "Bad file descriptor (os error 9)");
    EXPECT_FALSE(fichier->fermer());
    EXPECT_EQ(lire_texte(cible_), "debut " + gros);

    // A file dropped open is closed with what was written.
    {
        auto ajout = ouvrir_en_ecriture(cible_, Ouverture::prolonger_existant, DROITS_ORDINAIRES);
        ASSERT_TRUE(ajout);
        ASSERT_TRUE(ajout->ecrire("!"));
    }
    EXPECT_EQ(lire_texte(cible_), "debut " + gros + "!");
}

// The temporary files of `remplacer_fichier` beside `cible` with `suffixe`:
// "cible.{unique}{suffixe}".
std::vector<fs::path> provisoires(const fs::path& dossier, std::string_view suffixe) {
    std::vector<fs::path> trouves;
    for (const auto& e : fs::directory_iterator(dossier)) {
        const std::string n = e.path().filename().string();
        if (n.starts_with("cible.") && n.ends_with(suffixe) && n.size() > 6 + suffixe.size()) trouves.push_back(e.path());
    }
    return trouves;
}

TEST_F(Fichiers, RemplacementReussi) {
    // Over a missing file and over an existing one; the temporary file is
    // the target's sibling, of this write's own name, and is gone afterwards.
    std::set<fs::path> noms;
    for (const char* texte : {"premier", "second"}) {
        SCOPED_TRACE(texte);
        bool prepare = false;
        auto r = remplacer_fichier(cible_, ".tmp", texte, DROITS_ORDINAIRES, SiEchec::garder_provisoire, [&] {
            // Called between the writing of the temporary file and the
            // rename.
            prepare = true;
            const auto trouves = provisoires(dossier_.chemin(), ".tmp");
            EXPECT_EQ(trouves.size(), 1u);
            if (!trouves.empty()) {
                EXPECT_EQ(lire_texte(trouves[0]), texte);
                noms.insert(trouves[0]);
            }
            EXPECT_NE(contenu(cible_), texte);
            return reussi();
        });
        EXPECT_TRUE(r.ok());
        EXPECT_TRUE(prepare);
        EXPECT_EQ(lire_texte(cible_), texte);
        EXPECT_TRUE(provisoires(dossier_.chemin(), ".tmp").empty());
    }
    EXPECT_EQ(noms.size(), 2u) << "each write has a temporary name of its own";

    // The extension stays last but one: reglages.json gives reglages.*.json.tmp.
    const fs::path json = dossier_ / "reglages.json";
    ASSERT_TRUE(remplacer_fichier(json, ".tmp", "{}", DROITS_ORDINAIRES, SiEchec::garder_provisoire, [&] {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(dossier_.chemin())) {
            const std::string nom = e.path().filename().string();
            if (nom.starts_with("reglages.") && nom.ends_with(".json.tmp") && nom != "reglages.json.tmp") ++n;
        }
        EXPECT_EQ(n, 1u);
        return reussi();
    }));

    // Through a symbolic link: the file it names is replaced and the link
    // stays a link.
    fs::remove(cible_);
    fs::create_directory(dossier_ / "ailleurs");
    ecrire_texte(dossier_ / "ailleurs" / "vrai", "ancien");
    fs::create_symlink("ailleurs/vrai", cible_);
    ASSERT_TRUE(remplacer_fichier(cible_, ".tmp", "neuf", DROITS_ORDINAIRES, SiEchec::garder_provisoire));
    EXPECT_TRUE(fs::is_symlink(cible_));
    EXPECT_EQ(lire_texte(dossier_ / "ailleurs" / "vrai"), "neuf");
}

// Each failing step is named with the system's error text (or the
// preparation's own), leaves the target as it was, and keeps or removes the
// temporary file as asked.
TEST_F(Fichiers, RemplacementEchoue) {
    enum class Panne { dossier_immuable, preparation, cible_dossier_plein, cible_immuable };
    struct Cas {
        const char* nom;
        Panne panne;
        SiEchec si_echec;
        EtapeRemplacement etape;
        std::string erreur;
        bool provisoire_reste;
    };
    using E = EtapeRemplacement;
    const std::string PERMIS = "Operation not permitted (os error 1)";
    const Cas cas[] = {
        {"dossier immuable, garder", Panne::dossier_immuable, SiEchec::garder_provisoire, E::ecriture, PERMIS, false},
        {"préparation, garder", Panne::preparation, SiEchec::garder_provisoire, E::preparation, "refusé", true},
        {"préparation, retirer", Panne::preparation, SiEchec::retirer_provisoire, E::preparation, "refusé", false},
        {"cible dossier, garder", Panne::cible_dossier_plein, SiEchec::garder_provisoire, E::remplacement, DOSSIER,
         true},
        {"cible dossier, retirer", Panne::cible_dossier_plein, SiEchec::retirer_provisoire, E::remplacement, DOSSIER,
         false},
        {"cible immuable, garder", Panne::cible_immuable, SiEchec::garder_provisoire, E::remplacement, PERMIS, true},
        {"cible immuable, retirer", Panne::cible_immuable, SiEchec::retirer_provisoire, E::remplacement, PERMIS,
         false},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        fs::remove_all(cible_);
        for (const fs::path& p : provisoires(dossier_.chemin(), ".partiel")) fs::remove(p);
        ecrire_texte(cible_, "ancien");
        std::function<Resultat<void>()> preparation;
        std::optional<LibererImmuable> liberer;
        switch (c.panne) {
            case Panne::dossier_immuable:
                if (!rendre_immuable(dossier_.chemin(), true)) GTEST_SKIP() << "attribut immuable refusé ici";
                liberer.emplace(dossier_.chemin());
                break;
            case Panne::preparation:
                preparation = [] { return Resultat<void>(echec("refusé")); };
                break;
            case Panne::cible_dossier_plein:
                fs::remove(cible_);
                ecrire_texte(cible_ / "dedans", "ancien");
                break;
            case Panne::cible_immuable:
                if (!rendre_immuable(cible_, true)) GTEST_SKIP() << "attribut immuable refusé ici";
                liberer.emplace(cible_);
                break;
        }

        auto r = remplacer_fichier(cible_, ".partiel", "neuf", DROITS_ORDINAIRES, c.si_echec, preparation);
        liberer.reset();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.etape(), c.etape);
        EXPECT_EQ(r.erreur(), c.erreur);
        const fs::path ancien = c.panne == Panne::cible_dossier_plein ? cible_ / "dedans" : cible_;
        EXPECT_EQ(lire_texte(ancien), "ancien");
        const auto restes = provisoires(dossier_.chemin(), ".partiel");
        EXPECT_EQ(restes.size(), c.provisoire_reste ? 1u : 0u);
        if (c.provisoire_reste && !restes.empty()) {
            EXPECT_EQ(lire_texte(restes[0]), "neuf");
        }
    }
}

// Only a regular file is read, and an odd file in its place is refused at
// once: a named pipe with no writer, which a plain open would wait on for
// ever, a device, a folder.
TEST_F(Fichiers, LectureDUnFichierOrdinaireSeulement) {
    ASSERT_EQ(::mkfifo(cible_.c_str(), 0600), 0);
    struct Cas {
        const char* nom;
        fs::path chemin;
        std::optional<std::string> lu;
        std::string erreur;
    };
    ecrire_texte(autre_, "contenu");
    fs::create_symlink(autre_, dossier_ / "lien");
    const Cas cas[] = {
        {"fichier", autre_, "contenu", ""},
        {"lien", dossier_ / "lien", "contenu", ""},
        {"absent", dossier_ / "absent", {}, ABSENT},
        {"tube", cible_, {}, "Not a regular file: named pipe"},
        {"périphérique", "/dev/null", {}, "Not a regular file: device"},
        {"dossier", dossier_.chemin(), {}, DOSSIER},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        std::error_code erreur;
        EXPECT_EQ(lire_fichier_entier(c.chemin, erreur), c.lu);
        EXPECT_EQ(erreur ? texte_erreur_systeme(erreur) : "", c.erreur);
    }
}

// Set aside under the first free name, never over an earlier copy.
TEST_F(Fichiers, MiseDeCoteSousUnNomLibre) {
    const fs::path json = dossier_ / "reglages.json";
    for (const char* attendu : {"reglages.json.invalide", "reglages.2.json.invalide", "reglages.3.json.invalide"}) {
        ecrire_texte(json, attendu);
        auto mis = mettre_de_cote(json, ".invalide");
        ASSERT_TRUE(mis) << mis.erreur();
        EXPECT_EQ(mis->filename(), attendu);
        EXPECT_FALSE(fs::exists(json));
    }
    for (const char* nom : {"reglages.json.invalide", "reglages.2.json.invalide", "reglages.3.json.invalide"})
        EXPECT_EQ(lire_texte(dossier_ / nom), nom);

    // The same names are those `retirer_variantes` removes, and only those.
    ecrire_texte(dossier_ / "reglages.json.tmp", "");
    ecrire_texte(dossier_ / "reglages.77-1.json.tmp", "");
    ecrire_texte(dossier_ / "autre.json.invalide", "");
    retirer_variantes(json, ".invalide");
    std::set<std::string> restent;
    for (const auto& e : fs::directory_iterator(dossier_.chemin())) restent.insert(e.path().filename().string());
    EXPECT_EQ(restent, (std::set<std::string>{"reglages.json.tmp", "reglages.77-1.json.tmp", "autre.json.invalide"}));
}

// A lock that another process holds is waited for until the bound and no
// longer, whether the other keeps it (for 5 s) or was stopped while it held
// it, and also from a thread that has every signal blocked (a worker made by
// a thread that blocked them); the failure says that the lock was held
// elsewhere, and the lock is taken once the other has let it go.
TEST_F(Fichiers, UnVerrouTenuAilleursNEstAttenduQueJusquaLaBorne) {
    using namespace std::chrono_literals;
    const fs::path verrou = dossier_ / "donnees.verrou";
    struct Cas {
        const char* nom;
        Tenue tenue;
        bool signaux_bloques;
    };
    const Cas cas[] = {
        {"tenu", Tenue::active, false},
        {"arrêté", Tenue::arretee, false},
        {"tenu, signaux bloqués", Tenue::active, true},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        VerrouTenu tenu(verrou, c.tenue);
        ASSERT_TRUE(tenu.tenu());
        std::error_code erreur;
        bool pris = true;
        std::chrono::steady_clock::duration duree{};
        std::thread([&] {
            if (c.signaux_bloques) {
                sigset_t tous;
                sigfillset(&tous);
                ::pthread_sigmask(SIG_BLOCK, &tous, nullptr);
            }
            const auto debut = std::chrono::steady_clock::now();
            pris = verrouiller_fichier(verrou, erreur).has_value();
            duree = std::chrono::steady_clock::now() - debut;
        }).join();
        EXPECT_FALSE(pris);
        EXPECT_EQ(erreur, std::errc::timed_out);
        EXPECT_GE(duree, ATTENTE_VERROU_MAXIMALE);
        EXPECT_LT(duree, ATTENTE_VERROU_MAXIMALE + 500ms);
        tenu.liberer();
        EXPECT_TRUE(verrouiller_fichier(verrou, erreur).has_value()) << erreur.message();
    }
}

// A lock that changes hands is waited for past the bound: each release
// marks the lock file, and a wait whose lock file was marked meanwhile goes
// on, until the lock comes free or `ATTENTE_VERROU_EN_FILE` has passed. The
// other writers are played by a holder that keeps the lock while the test
// marks its file as they would.
TEST_F(Fichiers, UnVerrouQuiChangeDeMainsEstAttenduPlusLongtemps) {
    using namespace std::chrono_literals;
    const fs::path verrou = dossier_ / "donnees.verrou";
    ecrire_texte(verrou, "");
    auto marquer = [&](std::int64_t secondes) {
        const struct timespec quand[2] = {{secondes, 0}, {secondes, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, verrou.c_str(), quand, 0), 0);
    };
    auto marque = [&] { return fs::last_write_time(verrou); };
    marquer(1000);
    const auto avant = marque();
    std::error_code erreur;
    EXPECT_TRUE(verrouiller_fichier(verrou, erreur).has_value());
    EXPECT_NE(marque(), avant) << "une libération ne marque pas le verrou";

    struct Cas {
        const char* nom;
        std::chrono::milliseconds tenue;  // how long the holder keeps the lock
        bool pris;
    };
    const Cas cas[] = {
        {"rendu après la borne", ATTENTE_VERROU_MAXIMALE + 1500ms, true},
        {"jamais rendu", ATTENTE_VERROU_EN_FILE + 4000ms, false},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        VerrouTenu tenu(verrou, Tenue::active, c.tenue);
        ASSERT_TRUE(tenu.tenu());
        std::atomic<bool> fini{false};
        std::thread autres([&] {
            for (std::int64_t n = 2000; !fini; ++n) {
                marquer(n);
                std::this_thread::sleep_for(200ms);
            }
        });
        const auto debut = std::chrono::steady_clock::now();
        const bool pris = verrouiller_fichier(verrou, erreur).has_value();
        const auto duree = std::chrono::steady_clock::now() - debut;
        fini = true;
        autres.join();
        EXPECT_EQ(pris, c.pris) << erreur.message();
        EXPECT_GT(duree, ATTENTE_VERROU_MAXIMALE);
        if (!c.pris) {
            EXPECT_EQ(erreur, std::errc::timed_out);
            EXPECT_LT(duree, ATTENTE_VERROU_EN_FILE + 500ms);
        }
    }
}

// The folders made are the owner's alone, whatever the umask; existing ones
// keep their bits.
TEST_F(Fichiers, DossiersPrives) {
    const mode_t masque = ::umask(022);
    fs::create_directory(dossier_ / "existant");
    fs::permissions(dossier_ / "existant", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    ASSERT_TRUE(creer_dossiers(dossier_ / "existant" / "a" / "b"));
    ::umask(masque);
    EXPECT_EQ(fs::status(dossier_ / "existant").permissions() & fs::perms::mask,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    for (const fs::path& p : {dossier_ / "existant" / "a", dossier_ / "existant" / "a" / "b"})
        EXPECT_EQ(fs::status(p).permissions() & fs::perms::mask, fs::perms::owner_all) << p;
    ASSERT_TRUE(creer_dossiers(dossier_ / "existant" / "a" / "b"));

    ecrire_texte(cible_, "");
    auto sur_un_fichier = creer_dossiers(cible_ / "x");
    ASSERT_FALSE(sur_un_fichier);
    EXPECT_EQ(sur_un_fichier.erreur(), "Not a directory (os error 20)");
}

// Each folder made is a new one, named from the prefix, its owner's alone
// whatever the umask; none is made where the parent is missing.
TEST_F(Fichiers, DossiersUniques) {
    const mode_t masque = ::umask(0);
    auto premier = creer_dossier_unique(dossier_.chemin(), "ivorel-essai");
    auto second = creer_dossier_unique(dossier_.chemin(), "ivorel-essai");
    ::umask(masque);
    ASSERT_TRUE(premier) << premier.erreur();
    ASSERT_TRUE(second) << second.erreur();
    EXPECT_NE(*premier, *second);
    for (const fs::path& p : {*premier, *second}) {
        EXPECT_EQ(p.parent_path(), dossier_.chemin());
        EXPECT_TRUE(p.filename().string().starts_with("ivorel-essai.")) << p;
        EXPECT_EQ(p.filename().string().size(), std::string("ivorel-essai.").size() + 6) << p;
        EXPECT_TRUE(fs::is_directory(p)) << p;
        EXPECT_TRUE(fs::is_empty(p)) << p;
        EXPECT_EQ(fs::status(p).permissions() & fs::perms::mask, fs::perms::owner_all) << p;
    }

    auto sans_parent = creer_dossier_unique(dossier_ / "absent", "ivorel-essai");
    ASSERT_FALSE(sans_parent);
    EXPECT_EQ(sans_parent.erreur(), ABSENT);
    EXPECT_FALSE(fs::exists(dossier_ / "absent"));
}

}  // namespace
