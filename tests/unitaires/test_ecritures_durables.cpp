// services-essai: aucun
// Every file or folder that the program puts in place by a rename reaches
// the disk before its new name does: each writer runs in a helper
// (tests/outils/ecritures_durables) under strace, which notes its flushes
// and renames with the path behind each file descriptor; for every rename
// onto a data file, what was renamed was flushed before it (for a folder,
// every file and folder in it too) and the folder that holds the new name
// after it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "plateforme/processus.hpp"
#include "coeur/reglages.hpp"
#include "support/archive_test.hpp"
#include "support/essai_serveur.hpp"

namespace ivorel {
namespace {

using namespace ivorel::test;
namespace fs = std::filesystem;

// A flush or a rename, in the order the helper made them: `chemin` is the
// flushed file or folder, or the rename's source, and `vers` its target.
struct Appel {
    enum class Sorte { vidage, renommage } sorte;
    std::string chemin;
    std::string vers;
};

// The calls of an strace log written with -y (file descriptors shown with
// their paths) that succeeded.
std::vector<Appel> lire_appels(const fs::path& journal) {
    static const std::regex vidage(R"re((?:fsync|fdatasync)\(\d+<(.*)>\)\s+= 0$)re");
    static const std::regex renommage(
        R"re(rename(?:at2?)?\([^"]*"([^"]*)", [^"]*"([^"]*)"(?:, \w+)?\)\s+= 0$)re");
    std::vector<Appel> appels;
    std::ifstream f(journal);
    for (std::string ligne; std::getline(f, ligne);) {
        std::smatch m;
        if (std::regex_search(ligne, m, vidage)) appels.push_back({Appel::Sorte::vidage, m[1], ""});
        else if (std::regex_search(ligne, m, renommage)) appels.push_back({Appel::Sorte::renommage, m[1], m[2]});
    }
    return appels;
}

class EcrituresDurables : public EssaiServeurHttps {
protected:
    void SetUp() override {
        if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "strace absent";
        EssaiServeurHttps::SetUp();
        racine_ = fs::canonical(dossier_.chemin());
    }

    // The helper's run of `arguments` under strace: its answer, and the
    // calls it made.
    std::vector<Appel> ecrire(const std::vector<std::string>& arguments) {
        const fs::path journal = racine_ / "strace.log";
        plateforme::Commande c{"/usr/bin/strace",
                               {"-f", "-y", "-qq", "-s", "4096", "-o", journal.string(), "-e",
                                "trace=fsync,fdatasync,rename,renameat,renameat2",
                                IVOREL_DOSSIER_OUTILS "/ecritures_durables"},
                               {{"APPDATA", (racine_ / "itinerant").string()},
                                {"LOCALAPPDATA", (racine_ / "local").string()},
                                {"XDG_CONFIG_HOME", (racine_ / "config").string()},
                                // The leak checker of a sanitizer build cannot
                                // work in a traced process.
                                {"ASAN_OPTIONS", "detect_leaks=0"}}};
        c.arguments.insert(c.arguments.end(), arguments.begin(), arguments.end());
        auto sortie = plateforme::executer(c, std::chrono::seconds(60));
        EXPECT_TRUE(sortie.ok());
        if (!sortie) return {};
        EXPECT_EQ(sortie->sortie, "ok\n") << sortie->erreurs;
        return lire_appels(journal);
    }

    // Checks the order around the rename onto `cible`: the source flushed
    // before it (and, for a folder, each of `contenu`, paths inside it), the
    // folder of `cible` after it.
    static void verifier(const std::vector<Appel>& appels, const fs::path& cible,
                         const std::vector<std::string>& contenu = {}) {
        SCOPED_TRACE(cible.string());
        std::size_t r = 0;
        while (r < appels.size() && !(appels[r].sorte == Appel::Sorte::renommage && appels[r].vers == cible.string()))
            ++r;
        ASSERT_LT(r, appels.size()) << "aucun renommage vers ce fichier";
        const std::string source = appels[r].chemin;
        auto vide = [&](const std::string& chemin, std::size_t de, std::size_t a) {
            for (std::size_t i = de; i < a; ++i)
                if (appels[i].sorte == Appel::Sorte::vidage && appels[i].chemin == chemin) return true;
            return false;
        };
        EXPECT_TRUE(vide(source, 0, r)) << source << " pas vidé avant son renommage";
        for (const std::string& dedans : contenu)
            EXPECT_TRUE(vide(source + "/" + dedans, 0, r)) << dedans << " pas vidé avant le renommage";
        EXPECT_TRUE(vide(cible.parent_path().string(), r + 1, appels.size()))
            << "dossier pas vidé après le renommage";
    }

    fs::path racine_;
};

TEST_F(EcrituresDurables, ViderRenommerPuisViderLeDossier) {
    const fs::path itinerant = racine_ / "itinerant" / IDENTIFIANT_APPLICATION;
    const fs::path local = racine_ / "local" / IDENTIFIANT_APPLICATION;
    // Written once before, so that each rename replaces a file.
    for (int tour = 0; tour < 2; ++tour) {
        const auto reglages = ecrire({"reglages"});
        const auto historique = ecrire({"historique"});
        const auto demarrage = ecrire({"demarrage"});
        if (tour == 0) continue;
        verifier(reglages, itinerant / "reglages.json");
        verifier(historique, local / "historique.json");
        verifier(demarrage, racine_ / "config" / "autostart" / "Ivorel.desktop");
    }

    // A model and its marker.
    const auto modele = ecrire_fichier_aleatoire(fixtures_->chemin() / "modele.bin", 300'000, 5);
    const auto telechargement = ecrire({"modele", serveur_->url("/modele.bin"), sha256_hex(modele),
                                        std::to_string(modele.size()), serveur_->options_http().autorite_certificats});
    verifier(telechargement, local / "modeles" / "ggml-small.bin");
    verifier(telechargement, local / "modeles" / "ggml-small.bin.verifie");

    // An engine folder swapped in, its marker written inside it first.
    ecrire_zip(fixtures_->chemin() / "moteur.zip",
               {{"Release/whisper-cli.exe", "#!/bin/sh\nexit 0\n"}, {"Release/lib/ggml.so", "bibliothèque"}});
    const auto archive = lire_fichier(fixtures_->chemin() / "moteur.zip");
    const fs::path moteurs = local / "moteurs";
    for (int tour = 0; tour < 2; ++tour) {
        const auto installation = ecrire({"moteur", serveur_->url("/moteur.zip"), sha256_hex(archive),
                                          serveur_->options_http().autorite_certificats});
        verifier(installation, moteurs / "windows-x64-nvidia.nouveau" / "installe.empreinte");
        verifier(installation, moteurs / "windows-x64-nvidia",
                 {"whisper-cli.exe", "lib", "lib/ggml.so", "installe.empreinte"});
    }
}

}  // namespace
}  // namespace ivorel
