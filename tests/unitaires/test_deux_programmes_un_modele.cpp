// services-essai: aucun
// Two programs at work on one data folder (one started at login, one from
// the menu): while one downloads or verifies a model, the other's commands
// that would write or remove that model's files are refused at once with a
// sentence that says what is under way, and touch nothing: the partial file
// holds the model's first bytes throughout, and the first program ends with
// the exact file. Each program is the helper tests/outils/commande_modele,
// against the local HTTPS server. Then what a deletion cut short leaves is
// gone once the program has started again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "coeur/reglages.hpp"
#include "support/essai_serveur.hpp"
#include "support/processus_test.hpp"

namespace {

using namespace ivorel;
using namespace ivorel::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint64_t TAILLE = 3'000'000;
// What the partial file holds before the test: the first bytes of the model.
constexpr std::uint64_t DEBUT = 1'000'000;

constexpr const char* TELECHARGE =
    "Un autre processus Ivorel télécharge déjà ce modèle. Attendez la fin de son téléchargement.";
constexpr const char* VERIFIE =
    "Un autre processus Ivorel vérifie déjà ce modèle. Attendez la fin de sa vérification.";

class DeuxProgrammesUnModele : public EssaiServeurHttps {
protected:
    static void SetUpTestSuite() {
        EssaiServeurHttps::SetUpTestSuite();
        contenu_ = new std::vector<char>(ecrire_fichier_aleatoire(fixtures_->chemin() / "modele.bin", TAILLE, 5));
    }
    static void TearDownTestSuite() {
        delete contenu_;
        EssaiServeurHttps::TearDownTestSuite();
    }

    fs::path modeles() const { return dossier_ / "local" / IDENTIFIANT_APPLICATION / "modeles"; }
    fs::path modele() const { return modeles() / "ggml-small.bin"; }
    fs::path partiel() const { return modeles() / "ggml-small.bin.partiel"; }

    // The first `n` bytes of the model at `chemin`.
    void ecrire_debut(const fs::path& chemin, std::uint64_t n) const {
        ecrire_texte(chemin, std::string(contenu_->data(), n));
    }

    // A program running `commande` on the model `small`, served at `chemin`;
    // with `pause`, held once its digest has read a first piece.
    std::unique_ptr<ProcessusTest> lancer(const std::string& commande, const std::string& chemin, bool pause = false) {
        std::vector<std::string> arguments{IVOREL_DOSSIER_OUTILS "/commande_modele", commande, serveur_->url(chemin),
                                           sha256_hex(*contenu_), std::to_string(TAILLE),
                                           serveur_->options_http().autorite_certificats};
        if (pause) arguments.push_back("pause");
        return std::make_unique<ProcessusTest>(
            arguments, std::vector<std::string>{"LOCALAPPDATA=" + (dossier_ / "local").string(),
                                                "APPDATA=" + (dossier_ / "itinerant").string()});
    }

    // Whether the partial file, when there is one, holds the model's first
    // bytes and nothing else.
    bool partiel_fidele() const {
        std::error_code e;
        if (!fs::exists(partiel(), e)) return true;
        const std::vector<char> lu = lire_fichier(partiel());
        return lu.size() <= contenu_->size() && std::equal(lu.begin(), lu.end(), contenu_->begin());
    }

    // The end line of `p` without its "fin ", reading the partial file all
    // the while it runs: every reading must find the model's first bytes.
    // `lectures` counts them.
    std::optional<std::string> fin_en_lisant(ProcessusTest& p, std::size_t& lectures) const {
        const auto limite = std::chrono::steady_clock::now() + ATTENTE_ESSAI;
        while (std::chrono::steady_clock::now() < limite) {
            if (auto fin = p.attendre_ligne("fin ", 20ms)) return fin;
            if (p.attendre_fin(0ms)) return p.attendre_ligne("fin ", 0ms);
            EXPECT_TRUE(partiel_fidele()) << "lecture " << lectures;
            ++lectures;
        }
        return std::nullopt;
    }

