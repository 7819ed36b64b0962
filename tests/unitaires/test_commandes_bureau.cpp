// services-essai: affichage son dossiers
// verrou-ctest: ecran
// verrou-ctest: son
// The commands on the real desktop: the microphones of the test sound server,
// and the page bridge for real, in the WebKitGTK window under the test X
// server, where a script of the program's page calls a synchronous and an
// asynchronous command (a model download from the local HTTPS server) and
// receives the replies and the progress events, and the argument errors of a
// call without its argument and of one that passes bytes.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>

#include "doubles/application_sans_ecran.hpp"
#include "application/commandes.hpp"
#include "coeur/contexte_programme.hpp"
#include "plateforme/linux/bureau/bureau.hpp"
#include "coeur/reglages.hpp"
#include "support/commandes_essai.hpp"
#include "support/dossier_temporaire.hpp"
#include "support/processus_test.hpp"
#include "support/serveur_https.hpp"
#include "base/version.hpp"

namespace ivorel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(CommandesBureau, MicrophonesDuServeurDeSon) {
    if (!test::environnement_bureau("PULSE_SERVER")) {
        if (HasFailure()) return;
        GTEST_SKIP() << "pas de serveur de son de test (scripts/environnement-test.sh)";
    }
    const plateforme::EnvironnementFixe env;
    cadre::Montage m;
    test::monter_commandes(m, contexte_programme(env));
    m.plateforme.audio = &plateforme::hote_audio_systeme();
    cadre::ApplicationSansEcran app(std::move(m), ContexteApplication{});
    auto r = app.appeler("microphones");
    EXPECT_TRUE(r.ok);
    // The default source first; the speaker's monitor is no microphone.
    EXPECT_EQ(r.texte, R"(["MicroTube","Micro stéréo 48k"])");
}

TEST(CommandesBureau, LaPageAppelleEtRecoitReponsesEtProgression) {
    if (!test::environnement_bureau()) {
        if (HasFailure()) return;
        GTEST_SKIP() << "pas d'affichage de test (scripts/environnement-test.sh)";
    }
    test::DossierTemporaire fixtures, donnees;
    constexpr std::uint64_t taille = 2'000'000;
    const auto contenu = test::ecrire_fichier_aleatoire(fixtures / "modele.bin", taille, 5);
    test::ServeurHttps serveur(fixtures.chemin());
    ASSERT_TRUE(serveur.pret()) << serveur.erreur();

    test::ProcessusTest hote({IVOREL_DOSSIER_OUTILS "/hote_commandes", serveur.url("/modele.bin?debit=4000000"),
                              serveur.options_http().autorite_certificats, test::sha256_hex(contenu),
                              std::to_string(taille)},
                             {"APPDATA=" + (donnees / "itinerant").string(),
                              "LOCALAPPDATA=" + (donnees / "local").string()});
    std::map<std::string, Json> rapports;
    for (;;) {
        auto ligne = hote.attendre_ligne("RAPPORT ");
        ASSERT_TRUE(ligne) << "rapports reçus : " << rapports.size();
        auto espace = ligne->find(' ');
        rapports[ligne->substr(0, espace)] = Json::parse(ligne->substr(espace + 1));
        if (rapports.count("fin") || rapports.count("echec")) break;
    }
    ASSERT_EQ(rapports.count("echec"), 0u) << rapports["echec"];
    EXPECT_EQ(json_compact(rapports["plateforme"]),
              fmt::format(R"({{"ok":{{"version":"{}","plateforme":"Linux","injection":"X11"}}}})", VERSION_PROGRAMME));
    EXPECT_EQ(json_compact(rapports["argument"]),
              R"({"erreur":"invalid args `identifiant` for command `supprimer_modele`: command supprimer_modele )"
              R"(missing required key identifiant"})");
    EXPECT_EQ(json_compact(rapports["octets"]),
              R"({"erreur":"invalid args `identifiant` for command `supprimer_modele`: command supprimer_modele )"
              R"(expected a value for key identifiant but the IPC call used a bytes payload"})");
    EXPECT_EQ(json_compact(rapports["inconnue"]), R"({"erreur":"Command Microphones not found"})");
    EXPECT_EQ(json_compact(rapports["telechargement"]),
              fmt::format(R"({{"ok":{{"identifiant":"small","nom":"Small","description":"Pour les tests.",)"
                          R"("taille_attendue":{0},"octets_locaux":{0},"complet":true,"verifie":true,)"
                          R"("reprise_possible":false,"actif":true}}}})",
                          taille));
    const Json& progression = rapports["progression"];
    ASSERT_TRUE(progression.is_array());
    ASSERT_GE(progression.size(), 2u) << progression;
    std::uint64_t avant = 0;
    for (const auto& p : progression) {
        EXPECT_EQ(p.size(), 3u);
        EXPECT_EQ(p["identifiant"], "small");
        EXPECT_EQ(p["total"], taille);
        EXPECT_GE(p["recus"].get<std::uint64_t>(), avant);
        avant = p["recus"];
    }
    EXPECT_EQ(avant, taille);
    EXPECT_TRUE(test::lire_fichier(donnees / "local" / IDENTIFIANT_APPLICATION / "modeles/ggml-small.bin") == contenu);
}

}  // namespace
}  // namespace ivorel
