// services-essai: aucun
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "coeur/contexte_programme.hpp"
#include "coeur/modeles.hpp"
#include "plateforme/environnement.hpp"
#include "support/dossier_temporaire.hpp"

namespace fs = std::filesystem;
using namespace ivorel;

namespace {

// Spelled out here so that the expected paths do not come from the code being tested. It has to
// match the folder the program uses under both data folders, or the settings written by choisir
// would not be read.
const char* const DOSSIER_APPLICATION = "org.falmorex.ivorel.desktop";

// A temporary local data folder and roaming folder, given to the code under
// test through an injected environment.
class Modeles : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each one starts from its own folders. The
    // models folder has to exist beforehand because opening a file for writing does not create its
    // parent folders.
    void SetUp() override {
        env_.definir("LOCALAPPDATA", (racine_ / "local").string());
        env_.definir("APPDATA", (racine_ / "roaming").string());
        fs::create_directories(dossier_modeles());
    }

    fs::path dossier_modeles() const { return racine_ / "local" / DOSSIER_APPLICATION / "modeles"; }

    // The identifier is pasted into the JSON without escaping, so it must hold no quotation mark
    // or backslash. The settings live under the roaming folder and the models under the local one,
    // which lets a test drop LOCALAPPDATA and still have a chosen model.
    void choisir(const std::string& identifiant) {
        test::ecrire_texte(racine_ / "roaming" / DOSSIER_APPLICATION / "reglages.json",
                             "{\"model\": \"" + identifiant + "\"}");
    }

    // A sparse file of `taille` bytes: catalog sizes cost nothing on disk.
    static void fichier_de_taille(const fs::path& chemin, std::uint64_t taille) {
        // Creates the file, or empties an existing one, and closes it at once; resize_file works
        // only on a file that exists.
        std::ofstream(chemin, std::ios::binary).close();
        fs::resize_file(chemin, taille);
    }

    test::DossierTemporaire racine_;
    plateforme::EnvironnementFixe env_;
    // The program's context over this environment.
    ContexteProgramme contexte() const { return contexte_programme(env_); }
};

// Bound by position: the tests below expect entry 0 to be "small", which EntreesCoherentes checks.
const Modele& SMALL = CATALOGUE_MODELES[0];

}  // namespace

TEST(CatalogueModeles, EntreesCoherentes) {
    // Needs one name for each catalogue entry, in the same order, since the loop runs to the
    // catalogue's size and uses its index for both.
    const char* ordre[] = {"small", "medium", "large-v3"};
    for (std::size_t i = 0; i < CATALOGUE_MODELES.size(); ++i) {
        const Modele& m = CATALOGUE_MODELES[i];
        EXPECT_EQ(m.identifiant, ordre[i]);
        EXPECT_TRUE(m.url.starts_with("https://")) << m.identifiant;
        // The slash makes the whole last segment of the URL equal to the file name; without it, a
        // longer name with the same ending would pass.
        EXPECT_TRUE(m.url.ends_with("/" + std::string(m.fichier))) << m.identifiant;
        EXPECT_EQ(m.empreinte.size(), 64u) << m.identifiant;
        // Lower case matters: the marker file is compared with this digest exactly, and
        // EtatSelonLesFichiers shows an upper-case copy being refused.
        EXPECT_EQ(m.empreinte.find_first_not_of("0123456789abcdef"), std::string_view::npos) << m.identifiant;
        EXPECT_NE(m.taille_attendue, 0u) << m.identifiant;
        // Addresses are compared, so the search has to return the catalogue's own entry and not a
        // copy.
        EXPECT_EQ(trouver_modele(CATALOGUE_MODELES, m.identifiant), &m);
    }
    // The identifier must match whole and in the same case: "large" does not find "large-v3", and
    // an empty one finds nothing.
    EXPECT_EQ(trouver_modele(CATALOGUE_MODELES, "Small"), nullptr);
    EXPECT_EQ(trouver_modele(CATALOGUE_MODELES, "large"), nullptr);
    EXPECT_EQ(trouver_modele(CATALOGUE_MODELES, ""), nullptr);
}

