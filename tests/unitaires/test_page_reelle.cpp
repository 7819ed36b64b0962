// verrou-ctest: ecran
// The settings page in the program's WebKitGTK window under the test X
// server, against the real commands, with data folders of its own and the
// local HTTPS server for a model download (tests/outils/page_reelle runs the
// scenario tests/fixtures/page/scenario.js in the page): the page shows the
// engines, the models, the settings read from the file, the history and the
// footer; a change in a field reaches reglages.json; a download from a model's
// button shows its progress and ends verified. Keeps a screenshot of the
// screen with the window.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "reglages.hpp"
#include "version.hpp"
#include "json.hpp"
#include "support/essai_serveur.hpp"
#include "support/processus_test.hpp"

namespace ivorel {
namespace {

using namespace ivorel::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint64_t TAILLE = 3'000'000;

class PageReelle : public EssaiServeurHttps {};

// The next report `cle` of the scenario, as JSON; a report "echec" fails.
Json rapport(ProcessusTest& p, const std::string& cle, std::chrono::milliseconds limite = ATTENTE_ESSAI) {
    for (;;) {
        auto l = p.attendre_ligne("RAPPORT ", limite);
        if (!l) {
            ADD_FAILURE() << "pas de rapport " << cle;
            return Json();
        }
        auto espace = l->find(' ');
        const std::string nom = l->substr(0, espace);
        Json valeur = Json::parse(l->substr(espace + 1), nullptr, false);
        if (nom == "echec") {
            ADD_FAILURE() << "le scénario a échoué : " << valeur.dump();
            return Json();
        }
        if (nom == cle) return valeur;
    }
}

TEST_F(PageReelle, LaPageMontreLeProgrammeEnregistreUnReglageEtTelechargeUnModele) {
    if (!environnement_bureau()) return;
    auto contenu = ecrire_fichier_aleatoire(fixtures_->chemin() / "modele.bin", TAILLE, 7);
    const fs::path local = dossier_ / "local" / IDENTIFIANT_APPLICATION;
    const fs::path itinerant = dossier_ / "itinerant" / IDENTIFIANT_APPLICATION;
    ecrire_texte(itinerant / "reglages.json",
                 R"({"hotkey": "Ctrl+Alt+Shift+F11", "model": "medium", "threads": 3, "language": "fr",
                     "auto_enter": true, "vocabulary": ["Lefebvre", "Doliprane"],
                     "substitutions": [{"from": "stp", "to": "s'il te plaît"}], "log_level": "debug"})");
    ecrire_texte(local / "historique.json", R"([{"at": 1797249249, "text": "Bonjour, à jeudi."}])");

    ProcessusTest page({IVOREL_DOSSIER_OUTILS "/page_reelle", IVOREL_FIXTURES "/page/scenario.js",
                        IVOREL_DOSSIER_CONSTRUCTION "/ivorel", serveur_->url("/modele.bin?debit=2500000"),
                        sha256_hex(contenu), std::to_string(TAILLE), serveur_->options_http().autorite_certificats},
                       {"LOCALAPPDATA=" + (dossier_ / "local").string(), "APPDATA=" + (dossier_ / "itinerant").string()});

