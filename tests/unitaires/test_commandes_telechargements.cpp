// services-essai: aucun
// ctest-etiquettes: fils
// ctest-travailleurs: 2
// The model and engine commands as the page calls them, against the local
// HTTPS server: the replies and progress events, a deletion during a
// download, a server that falls silent, a stop during that silence, two
// commands for one model sharing one transfer.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "doubles/application_sans_ecran.hpp"
#include "application/commandes.hpp"
#include "coeur/contexte_programme.hpp"
#include "application/installation_moteur.hpp"
#include "doubles/audio_factice.hpp"
#include "coeur/reglages.hpp"
#include "support/archive_test.hpp"
#include "support/commandes_essai.hpp"
#include "support/essai_serveur.hpp"
#include "support/processus_test.hpp"
#include "application/telechargement.hpp"

namespace ivorel {
namespace {

using namespace ivorel::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Horloge = std::chrono::steady_clock;

constexpr std::uint64_t TAILLE = 3'000'000;

// Something thrown that is not a standard exception.
struct Piege {};

// Where a test makes a body throw: the n-th time the body passes one of the
// points below after `armer`, a standard exception with a text of its own, or
// a `Piege`, is thrown there.
class Declencheur {
public:
    enum class Point { microphones, empreinte, extraction };
    enum class Lance { exception_standard, autre_chose };
    void armer(Point point, int n, Lance lance) {
        std::lock_guard verrou(mutex_);
        point_ = point;
        restant_ = n;
        lance_ = lance;
    }
    void passer(Point point) {
        std::lock_guard verrou(mutex_);
        if (point != point_ || restant_ == 0 || --restant_ != 0) return;
        if (lance_ == Lance::exception_standard) throw std::runtime_error("disque débranché");
        throw Piege{};
    }

private:
    std::mutex mutex_;
    Point point_ = Point::microphones;
    int restant_ = 0;
    Lance lance_ = Lance::autre_chose;
};

// An audio host whose device look-up passes the trigger's point
// `microphones` first.
class HotePiege : public plateforme::HoteAudioFactice {
public:
    explicit HotePiege(Declencheur& declencheur) : declencheur_(declencheur) {}
    std::unique_ptr<plateforme::PeripheriqueAudio> entree_par_defaut() override {
        declencheur_.passer(Declencheur::Point::microphones);
        return HoteAudioFactice::entree_par_defaut();
    }

private:
    Declencheur& declencheur_;
};

class CommandesTelechargements : public EssaiServeurHttps {
protected:
    static void SetUpTestSuite() {
        EssaiServeurHttps::SetUpTestSuite();
        contenu_ = new std::vector<char>(ecrire_fichier_aleatoire(fixtures_->chemin() / "modele.bin", TAILLE, 21));
    }
    static void TearDownTestSuite() {
        delete contenu_;
        EssaiServeurHttps::TearDownTestSuite();
    }

    void SetUp() override {
        EssaiServeurHttps::SetUp();
        if (HasFatalFailure()) return;
        empreinte_ = sha256_hex(*contenu_);
        env_.definir("SystemRoot", (dossier_ / "windows").string());
        env_.definir("PATH", "/usr/bin:/bin");
    }

    // The application whose model `small` is the fixture file at `chemin` on
    // the server; with `declencheur`, its model digests, its engine
    // extractions and its audio host pass the trigger's points.
    void demarrer(const std::string& chemin, std::chrono::milliseconds silence = 30s,
                  Declencheur* declencheur = nullptr) {
        modele_ = Modele{"small", "Small", "ggml-small.bin", adresse(chemin), empreinte_, "Pour les tests.", TAILLE};
        // The program's engine catalog with the test's NVIDIA variant: the
        // variant in use is the catalog's first, the shipped one.
        moteurs_ = {CATALOGUE_MOTEURS[0], variante_, CATALOGUE_MOTEURS[2]};
        ContexteProgramme contexte = contexte_serveur(std::span<const Modele>(&modele_, 1), moteurs_);
        contexte.http.silence_max = silence;
        cadre::Montage m;
        if (declencheur != nullptr) {
            contexte.essais.apres_premier_morceau = [declencheur] {
                declencheur->passer(Declencheur::Point::empreinte);
            };
            contexte.essais.pendant_etape = [declencheur](EtapeInstallation etape) {
                if (etape == EtapeInstallation::extraction) declencheur->passer(Declencheur::Point::extraction);
            };
            hote_ = std::make_unique<HotePiege>(*declencheur);
            m.plateforme.audio = hote_.get();
        }
        test::monter_commandes(m, contexte);
        m.etats.emplace_back(std::type_index(typeid(Interruptions)), std::make_shared<Interruptions>());
        app_ = std::make_unique<cadre::ApplicationSansEcran>(std::move(m), ContexteApplication{});
    }

