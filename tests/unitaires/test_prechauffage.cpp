// services-essai: aucun
#include "coeur/contexte_programme.hpp"
#include "application/prechauffage.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

#include "coeur/reglages.hpp"
#include "support/dossier_temporaire.hpp"
#include "support/modele_sans_poids.hpp"
#include "support/moteur_factice.hpp"

namespace fs = std::filesystem;
using namespace ivorel;
using ivorel::plateforme::EnvironnementFixe;
using ivorel::test::DossierTemporaire;
using ivorel::test::ecrire_texte;
using ivorel::test::lire_texte;

namespace {

// Both are taken by position, while the tests pass the identifiers as text: reordering the catalog
// would install one variant and ask for another.
const VarianteMoteur& CPU = CATALOGUE_MOTEURS[0];
const VarianteMoteur& NVIDIA = CATALOGUE_MOTEURS[1];

// A computer in a folder: the program at app/ivorel, the local data folder,
// its own temporary folder, and a journal of the stand-in engine's runs.
class Prechauffage : public ::testing::Test {
protected:
    // Every path given to the program lies inside `dossier`, and the temporary folder is created
    // up front because the trial file is written under it.
    Prechauffage() {
        env.definir("LOCALAPPDATA", (dossier / "local").string());
        env.definir("TMPDIR", temporaire().string());
        env.definir("PATH", "/usr/bin:/bin");
        fs::create_directories(temporaire());
    }
    // Built anew at each call, so a variable that a test changes midway, as one does with TMPDIR,
    // counts from the next call on.
    ContexteProgramme sys() const { return contexte_programme(env, dossier / "app" / "ivorel"); }
    // The same with catalogs of the test's own.
    ContexteProgramme sys(std::span<const Modele> modeles, std::span<const VarianteMoteur> moteurs) const {
        // The spans do not own their entries: the caller's arrays must live until the warm-up has
        // returned.
        ContexteProgramme contexte = sys();
        contexte.modeles = modeles;
        contexte.moteurs = moteurs;
        return contexte;
    }
    fs::path temporaire() const { return dossier / "tmp"; }
    fs::path journal() const { return dossier / "journal"; }
    fs::path modeles() const { return dossier / "local" / IDENTIFIANT_APPLICATION / "modeles"; }
    // An embedded variant sits beside the program, any other in a folder of its own under the
    // local data.
    fs::path dossier_variante(const VarianteMoteur& v) const {
        return v.embarque ? dossier / "app" / "moteur"
                          : dossier / "local" / IDENTIFIANT_APPLICATION / "moteurs" / std::string(v.identifiant);
    }
    // The stand-in engine as the variant's installed program.
    void installer(const VarianteMoteur& v, Json controles = Json::object()) {
        controles["journal"] = journal().string();
        controles["copie_audio"] = (dossier / "copie.wav").string();
        ivorel::test::installer_moteur_factice(dossier_variante(v), controles);
        // A variant that is not embedded counts as installed only if this file holds the digest of
        // its catalog entry; without it the warm-up would return false and run nothing.
        if (!v.embarque) ecrire_texte(dossier_variante(v) / "installe.empreinte", std::string(v.empreinte));
    }
    // A missing journal means that the engine has not run, and gives an empty list.
    std::vector<Json> runs() const { return fs::exists(journal()) ? ivorel::test::lire_journal(journal()) : std::vector<Json>{}; }

    DossierTemporaire dossier;
    EnvironnementFixe env;
};

TEST(FichierEssai, DemiSecondeDeSilence) {
    // Half a second at 16000 Hz is 8000 samples of 2 bytes, so 16000 bytes of data. With the 44 of
    // the header that makes 16044, and the RIFF size leaves out the first 8: 16036, or a4 3e in
    // little-endian order.
    const std::string image = image_fichier_essai();
    ASSERT_EQ(image.size(), 16044u);
    // Chunk size 16036, 16000 Hz, 32000 bytes/s, alignment 2, 16 bits, data 16000.
    const std::string entete("RIFF\xa4\x3e\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x80\x3e\x00\x00"
                             "\x00\x7d\x00\x00\x02\x00\x10\x00"
                             "data\x80\x3e\x00\x00",
                             44);
    // The length 44 is given because the literal holds zero bytes and would be cut at the first
    // one. It is also split before "data", whose "da" would otherwise be read as part of the
    // hexadecimal escape.
    EXPECT_EQ(image.substr(0, 44), entete);
    EXPECT_EQ(image.substr(44), std::string(16000, '\0'));
}

// Having nothing to warm up is a success holding false; only an identifier absent from the catalog
// is an error.
TEST_F(Prechauffage, RienNEstLanceSansVarianteAccelereeInstalleeNiModele) {
    installer(CPU);
    ecrire_texte(modeles() / "ggml-small.bin", "modele");
    // The engine and a model are both there, yet the CPU variant has nothing to warm up.
    auto r = prechauffer("windows-x64-cpu", sys());
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    r = prechauffer("windows-x64-nvidia", sys());  // not installed
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    // Identifiers are compared with their case.
    r = prechauffer("windows-x64-NVIDIA", sys());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erreur(), "Choix inconnu");