    auto etat = rapport(page, "etat");
    ASSERT_TRUE(etat.is_object());
    // The engine shipped with the program, probed for real, and the one to
    // download.
    ASSERT_GE(etat["moteurs"].size(), 2u) << etat["moteurs"];
    EXPECT_EQ(etat["moteurs"][0], Json::parse(R"(["moteur-windows-x64-cpu", "Le processeur", "Utilisé", true,
                                                  "Mesuré à l’instant, chargé : CPU."])"));
    bool amd = false;
    for (const auto& m : etat["moteurs"])
        if (m[0] == "moteur-windows-x64-amd-intel") amd = m[2] == "À télécharger, 21 Mo";
    EXPECT_TRUE(amd) << etat["moteurs"];
    EXPECT_EQ(etat["modeles"], Json::parse(R"([["modele-small", "Absent", false, "Télécharger"],
                                               ["modele-medium", "Utilisé", true, "Télécharger"],
                                               ["modele-large-v3", "Absent", false, "Télécharger"]])"));
    // The settings read from the file.
    EXPECT_EQ(etat["reglages"], Json::parse(R"({"hotkey": "Ctrl+Alt+Shift+F11", "microphone": "", "threads": "3",
                                                "language": "fr", "max_duration_s": "120", "auto_enter": true})"));
    ASSERT_FALSE(etat["micros"].empty());
    EXPECT_EQ(etat["micros"][0], "");
    EXPECT_EQ(etat["vocabulaire"], "Lefebvre\nDoliprane");
    EXPECT_EQ(etat["substitutions"], Json::parse(R"([["stp", "s'il te plaît"]])"));
    EXPECT_EQ(etat["historique"], Json::parse(R"(["Bonjour, à jeudi."])"));
    ASSERT_EQ(etat["pied"].size(), 5u);
    EXPECT_EQ(etat["pied"][0], VERSION_PROGRAMME);
    EXPECT_EQ(etat["pied"][1], "Linux");
    EXPECT_EQ(etat["pied"][2], "X11");
    EXPECT_EQ(etat["pied"][3], (itinerant / "reglages.json").string());
    EXPECT_EQ(etat["messages"], Json::parse(R"(["", ""])"));
    for (const char* police : {"Fraunces", "IBM Plex Sans", "IBM Plex Mono"})
        EXPECT_NE(etat["polices"].dump().find(police), std::string::npos) << etat["polices"];

    // The screen with the window, once the page has drawn its fonts.
    fs::create_directories(IVOREL_DOSSIER_CONSTRUCTION "/artefacts");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(commande("import -window root " IVOREL_DOSSIER_CONSTRUCTION "/artefacts/page-programme.png"), 0);
    page.ecrire_ligne("capture-faite");

    // A field changed on the page reaches the file; the keys the page does not
    // edit keep the file's values.
    EXPECT_EQ(rapport(page, "sauvegarde"), "Réglages enregistrés.");
    auto fichier = Json::parse(lire_texte(itinerant / "reglages.json"), nullptr, false);
    EXPECT_EQ(fichier.value("max_duration_s", 0), 90);
    EXPECT_EQ(fichier.value("threads", 0), 3);
    EXPECT_EQ(fichier.value("model", ""), "medium");
    EXPECT_EQ(fichier.value("log_level", ""), "debug");
    page.ecrire_ligne("fichier-lu");

    // The download: "Téléchargement…" with its bar, the progress as it comes,
    // then the model verified.
    auto t = rapport(page, "telechargement");
    ASSERT_TRUE(t.is_object());
    const auto& vus = t["vus"];
    ASSERT_GE(vus.size(), 3u) << vus;
    EXPECT_EQ(vus.front(), Json::parse(R"(["Téléchargement…", 0])"));
    int progressions = 0;
    std::uint64_t precedent = 0;
    for (const auto& v : vus) {
        const std::string libelle = v[0];
        if (libelle.find(" sur 3 Mo") == std::string::npos) continue;
        ++progressions;
        ASSERT_TRUE(v[1].is_number()) << v;
        EXPECT_GE(v[1].get<std::uint64_t>(), precedent);
        precedent = v[1].get<std::uint64_t>();
    }
    EXPECT_GE(progressions, 2) << vus;
    EXPECT_EQ(vus.back(), Json::parse(R"(["Vérifié", null])"));
    EXPECT_EQ(t["message"], "");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(commande("import -window root " IVOREL_DOSSIER_CONSTRUCTION "/artefacts/page-programme-telechargement.png"),
              0);
    EXPECT_EQ(lire_texte(local / "modeles" / "ggml-small.bin.verifie").substr(0, 64), sha256_hex(contenu));
    EXPECT_EQ(fs::file_size(local / "modeles" / "ggml-small.bin"), TAILLE);
}

}  // namespace
}  // namespace ivorel
