// services-essai: aucun
// ctest-etiquettes: fils
// ctest-travailleurs: 2
// ctest-delai: 900
// A thousand page calls in flight at once, every command mixed, delivered
// to the event loop from four threads while a model download and an engine
// installation run against the local HTTPS server: every call is answered,
// exactly once, by the dispatcher itself, and nothing waits forever.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "doubles/application_boucle.hpp"
#include "cadre/plugins.hpp"
#include "doubles/raccourci_sans_ecran.hpp"
#include "application/commandes.hpp"
#include "coeur/contexte_programme.hpp"
#include "application/installation_moteur.hpp"
#include "coeur/reglages.hpp"
#include "doubles/audio_factice.hpp"
#include "support/archive_test.hpp"
#include "support/commandes_essai.hpp"
#include "support/essai_serveur.hpp"
#include "support/processus_test.hpp"
#include "application/telechargement.hpp"

namespace ivorel {
namespace {

using namespace ivorel::test;
using namespace std::chrono_literals;

class CommandesCharge : public EssaiServeurHttps {};

TEST_F(CommandesCharge, MilleAppelsRepondusChacunUneFois) {
    const auto modele_octets = ecrire_fichier_aleatoire(fixtures_->chemin() / "modele.bin", 2'000'000, 3);
    // An engine of 200 kB that the slow server takes two seconds to send.
    const auto remplissage = ecrire_fichier_aleatoire(dossier_ / "remplissage", 200'000, 4);
    ecrire_zip(fixtures_->chemin() / "moteur.zip",
               {{"Release/whisper-cli.exe", "#!/bin/sh\nexit 0\n" + std::string(remplissage.begin(), remplissage.end()),
                 false, false, true}});
    const Modele modele{"small", "Small", "ggml-small.bin", adresse("/modele.bin?debit=1000000"),
                        garder(sha256_hex(modele_octets)), "Pour les tests.", modele_octets.size()};
    VarianteMoteur variante = CATALOGUE_MOTEURS[1];
    variante.url = adresse("/moteur.zip?debit=100000");
    variante.empreinte = garder(sha256_hex(lire_fichier(fixtures_->chemin() / "moteur.zip")));
    env_.definir("SystemRoot", (dossier_ / "windows").string());
    env_.definir("PATH", "/usr/bin:/bin");
    env_.definir("XDG_CONFIG_HOME", (dossier_ / "config").string());

    const ContexteProgramme contexte =
        contexte_serveur(std::span<const Modele>(&modele, 1), std::span<const VarianteMoteur>(&variante, 1));
    plateforme::HoteAudioFactice audio;
    plateforme::DescriptionPeripherique micro;
    micro.nom = "Micro";
    audio.entrees_decrites = {micro};
    audio.indice_entree_defaut = 0;
    cadre::Montage m;
    m.plugins.push_back(
        cadre::plugin_demarrage_automatique({"--autostart"}, dossier_ / "app" / "ivorel", contexte.dossier_demarrage_session));
    m.plugins.push_back(std::make_unique<cadre::RaccourcisSansEcran>());
    test::monter_commandes(m, contexte);
    m.etats.emplace_back(std::type_index(typeid(Interruptions)), std::make_shared<Interruptions>());
    m.plateforme.audio = &audio;
    cadre::ApplicationAvecBoucle app(std::move(m), ContexteApplication{});
    ASSERT_TRUE(app.demarrer());

    const std::vector<std::pair<std::string, std::string>> appels = {
        {"telecharger_modele", R"({"identifiant":"small"})"},
        {"installer_moteur", R"({"identifiant":"windows-x64-nvidia"})"},
        {"lire_reglages", "{}"},
        {"ecrire_reglages", R"({"reglages":{"threads":8}})"},
        {"reglages_par_defaut", "{}"},
        {"chemin_reglages", "{}"},
        {"etat_plateforme", "{}"},
        {"microphones", "{}"},
        {"etat_moteurs", "{}"},
        {"choisir_moteur", R"({"identifiant":"windows-x64-nvidia"})"},
        {"prechauffer", R"({"identifiant":"windows-x64-nvidia"})"},
        {"etat_modeles", "{}"},
        {"choisir_modele", R"({"identifiant":"small"})"},
        {"verifier_modele", R"({"identifiant":"small"})"},
        {"interrompre_modele", R"({"identifiant":"autre"})"},
        {"supprimer_modele", R"({"identifiant":"inconnu"})"},
        {"etat_historique", "{}"},
        {"effacer_historique", "{}"},
        {"appliquer_raccourci", R"({"libelle":"Ctrl+Alt+K"})"},
        {"demarrage_automatique", "{}"},
        {"definir_demarrage_automatique", R"({"actif":true})"},
        {"telecharger_modele", "{}"},  // an argument error, answered by the task
        {"etat_moteurs ", "{}"},       // not a command
    };
    constexpr int N = 1000;
    std::vector<std::atomic<int>> reponses(N);
    std::vector<std::string> textes(N);
    std::mutex mutex;
    int repondus = 0;

    testing::internal::CaptureStderr();  // the shortcut's lines
    auto envoyer = [&](int debut) {
        for (int i = debut; i < N; i += 4) {
            const auto& [commande, arguments] = appels[static_cast<std::size_t>(i) % appels.size()];
            cadre::Appel appel;
            appel.commande = commande;
            appel.arguments = Json::parse(arguments);
            appel.fenetre = "main";
            appel.reponse = std::make_shared<cadre::Reponse>(commande, [&, i](bool ok, std::string texte) {
                reponses[static_cast<std::size_t>(i)]++;
                std::lock_guard v(mutex);
                textes[static_cast<std::size_t>(i)] = (ok ? "ok " : "échec ") + texte;
                ++repondus;
            });
            app.executer_sur_boucle([&app, appel = std::move(appel)]() mutable { app.recevoir_appel(std::move(appel), true); });
        }
    };
    std::vector<std::thread> envoyeurs;
    for (int t = 0; t < 4; ++t) envoyeurs.emplace_back(envoyer, t);
    for (auto& t : envoyeurs) t.join();
    // Answers must keep coming: the wait is lost only when none comes for
    // the tests' whole wait (under the sanitizers on a busy machine the
    // thousand together take longer than that).
    auto nombre_repondus = [&]() -> std::uint64_t {
        std::lock_guard v(mutex);
        return static_cast<std::uint64_t>(repondus);
    };
    EXPECT_TRUE(test::attendre_avancee(nombre_repondus, N)) << nombre_repondus() << " réponses sur " << N;
    app.attendre_travaux();
    (void)testing::internal::GetCapturedStderr();

    for (int i = 0; i < N; ++i) {
        SCOPED_TRACE(fmt::format("appel {} : {}", i, appels[static_cast<std::size_t>(i) % appels.size()].first));
        EXPECT_EQ(reponses[static_cast<std::size_t>(i)].load(), 1);
        // Answered by the dispatcher, never by a reply channel left behind.
        EXPECT_EQ(textes[static_cast<std::size_t>(i)].find("was not answered"), std::string::npos) << textes[static_cast<std::size_t>(i)];
        EXPECT_EQ(textes[static_cast<std::size_t>(i)].find("abandonné"), std::string::npos) << textes[static_cast<std::size_t>(i)];
    }
    // The download and the installation went through.
    EXPECT_TRUE(lire_fichier(dossier_ / "local" / IDENTIFIANT_APPLICATION / "modeles/ggml-small.bin") == modele_octets);
    EXPECT_TRUE(moteur_installe(variante, contexte));
}

}  // namespace
}  // namespace ivorel