    cadre::ReponseRecue appeler(const std::string& commande, const std::string& identifiant = "small") {
        return app_->appeler(commande, Json{{"identifiant", identifiant}});
    }
    std::future<cadre::ReponseRecue> lancer(const std::string& commande) {
        return std::async(std::launch::async, [this, commande] { return appeler(commande); });
    }

    fs::path fichier(const char* suffixe = "") const {
        return dossier_ / "local" / IDENTIFIANT_APPLICATION / "modeles" / (std::string("ggml-small.bin") + suffixe);
    }
    std::uint64_t taille(const fs::path& p) const {
        std::error_code ec;
        auto t = fs::file_size(p, ec);
        return ec ? 0 : t;
    }
    // Waits until the partial file holds at least `n` bytes.
    bool attendre_partiel(std::uint64_t n) const {
        return attendre_que([&] { return taille(fichier(".partiel")) >= n; });
    }

    std::string etat(std::uint64_t octets, bool complet, bool reprise) const {
        return fmt::format(R"({{"identifiant":"small","nom":"Small","description":"Pour les tests.",)"
                           R"("taille_attendue":{},"octets_locaux":{},"complet":{},"verifie":{},)"
                           R"("reprise_possible":{},"actif":true}})",
                           TAILLE, octets, complet, complet, reprise);
    }

