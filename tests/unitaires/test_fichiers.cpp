#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "plateforme/fichiers.hpp"
#include "support/attribut_immuable.hpp"
#include "support/dossier_temporaire.hpp"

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

TEST_F(Fichiers, RemplacementReussi) {
    // Over a missing file and over an existing one; the temporary file is
    // the target's sibling and is gone afterwards.
    for (const char* texte : {"premier", "second"}) {
        SCOPED_TRACE(texte);
        bool prepare = false;
        auto r = remplacer_fichier(cible_, ".tmp", texte, DROITS_ORDINAIRES, SiEchec::garder_provisoire, [&] {
            // Called between the writing of the temporary file and the
            // rename.
            prepare = true;
            EXPECT_EQ(lire_texte(dossier_ / "cible.tmp"), texte);
            EXPECT_NE(contenu(cible_), texte);
            return reussi();
        });
        EXPECT_TRUE(r.ok());
        EXPECT_TRUE(prepare);
        EXPECT_EQ(lire_texte(cible_), texte);
        EXPECT_FALSE(fs::exists(dossier_ / "cible.tmp"));
    }
}

// Each failing step is named with the system's error text (or the
// preparation's own), leaves the target as it was, and keeps or removes the
// temporary file as asked; a folder that stood where the temporary file
// goes is never removed.
TEST_F(Fichiers, RemplacementEchoue) {
    enum class Panne { provisoire_dossier, preparation, cible_dossier_plein, cible_immuable };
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
        {"provisoire dossier, garder", Panne::provisoire_dossier, SiEchec::garder_provisoire, E::ecriture, DOSSIER, true},
        {"provisoire dossier, retirer", Panne::provisoire_dossier, SiEchec::retirer_provisoire, E::ecriture, DOSSIER,
         true},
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
    const fs::path provisoire = dossier_ / "cible.partiel";
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        fs::remove_all(cible_);
        fs::remove_all(provisoire);
        ecrire_texte(cible_, "ancien");
        std::function<Resultat<void>()> preparation;
        std::optional<LibererImmuable> liberer;
        switch (c.panne) {
            case Panne::provisoire_dossier:
                fs::create_directory(provisoire);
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
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.etape(), c.etape);
        EXPECT_EQ(r.erreur(), c.erreur);
        const fs::path ancien = c.panne == Panne::cible_dossier_plein ? cible_ / "dedans" : cible_;
        EXPECT_EQ(lire_texte(ancien), "ancien");
        EXPECT_EQ(fs::exists(provisoire), c.provisoire_reste);
        if (c.provisoire_reste && c.panne != Panne::provisoire_dossier) {
            EXPECT_EQ(lire_texte(provisoire), "neuf");
        }
    }
}

}  // namespace