    inline static std::vector<char>* contenu_ = nullptr;
};

// The first program resumes the download of the model (slowly), or verifies
// the complete model (held at its digest); meanwhile the second one asks
// for the same model.
TEST_F(DeuxProgrammesUnModele, LeSecondEstRefuseSansRienToucher) {
    const struct {
        const char* premier;
        const char* second;
        const char* refus;
    } cas[] = {
        {"telecharger_modele", "telecharger_modele", TELECHARGE},
        {"telecharger_modele", "choisir_modele", TELECHARGE},
        {"telecharger_modele", "supprimer_modele", TELECHARGE},
        {"verifier_modele", "telecharger_modele", VERIFIE},
        {"verifier_modele", "supprimer_modele", VERIFIE},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(std::string(c.premier) + " puis " + c.second);
        fs::remove_all(dossier_ / "local");
        ecrire_debut(partiel(), DEBUT);
        const bool verification = std::string(c.premier) == "verifier_modele";
        if (verification) ecrire_debut(modele(), TAILLE);
        serveur_->vider_journal();

        auto premier = lancer(c.premier, "/modele.bin?debit=1000000", verification);
        ASSERT_TRUE(premier->attendre_ligne(verification ? "empreinte" : "progression ")) << "pas commencé";
        std::size_t lectures = 0;
        auto second = lancer(c.second, "/modele.bin");
        EXPECT_EQ(fin_en_lisant(*second, lectures), std::string("erreur ") + c.refus);
        if (verification) premier->ecrire_ligne("");
        const auto fin = fin_en_lisant(*premier, lectures);
        ASSERT_TRUE(fin.has_value());
        EXPECT_TRUE(fin->starts_with("ok ") && fin->find(R"("verifie":true)") != std::string::npos) << *fin;

        // The first program's file is whole; the second asked the server
        // for nothing.
        EXPECT_TRUE(lire_fichier(modele()) == *contenu_);
        const auto journal = serveur_->journal();
        if (verification) {
            EXPECT_TRUE(journal.empty());
            EXPECT_EQ(fs::file_size(partiel()), DEBUT);
        } else {
            EXPECT_GT(lectures, 0u) << "jamais lu pendant le téléchargement";
            ASSERT_EQ(journal.size(), 1u);
            EXPECT_EQ(journal[0].range, "bytes=" + std::to_string(DEBUT) + "-");
            EXPECT_FALSE(fs::exists(partiel()));
        }
    }
}

// A deletion moves the model's files aside before their blocks are freed: a
// program stopped in between leaves them under those names, which the next
// start removes. Files of another name stay, lookalikes included.
TEST_F(DeuxProgrammesUnModele, UneSuppressionCoupeeEstAcheveeAuDemarrage) {
    const std::vector<fs::path> retires{
        modeles() / "ggml-small.bin.supprime",
        modeles() / "ggml-small.2.bin.supprime",
        modeles() / "ggml-small.bin.partiel.supprime",
        modeles() / "ggml-small.bin.3.partiel.supprime",
        modeles() / "ggml-large-v3.bin.verifie.supprime",
    };
    const std::vector<fs::path> gardes{
        modeles() / "ggml-small.bin",
        modeles() / "ggml-small.bin.partiel",
        modeles() / "ggml-small.bin.verifie",
        modeles() / "ggml-inconnu.bin.supprime",
        modeles() / "ggml-small.bin.supprime.tmp",
    };
    for (const auto& liste : {retires, gardes})
        for (const fs::path& p : liste) ecrire_texte(p, "x");

    // The program starts (here to transcribe a file that is not there).
    ProcessusTest programme({IVOREL_DOSSIER_CONSTRUCTION "/ivorel", (dossier_ / "absent.wav").string()},
                            {"LOCALAPPDATA=" + (dossier_ / "local").string(),
                             "APPDATA=" + (dossier_ / "itinerant").string()});
    ASSERT_EQ(programme.attendre_fin(), 1);
    for (const fs::path& p : retires) EXPECT_FALSE(fs::exists(p)) << p.filename();
    for (const fs::path& p : gardes) EXPECT_TRUE(fs::exists(p)) << p.filename();
}

}  // namespace
