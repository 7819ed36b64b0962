// services-essai: aucun
// ctest-etiquettes: fils
// Downloads on a disk without room for them: the data folders on a small
// file system of their own (a tmpfs of 4 MB, mounted for the test; it needs
// the right to mount, which the test run has as root), and files larger
// than what is free. Each download is refused before it writes anything,
// with both figures, and the settings can still be saved afterwards.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "application/installation_moteur.hpp"
#include "coeur/reglages.hpp"
#include "support/archive_test.hpp"
#include "support/essai_serveur.hpp"
#include "application/telechargement.hpp"

namespace {

using namespace ivorel;
using namespace ivorel::test;
namespace fs = std::filesystem;

constexpr std::uint64_t GROS = 8'000'000;

class PlaceDisque : public EssaiServeurHttps {
protected:
    static void SetUpTestSuite() {
        EssaiServeurHttps::SetUpTestSuite();
        ecrire_fichier_aleatoire(fixtures_->chemin() / "gros.bin", GROS, 31);
        ecrire_fichier_aleatoire(fixtures_->chemin() / "moyen.bin", 3'000'000, 32);
        // 8 MB of zeros, a few kilobytes once deflated.
        ecrire_zip(fixtures_->chemin() / "zeros.zip", {{"Release/whisper-cli.exe", std::string(GROS, '\0')}});
    }

    void SetUp() override {
        EssaiServeurHttps::SetUp();
        if (HasFatalFailure()) return;
        fs::create_directories(petit_);
        if (::mount("tmpfs", petit_.c_str(), "tmpfs", 0, "size=4m") != 0)
            GTEST_SKIP() << "pas de petit système de fichiers pour ce test : montage d'un tmpfs refusé ("
                         << std::strerror(errno) << ")";
        monte_ = true;
        env_.definir("LOCALAPPDATA", (petit_ / "local").string());
        env_.definir("APPDATA", (petit_ / "itinerant").string());
        env_.definir("SystemRoot", (dossier_ / "windows").string());
        app_.gerer(std::make_shared<Interruptions>());
    }
    void TearDown() override {
        if (monte_) ::umount2(petit_.c_str(), MNT_DETACH);
    }

    // What the disk has free, in whole MB as the message gives it.
    std::uint64_t mo_libres() const { return fs::space(petit_).available / 1'000'000; }
    std::string message(std::uint64_t mo_voulus) const {
        return "Pas assez de place sur le disque : il faut " + std::to_string(mo_voulus) + " Mo, il en reste " +
               std::to_string(mo_libres()) + " Mo.";
    }
    fs::path local() const { return petit_ / "local" / IDENTIFIANT_APPLICATION; }
    // Every file under the small file system.
    std::vector<std::string> fichiers() const {
        std::vector<std::string> noms;
        for (const auto& e : fs::recursive_directory_iterator(petit_))
            if (!e.is_directory()) noms.push_back(fs::relative(e.path(), petit_).generic_string());
        std::sort(noms.begin(), noms.end());
        return noms;
    }
    void reglages_enregistrables() {
        auto r = modifier_reglages([](Reglages& r) { r.microphone = "après le refus"; }, contexte_programme(env_));
        EXPECT_TRUE(r) << r.erreur();
        EXPECT_EQ(charger_reglages(contexte_programme(env_)).microphone, "après le refus");
    }

    Modele modele(const std::string& fichier, std::uint64_t taille) {
        return Modele{"small", "Small", "ggml-small.bin", adresse("/" + fichier),
                      garder(sha256_hex(lire_fichier(fixtures_->chemin() / fichier))), "", taille};
    }
    Resultat<void> telecharger(const Modele& m) {
        auto r = telecharger_modele(app_, "small", contexte_serveur(m))();
        if (!r) return echec(r.erreur());
        return reussi();
    }
    Resultat<EtatMoteur> installer(const std::string& fichier, std::uint64_t taille) {
        variante_ = CATALOGUE_MOTEURS[1];
        variante_.url = adresse("/" + fichier);
        variante_.empreinte = garder(sha256_hex(lire_fichier(fixtures_->chemin() / fichier)));
        variante_.taille_attendue = taille;
        return installer_moteur(app_, "windows-x64-nvidia", contexte_serveur(variante_));
    }

    fs::path petit_ = dossier_ / "petit";
    bool monte_ = false;
    VarianteMoteur variante_{};
};

TEST_F(PlaceDisque, ModeleTropGrosRefuseSansRienEcrire) {
    Modele m = modele("gros.bin", GROS);
    const std::string attendu = message(8);
    auto r = telecharger(m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erreur(), attendu);
    EXPECT_TRUE(serveur_->journal().empty());
    EXPECT_FALSE(fs::exists(local() / "modeles" / "ggml-small.bin.partiel"));
    reglages_enregistrables();
}

// What is still to come counts, not the whole file: a partial file of 2 MB
// leaves 1 MB to fetch of a 3 MB model, which fits in what is left, and the
// same partial file of a model of 5.5 MB leaves 3.5 MB, which does not.
TEST_F(PlaceDisque, UneRepriseNeDemandeQueLeReste) {
    const auto contenu = lire_fichier(fixtures_->chemin() / "moyen.bin");
    const fs::path partiel = local() / "modeles" / "ggml-small.bin.partiel";
    fs::create_directories(partiel.parent_path());
    const auto ecrire_partiel = [&] {
        std::ofstream(partiel, std::ios::binary).write(contenu.data(), 2'000'000);
    };

    ecrire_partiel();
    Modele trop = modele("moyen.bin", 5'500'000);
    const std::string attendu = message(4);
    auto r = telecharger(trop);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erreur(), attendu);
    EXPECT_EQ(fs::file_size(partiel), 2'000'000u);
    EXPECT_TRUE(serveur_->journal().empty());

    Modele juste = modele("moyen.bin", 3'000'000);
    r = telecharger(juste);
    ASSERT_TRUE(r) << r.erreur();
    EXPECT_TRUE(lire_fichier(local() / "modeles" / "ggml-small.bin") == contenu);
    ASSERT_EQ(serveur_->journal().size(), 1u);
    EXPECT_EQ(serveur_->journal()[0].range, "bytes=2000000-");
}

// An engine: the archive by the catalog's size before it is fetched, then
// its files by the sizes its index gives before any is unpacked (an archive
// of a few kilobytes can hold megabytes).
TEST_F(PlaceDisque, MoteurTropGrosRefuseSansRienEcrire) {
    const struct {
        const char* nom;
        std::string fichier;
        std::uint64_t taille;
        std::size_t requetes;
    } cas[] = {
        {"archive", "gros.bin", GROS, 0},
        {"fichiers de l'archive", "zeros.zip", fs::file_size(fixtures_->chemin() / "zeros.zip"), 1},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        serveur_->vider_journal();
        const std::string attendu = message(8);
        auto r = installer(c.fichier, c.taille);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.erreur(), attendu);
        EXPECT_EQ(serveur_->journal().size(), c.requetes);
        // Only the lock file of the installation, which stays empty.
        EXPECT_EQ(fichiers(), (std::vector<std::string>{"local/" + std::string(IDENTIFIANT_APPLICATION) +
                                                        "/moteurs/windows-x64-nvidia.verrou"}));
        reglages_enregistrables();
        fs::remove_all(petit_ / "itinerant");
    }
}

}  // namespace