TEST_F(Modeles, CheminsDansLeDossierDesModeles) {
    EXPECT_EQ(*chemin_modele(SMALL, contexte()), dossier_modeles() / "ggml-small.bin");
    EXPECT_EQ(*chemin_partiel_modele(SMALL, contexte()), dossier_modeles() / "ggml-small.bin.partiel");
    EXPECT_EQ(*chemin_marque_modele(SMALL, contexte()), dossier_modeles() / "ggml-small.bin.verifie");

    const plateforme::EnvironnementFixe sans_variable;
    // Without LOCALAPPDATA there is no base folder, so all three functions must give the same
    // error instead of a path relative to the current folder.
    for (const auto& chemin : {chemin_modele(SMALL, contexte_programme(sans_variable)), chemin_partiel_modele(SMALL, contexte_programme(sans_variable)),
                               chemin_marque_modele(SMALL, contexte_programme(sans_variable))}) {
        ASSERT_FALSE(chemin.ok());
        EXPECT_EQ(chemin.erreur(), "Variable LOCALAPPDATA absente.");
    }
}

TEST_F(Modeles, EtatSelonLesFichiers) {
    const std::uint64_t taille = SMALL.taille_attendue;
    const std::string empreinte(SMALL.empreinte);
    std::string majuscules = empreinte;
    // std::toupper is undefined for negative values other than EOF, hence the cast to unsigned
    // char. The digits stay as they are; only the letters a to f change.
    for (char& c : majuscules) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    struct Cas {
        const char* nom;
        std::optional<std::uint64_t> fichier;  // size of the model file
        std::optional<std::uint64_t> partiel;  // size of the partial file
        std::optional<std::string> marque;     // content of the marker
        // The full size when the model is complete, otherwise the size of the partial file, or 0
        // without one. A model file of the wrong size does not count: at taille - 1 with a 5-byte
        // partial file, 5 is expected.
        std::uint64_t octets_locaux;
        // A matching marker verifies only a complete model. Resuming needs an incomplete model and
        // a partial file that isn't empty: 123 bytes alone can be resumed, 0 bytes cannot, and 10
        // bytes beside a complete model are ignored.
        bool complet, verifie, reprise_possible;
    };
    const Cas cas[] = {
        {"rien", {}, {}, {}, 0, false, false, false},
        {"complet sans marque, partiel laissé", taille, 10, {}, taille, true, false, false},
        {"marque suivie d'un saut de ligne", taille, {}, empreinte + "\n", taille, true, true, false},
        {"marque entourée de blancs", taille, {}, " \t" + empreinte + " \r\n", taille, true, true, false},
        {"marque suivie d'une espace insécable", taille, {}, empreinte + "\u00a0\n", taille, true, true, false},
        {"marque en majuscules", taille, {}, majuscules, taille, true, false, false},
        {"marque d'un autre modèle", taille, {}, std::string(CATALOGUE_MODELES[1].empreinte), taille, true, false,
         false},
        {"marque vide", taille, {}, "", taille, true, false, false},
        {"mauvaise taille avec marque et partiel", taille - 1, 5, empreinte, 5, false, false, true},
        {"mauvaise taille sans partiel", taille + 1, {}, {}, 0, false, false, false},
        {"partiel vide", {}, 0, {}, 0, false, false, false},
        {"partiel seul", {}, 123, {}, 123, false, false, true},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        // The cases share one folder, so a marker or partial file left by the previous case would
        // change the next result.
        fs::remove_all(dossier_modeles());
        fs::create_directories(dossier_modeles());
        if (c.fichier) fichier_de_taille(*chemin_modele(SMALL, contexte()), *c.fichier);
        if (c.partiel) fichier_de_taille(*chemin_partiel_modele(SMALL, contexte()), *c.partiel);
        if (c.marque) test::ecrire_texte(*chemin_marque_modele(SMALL, contexte()), *c.marque);

        // The chosen model is passed in here, not read from the settings, so the model is active
        // in each case whatever its files are.
        const EtatModele etat = etat_modele(SMALL, "small", contexte());
        EXPECT_EQ(etat.octets_locaux, c.octets_locaux);
        EXPECT_EQ(etat.complet, c.complet);
        EXPECT_EQ(etat.verifie, c.verifie);
        EXPECT_EQ(etat.reprise_possible, c.reprise_possible);
        EXPECT_TRUE(etat.actif);
    }
}