    inline static std::vector<char>* contenu_ = nullptr;
    std::string empreinte_;
    Modele modele_{};
    VarianteMoteur variante_ = CATALOGUE_MOTEURS[1];
    std::array<VarianteMoteur, 3> moteurs_{};
    std::unique_ptr<HotePiege> hote_;
    std::unique_ptr<cadre::ApplicationSansEcran> app_;
};

TEST_F(CommandesTelechargements, TelechargerPuisSupprimer) {
    demarrer("/modele.bin");
    auto r = appeler("telecharger_modele");
    ASSERT_TRUE(r.ok) << r.texte;
    EXPECT_EQ(r.texte, etat(TAILLE, true, false));
    auto evenements = app_->evenements();
    ASSERT_FALSE(evenements.empty());
    EXPECT_EQ(evenements.back().nom, "modele-progression");
    EXPECT_EQ(evenements.back().charge_json, fmt::format(R"({{"identifiant":"small","recus":{0},"total":{0}}})", TAILLE));
    EXPECT_EQ(appeler("verifier_modele").texte, etat(TAILLE, true, false));

    auto s = appeler("supprimer_modele");
    EXPECT_EQ(s.texte, "[" + etat(0, false, false) + "]");
    for (const char* f : {"", ".partiel", ".verifie"}) EXPECT_FALSE(fs::exists(fichier(f))) << f;
}

// Two commands that need the same model while it downloads share one
// transfer: one partial file, one writer.
TEST_F(CommandesTelechargements, DeuxCommandesPourUnModeleUnSeulTransfert) {
    demarrer("/modele.bin?debit=3000000");
    auto a = lancer("telecharger_modele");
    ASSERT_TRUE(attendre_partiel(1));
    auto b = lancer("choisir_modele");
    auto c = lancer("telecharger_modele");
    EXPECT_EQ(a.get().texte, etat(TAILLE, true, false));
    EXPECT_EQ(b.get().texte, "[" + etat(TAILLE, true, false) + "]");
    EXPECT_EQ(c.get().texte, etat(TAILLE, true, false));
    EXPECT_EQ(serveur_->journal().size(), 1u);
    EXPECT_TRUE(lire_fichier(fichier()) == *contenu_);
}

// A deletion during the download stops it and waits for it: afterwards no
// file of the model is there, and none comes back.
TEST_F(CommandesTelechargements, SupprimerPendantLeTelechargement) {
    demarrer("/modele.bin?debit=1000000");
    auto telechargement = lancer("telecharger_modele");
    ASSERT_TRUE(attendre_partiel(100'000));
    auto s = appeler("supprimer_modele");
    EXPECT_EQ(s.texte, "[" + etat(0, false, false) + "]");
    EXPECT_FALSE(fs::exists(fichier(".partiel")));
    EXPECT_EQ(telechargement.get().texte, "Téléchargement interrompu.");
    // Nothing of that download runs any more.
    app_->attendre_travaux();
    for (const char* f : {"", ".partiel", ".verifie"}) EXPECT_FALSE(fs::exists(fichier(f))) << f;
    // The next download starts from the first byte.
    demarrer("/modele.bin");
    EXPECT_EQ(appeler("telecharger_modele").texte, etat(TAILLE, true, false));
}

// A server that falls silent: the download fails once the bound has passed,
// the partial file keeps what came, and the next request is not held up by
// the stalled one: it resumes.
TEST_F(CommandesTelechargements, UnServeurMuetNeBloquePasLeModele) {
    // The silence bound is long enough that the first bytes always come
    // within it, even on a busy machine under the sanitizers.
    demarrer("/modele.bin?pause=1000000:600000", 10s);
    auto debut = Horloge::now();
    auto r = appeler("telecharger_modele");
    EXPECT_EQ(r.texte, "Transfert interrompu : no data received for 10 s");
    EXPECT_LT(Horloge::now() - debut, 600s);  // long before the server speaks again
    EXPECT_EQ(taille(fichier(".partiel")), 1'000'000u);

    demarrer("/modele.bin");
    serveur_->vider_journal();
    EXPECT_EQ(appeler("choisir_modele").texte, "[" + etat(TAILLE, true, false) + "]");
    ASSERT_EQ(serveur_->journal().size(), 1u);
    EXPECT_EQ(serveur_->journal()[0].range, "bytes=1000000-");
}

// A stop while the server is silent ends the download within a second, for
// the request and for one that shares its transfer; the partial file keeps
// its bytes.
TEST_F(CommandesTelechargements, UnArretAtteintUnTelechargementQuiAttend) {
    demarrer("/modele.bin?pause=500000:600000");
    auto premier = lancer("telecharger_modele");
    ASSERT_TRUE(attendre_partiel(500'000));  // the server is silent now
    // The second request has joined the transfer once its work is started
    // (after the download's task and its worker).
    const std::size_t lances = app_->travaux_lances();
    auto second = lancer("choisir_modele");
    ASSERT_TRUE(attendre_que([&] { return app_->travaux_lances() > lances; }));
    auto debut = Horloge::now();
    EXPECT_EQ(appeler("interrompre_modele").texte, "null");
    EXPECT_EQ(premier.get().texte, "Téléchargement interrompu.");
    EXPECT_LT(Horloge::now() - debut, 1s);
    EXPECT_EQ(second.get().texte, "Téléchargement interrompu.");
    EXPECT_EQ(taille(fichier(".partiel")), 500'000u);
    // The settings keep their model: the choice was not saved.
    EXPECT_FALSE(fs::exists(dossier_ / "itinerant" / IDENTIFIANT_APPLICATION / "reglages.json"));
}

// A body that throws, in a synchronous and in an asynchronous command, a
// standard exception or anything else: the call is answered with the
// command's interruption message, and the same command answers normally
// afterwards.
TEST_F(CommandesTelechargements, UnCorpsQuiLanceRepondSonInterruption) {
    Declencheur declencheur;
    demarrer("/modele.bin", 30s, &declencheur);
    // The model on disk, so that its verification reads it.
    ASSERT_TRUE(appeler("telecharger_modele").ok);
    using Lance = Declencheur::Lance;
    using Point = Declencheur::Point;
    struct Cas {
        const char* commande;
        Point point;
        Lance lance;
        std::string message;
    };
    const Cas cas[] = {
        {"microphones", Point::microphones, Lance::exception_standard,
         "Recherche des microphones interrompue : disque débranché"},
        {"microphones", Point::microphones, Lance::autre_chose, "Recherche des microphones interrompue : exception inconnue"},
        {"verifier_modele", Point::empreinte, Lance::exception_standard, "Vérification interrompue : disque débranché"},
        {"verifier_modele", Point::empreinte, Lance::autre_chose, "Vérification interrompue : exception inconnue"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(std::string(c.commande) + " " + c.message);
        declencheur.armer(c.point, 1, c.lance);
        cadre::ReponseRecue r;
        EXPECT_NO_THROW(r = app_->appeler(c.commande, Json{{"identifiant", "small"}}));
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.texte, c.message);
        auto ensuite = app_->appeler(c.commande, Json{{"identifiant", "small"}});
        EXPECT_TRUE(ensuite.ok) << ensuite.texte;
    }
}

// A download and an installation that end by something other than a standard
// exception answer their interruption message and leave nothing running
// behind them: the next request for the same model or engine runs and
// completes.
TEST_F(CommandesTelechargements, UneExceptionQuelconqueNeBloquePasLaDemandeSuivante) {
    ecrire_zip(fixtures_->chemin() / "moteur.zip", {{"Release/whisper-cli.exe", "#!/bin/sh\nexit 1\n"}});
    variante_.url = adresse("/moteur.zip");
    variante_.empreinte = garder(sha256_hex(lire_fichier(fixtures_->chemin() / "moteur.zip")));
    Declencheur declencheur;
    demarrer("/modele.bin", 30s, &declencheur);
    struct Cas {
        const char* commande;
        const char* identifiant;
        // Passed while the request is recorded as running.
        Declencheur::Point point;
        const char* message;
    };
    const Cas cas[] = {
        {"telecharger_modele", "small", Declencheur::Point::empreinte, "Téléchargement interrompu : exception inconnue"},
        {"installer_moteur", "windows-x64-nvidia", Declencheur::Point::extraction,
         "Installation interrompue : exception inconnue"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.commande);
        declencheur.armer(c.point, 1, Declencheur::Lance::autre_chose);
        auto r = appeler(c.commande, c.identifiant);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.texte, c.message);
        auto ensuite = appeler(c.commande, c.identifiant);
        EXPECT_TRUE(ensuite.ok) << ensuite.texte;
    }
    EXPECT_TRUE(lire_fichier(fichier()) == *contenu_);
}

TEST_F(CommandesTelechargements, InstallerUnMoteur) {
    ecrire_zip(fixtures_->chemin() / "moteur.zip", {{"Release/whisper-cli.exe", "#!/bin/sh\nexit 1\n"}});
    variante_.url = adresse("/moteur.zip");
    variante_.empreinte = garder(sha256_hex(lire_fichier(fixtures_->chemin() / "moteur.zip")));
    demarrer("/modele.bin");
    auto r = appeler("installer_moteur", "windows-x64-nvidia");
    ASSERT_TRUE(r.ok) << r.texte;
    const fs::path programme = dossier_ / "local" / IDENTIFIANT_APPLICATION / "moteurs/windows-x64-nvidia/whisper-cli.exe";
    EXPECT_EQ(r.texte,
              fmt::format(R"({{"identifiant":"windows-x64-nvidia","nom":"Une carte graphique NVIDIA","description":)"
                          R"("Nettement plus rapide si vous avez une carte NVIDIA et un pilote à jour.",)"
                          R"("taille_attendue":674539285,"installe":true,"embarque":false,"actif":false,)"
                          R"("acceleration_chargee":[],"acceleration_confirmee":false,"disponible":true,)"
                          R"("indisponible_parce_que":"","chemin":"{}"}})",
                          programme.string()));
    EXPECT_EQ(lire_texte(programme), "#!/bin/sh\nexit 1\n");
}

}  // namespace
}  // namespace ivorel