    // Now the engine is installed and the model gone, so the missing model alone stops the run.
    fs::remove(modeles() / "ggml-small.bin");
    installer(NVIDIA);
    r = prechauffer("windows-x64-nvidia", sys());
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_TRUE(runs().empty());
}

TEST_F(Prechauffage, PremierFichierModeleDuCatalogueSurLeDisque) {
    installer(NVIDIA);
    fs::create_directories(modeles() / "ggml-small.bin");  // a folder is passed over
    // The suffix makes this another name than the catalog's. With small a folder and medium
    // unfinished, the choice falls on large-v3.
    ecrire_texte(modeles() / "ggml-medium.bin.partiel", "partiel");
    ecrire_texte(modeles() / "ggml-large-v3.bin", "modele");
    auto r = prechauffer("windows-x64-nvidia", sys());
    ASSERT_TRUE(r) << r.erreur();
    EXPECT_TRUE(*r);
    auto j = runs();
    ASSERT_EQ(j.size(), 1u);
    const auto& args = j[0]["arguments"];
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(args[0], "-m");
    EXPECT_EQ(args[1], (modeles() / "ggml-large-v3.bin").string());
    EXPECT_EQ(args[2], "-f");
    // Only the file name is compared, as the private folder around it is not known here.
    EXPECT_EQ(fs::path(args[3].get<std::string>()).filename(), "ivorel-prechauffage.wav");
    EXPECT_EQ(args[4], "--no-timestamps");
    EXPECT_EQ(args[5], "--no-prints");
    EXPECT_EQ(lire_texte(dossier / "copie.wav"), image_fichier_essai());
    // The file and its private folder are gone.
    EXPECT_TRUE(fs::is_empty(temporaire()));
}

// The variant and the model come from the context's catalogs: a variant
// whose installed digest is that of the given entry is warmed up, with the
// first file on disk of the given models, the program's first model passed
// over.
TEST_F(Prechauffage, LesCataloguesSontCeuxDuContexte) {
    // The identifier stays that of NVIDIA, so the folder is the same and only the digest differs.
    VarianteMoteur variante = NVIDIA;
    variante.empreinte = "empreinte de l'essai";
    const std::array<Modele, 1> modeles_essai{CATALOGUE_MODELES[2]};
    installer(variante);
    // Both models are on disk: the program's catalog would pick small, so a run with large-v3
    // shows that the given list was used.
    ecrire_texte(modeles() / "ggml-small.bin", "modele");
    ecrire_texte(modeles() / "ggml-large-v3.bin", "modele");

    auto r = prechauffer("windows-x64-nvidia", sys());
    ASSERT_TRUE(r) << r.erreur();
    EXPECT_FALSE(*r) << "l'empreinte installée n'est pas celle du catalogue du programme";

    r = prechauffer("windows-x64-nvidia", sys(modeles_essai, std::span<const VarianteMoteur>(&variante, 1)));
    ASSERT_TRUE(r) << r.erreur();
    EXPECT_TRUE(*r);
    auto j = runs();
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0]["arguments"][1], (modeles() / "ggml-large-v3.bin").string());
    // This identifier is in the program's catalog but not in the one given, hence unknown.
    r = prechauffer("windows-x64-cpu", sys(modeles_essai, std::span<const VarianteMoteur>(&variante, 1)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erreur(), "Choix inconnu");
}

TEST_F(Prechauffage, MoteurEnEchecOuAbsentDonneUnMessage) {
    ecrire_texte(modeles() / "ggml-small.bin", "modele");
    installer(NVIDIA, {{"code", 3}});
    auto r = prechauffer("windows-x64-nvidia", sys());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erreur(), "Préchauffage échoué : le moteur a fini avec le code 3");
    EXPECT_TRUE(fs::is_empty(temporaire()));

    // Called directly, `essai_moteur` skips the search for an installed variant and so reaches the
    // launch of a program that does not exist.
    r = essai_moteur(dossier / "absent.exe", modeles() / "ggml-small.bin", sys());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erreur().rfind("Préchauffage impossible : ", 0), 0u) << r.erreur();
    EXPECT_TRUE(fs::is_empty(temporaire()));
}

TEST_F(Prechauffage, DossierTemporaireInutilisable) {
    installer(NVIDIA);
    ecrire_texte(modeles() / "ggml-small.bin", "modele");
    // This folder is never created, so writing the trial file fails before any engine starts, and
    // the journal stays empty.
    env.definir("TMPDIR", (dossier / "inexistant").string());
    auto r = prechauffer("windows-x64-nvidia", sys());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erreur().rfind("Fichier d'essai non écrit : ", 0), 0u) << r.erreur();
    EXPECT_TRUE(runs().empty());
}

// The real engine is given by its path, so no variant needs installing; a model file without
// weights is enough for it to finish with success.
TEST_F(Prechauffage, MoteurReelSurModeleSansPoids) {
    const fs::path reel = ivorel::test::chemin_moteur_reel();
    if (!ivorel::test::exiger_moteur_reel()) return;
    fs::create_directories(modeles());
    ivorel::test::ecrire_modele_sans_poids(modeles() / "ggml-small.bin");
    auto r = essai_moteur(reel, modeles() / "ggml-small.bin", sys());
    ASSERT_TRUE(r) << r.erreur();
    EXPECT_TRUE(*r);
    EXPECT_TRUE(fs::is_empty(temporaire()));
}

}  // namespace
