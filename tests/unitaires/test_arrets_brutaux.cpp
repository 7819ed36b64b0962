// A process killed with SIGKILL at random instants while it saves the
// settings and appends to the history, a thousand times over the same
// files: each file always reads back whole, and every save the process
// reported finished is in it.
#include <signal.h>

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <thread>

#include "historique.hpp"
#include "plateforme/environnement.hpp"
#include "reglages.hpp"
#include "support/dossier_temporaire.hpp"
#include "support/processus_test.hpp"

namespace {

using namespace ivorel;
namespace fs = std::filesystem;

// The n of "PREFIXEn", or 0.
std::uint64_t numero(std::string_view texte, std::string_view prefixe) {
    if (!texte.starts_with(prefixe)) return 0;
    std::uint64_t n = 0;
    auto [fin, erreur] = std::from_chars(texte.data() + prefixe.size(), texte.data() + texte.size(), n);
    return erreur == std::errc() && fin == texte.data() + texte.size() ? n : 0;
}

TEST(ArretsBrutaux, MilleArretsNiFichierIllisibleNiEnregistrementPerdu) {
    test::DossierTemporaire dossier;
    const std::string itinerant = (dossier / "itinerant").string(), local = (dossier / "local").string();
    plateforme::EnvironnementFixe env({{"APPDATA", itinerant}, {"LOCALAPPDATA", local}});
    const fs::path reglages = fs::path(itinerant) / IDENTIFIANT_APPLICATION / "reglages.json";
    const fs::path historique = fs::path(local) / IDENTIFIANT_APPLICATION / "historique.json";

    std::mt19937_64 hasard(std::random_device{}());
    // Once the helper has reported its first save of the round: a few of its
    // rounds (each a save and an append), cut anywhere.
    std::uniform_int_distribution<int> delai_us(0, 4000);
    std::uint64_t dernier_reglages = 0, dernier_historique = 0;
    int coupes_en_ecriture = 0;
    for (int tour = 0; tour < 1000; ++tour) {
        SCOPED_TRACE(tour);
        test::ProcessusTest ecrivain({IVOREL_DOSSIER_OUTILS "/ecrivain_fichiers"},
                                     {"APPDATA=" + itinerant, "LOCALAPPDATA=" + local});
        ASSERT_TRUE(ecrivain.attendre_ligne("reglages ", std::chrono::seconds(30)));
        std::this_thread::sleep_for(std::chrono::microseconds(delai_us(hasard)));
        ::kill(ecrivain.pid(), SIGKILL);
        ASSERT_EQ(ecrivain.attendre_fin(std::chrono::seconds(30)), 128 + SIGKILL);
        for (const std::string& ligne : ecrivain.lignes()) {
            ASSERT_FALSE(ligne.starts_with("echec")) << ligne;
            if (auto n = numero(ligne, "reglages ")) dernier_reglages = n;
            if (auto n = numero(ligne, "historique ")) dernier_historique = n;
        }
        coupes_en_ecriture += fs::exists(fs::path(reglages).concat(".tmp")) ||
                              fs::exists(fs::path(historique).replace_extension(".json.partiel"));

        if (dernier_reglages > 0) {
            const auto texte = lire_fichier_reglages(reglages);
            ASSERT_TRUE(texte) << "reglages.json illisible";
            const Resultat<Reglages> lu = decoder_reglages(std::string_view(*texte));
            ASSERT_TRUE(lu) << lu.erreur();
            // The last save reported, or the one after it when the kill came
            // between its move and its report.
            const std::uint64_t n = numero(lu->microphone, "essai-");
            ASSERT_GE(n, dernier_reglages);
            ASSERT_LE(n, dernier_reglages + 1);
            dernier_reglages = n;
        }
        if (dernier_historique > 0) {
            const std::vector<Entree> entrees = charger_historique(env);
            ASSERT_FALSE(entrees.empty()) << "historique.json illisible";
            const std::uint64_t n = numero(entrees.front().text, "entree-");
            ASSERT_GE(n, dernier_historique);
            ASSERT_LE(n, dernier_historique + 1);
            // Newest first, none missing, as many as kept.
            ASSERT_EQ(entrees.size(), std::min<std::uint64_t>(n, 100));
            for (std::size_t i = 0; i < entrees.size(); ++i)
                ASSERT_EQ(entrees[i].text, "entree-" + std::to_string(n - i));
            dernier_historique = n;
        }
        ASSERT_FALSE(fs::exists(fs::path(reglages).replace_extension(".json.invalide")));
        ASSERT_FALSE(fs::exists(fs::path(historique).replace_extension(".json.invalide")));
    }
    // The kills must have fallen inside writes too, not only between them.
    EXPECT_GT(coupes_en_ecriture, 0);
    RecordProperty("coupes_en_ecriture", coupes_en_ecriture);
    RecordProperty("enregistrements", static_cast<int>(dernier_reglages));
    std::printf("%d arrêts sur 1000 pendant une écriture ; %llu enregistrements, %llu entrées\n", coupes_en_ecriture,
                static_cast<unsigned long long>(dernier_reglages), static_cast<unsigned long long>(dernier_historique));
}

}  // namespace