TEST_F(Modeles, LiensSuivisEtMarqueIllisible) {
    const fs::path ailleurs = racine_ / "ailleurs.bin";
    fichier_de_taille(ailleurs, SMALL.taille_attendue);
    // The link itself is only a few bytes long, so the expected size can only come from following
    // it to its target.
    fs::create_symlink(ailleurs, *chemin_modele(SMALL, contexte()));
    // A folder where the marker should be cannot be read: not verified.
    fs::create_directory(*chemin_marque_modele(SMALL, contexte()));

    const EtatModele etat = etat_modele(SMALL, "small", contexte());
    EXPECT_TRUE(etat.complet);
    EXPECT_EQ(etat.octets_locaux, SMALL.taille_attendue);
    EXPECT_FALSE(etat.verifie);
}

TEST_F(Modeles, ListeEnOrdreAvecLeModeleChoisi) {
    choisir("medium");
    // Too short to be the model, but not empty, so the third entry should offer to resume at 42
    // bytes.
    fichier_de_taille(dossier_modeles() / "ggml-large-v3.bin.partiel", 42);

    const auto etats = etat_modeles(contexte());
    ASSERT_EQ(etats.size(), 3u);
    EXPECT_EQ(etats[0].identifiant, "small");
    EXPECT_EQ(etats[1].identifiant, "medium");
    EXPECT_EQ(etats[2].identifiant, "large-v3");
    EXPECT_FALSE(etats[0].actif);
    EXPECT_TRUE(etats[1].actif);
    EXPECT_FALSE(etats[2].actif);
    EXPECT_EQ(etats[2].octets_locaux, 42u);
    EXPECT_TRUE(etats[2].reprise_possible);
}

TEST_F(Modeles, SansDossierLocalToutEstAbsentMaisLeChoixCompte) {
    choisir("medium");
    // A complete file really is on disk; the result must still be "absent", because the
    // environment below gives no way to find its folder.
    fichier_de_taille(dossier_modeles() / "ggml-medium.bin", CATALOGUE_MODELES[1].taille_attendue);
    plateforme::EnvironnementFixe sans_local;
    sans_local.definir("APPDATA", (racine_ / "roaming").string());

    const auto etats = etat_modeles(contexte_programme(sans_local));
    ASSERT_EQ(etats.size(), 3u);
    for (const EtatModele& etat : etats) {
        SCOPED_TRACE(etat.identifiant);
        EXPECT_EQ(etat.octets_locaux, 0u);
        EXPECT_FALSE(etat.complet);
        EXPECT_FALSE(etat.verifie);
        EXPECT_FALSE(etat.reprise_possible);
        // The choice is read from the roaming folder, so it survives the loss of the local one.
        EXPECT_EQ(etat.actif, etat.identifiant == "medium");
    }
}

TEST(EtatModeleJson, ObjetCompactDansLOrdreDesChamps) {
    EtatModele etat;
    etat.identifiant = "large-v3";
    etat.nom = "Large v3";
    etat.description = "Le plus precis, \"lourd\".";
    // Above 2147483647, the largest signed 32-bit value, so a size narrowed to such an integer on
    // its way to the text would show up here.
    etat.taille_attendue = 3095033483;
    etat.octets_locaux = 17;
    etat.reprise_possible = true;
    etat.actif = true;
    const std::string attendu =
        R"({"identifiant":"large-v3","nom":"Large v3","description":"Le plus precis, \"lourd\".",)"
        R"("taille_attendue":3095033483,"octets_locaux":17,"complet":false,"verifie":false,)"
        R"("reprise_possible":true,"actif":true})";
    // The text is compared exactly: key order, no spaces, the escaped quotation marks, and the
    // false fields written out even though nothing set them.
    EXPECT_EQ(serialiser_etat_modele(etat), attendu);
    EXPECT_EQ(serialiser_etats_modeles({etat, etat}), "[" + attendu + "," + attendu + "]");
    EXPECT_EQ(serialiser_etats_modeles({}), "[]");
}
