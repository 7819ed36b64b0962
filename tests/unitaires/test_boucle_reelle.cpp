// services-essai: affichage bus notifications son dossiers
// verrou-ctest: ecran
// The desktop program's event loop is never held while slow work waits
// elsewhere. Each case starts the built program (or tests/outils/page_reelle,
// the program as start-up builds it, downloading from the local HTTPS
// server) with its loop-stall meter on (IVOREL_MESURE_BOUCLE=1) and the
// stand-in tray panel, makes something slow happen while the tray or the
// page asks the loop for work, quits from the tray, and reads the stalls
// that the program reported from the scenario's start on.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

#include "plateforme/fichiers.hpp"
#include "coeur/reglages.hpp"
#include "support/archive_test.hpp"
#include "support/essai_serveur.hpp"
#include "support/fenetre_cible.hpp"
#include "support/moniteur.hpp"
#include "support/moteur_factice.hpp"
#include "support/processus_test.hpp"
#include "support/programme.hpp"
#include "support/sorties_programme.hpp"
#include "support/verrou_tenu.hpp"

// After the test framework, whose headers use a name that Xlib defines.
#include <X11/Xlib.h>

namespace ivorel {
namespace {

using namespace ivorel::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The longest the program may hold its loop: of a stall, the part the loop's
// thread was not waiting for a processor. The waits these cases provoke last
// seconds. The part spent waiting for a processor is left out: on a machine
// whose every core is busy a loop that holds nothing was seen waiting more
// than a second for its turn.
constexpr long ARRET_MAXIMAL_MS = 500;

std::string outil(const char* nom) { return std::string(IVOREL_DOSSIER_OUTILS) + "/" + nom; }

class BoucleReelle : public EssaiServeurHttps {
protected:
    void SetUp() override {
        if (!environnement_bureau()) GTEST_SKIP() << "pas d'environnement de test";
        EssaiServeurHttps::SetUp();
        executable_ = installer_programme(dossier_ / "programme");
        installer_moteur_factice(dossier_ / "programme" / "moteur", {{"stdout", "bonjour\n"}});
        fs::create_directories(dossier_ / "tmp");
    }
    // A failure shows what the program and the panel said (the panel's icon
    // images left out).
    void TearDown() override {
        if (programme_) programme_->terminer();
        if (!HasFailure()) return;
        test::afficher_lignes(programme_.get(), "programme", panneau_.get());
    }

    fs::path modeles() const { return dossier_ / "local" / IDENTIFIANT_APPLICATION / "modeles"; }

    // Starts the stand-in panel, then `ligne` with the meter on, the test's
    // data folders and `environnement`, and waits for its tray icon.
    void lancer(const std::vector<std::string>& ligne, std::vector<std::string> environnement = {}) {
        panneau_ = std::make_unique<ProcessusTest>(std::vector<std::string>{outil("hote_sni")}, environnement);
        ASSERT_EQ(panneau_->attendre_ligne("PRET"), "");
        environnement.insert(environnement.end(), {"IVOREL_MESURE_BOUCLE=1",
                                                   "APPDATA=" + (dossier_ / "itinerant").string(),
                                                   "LOCALAPPDATA=" + (dossier_ / "local").string(),
                                                   "TMPDIR=" + (dossier_ / "tmp").string()});
        programme_ = std::make_unique<ProcessusTest>(avec_erreurs(ligne), environnement);
        ASSERT_TRUE(panneau_->attendre_ligne("INSCRIT "));
        ASSERT_EQ(panneau_->attendre_ligne("INFOBULLE "), "Ivorel : prêt");
    }
    // The program itself, its shortcut registered.
    void lancer_programme(std::vector<std::string> environnement = {}) {
        ASSERT_NO_FATAL_FAILURE(lancer({executable_.string(), "--autostart"}, std::move(environnement)));
        ASSERT_TRUE(programme_->attendre_ligne("raccourci : « Ctrl+Alt+Space » enregistré sous"));
    }
    // The program with its page, the model `small` downloading from
    // `url_modele` (with that digest and size) and `windows-x64-nvidia`
    // installing from `archive` when given; the page runs
    // tests/fixtures/page/boucle.js and is ready.
    void lancer_page(const std::string& url_modele, const std::string& empreinte, std::uint64_t taille,
                     std::vector<std::string> archive = {}) {
        std::vector<std::string> ligne = {outil("page_reelle"), IVOREL_FIXTURES "/page/boucle.js", executable_.string(),
                                          url_modele, empreinte, std::to_string(taille),
                                          serveur_->options_http().autorite_certificats};
        ligne.insert(ligne.end(), archive.begin(), archive.end());
        ASSERT_NO_FATAL_FAILURE(lancer(ligne));
        rapport(*programme_, "pret");
        ASSERT_FALSE(HasFailure());
    }

    void choisir(const std::string& libelle) {
        panneau_->ecrire_ligne("choisir " + libelle);
        ASSERT_EQ(reponse_panneau(*panneau_), "FAIT");
    }
    // Where the scenario starts: the stalls reported before it are those of
    // the start-up and of the steps that lead to the scenario.
    void marquer() {
        programme_->lire_ecrites();
        depuis_ = programme_->lignes().size();
    }
    // "Quitter" from the tray (the program may be gone before it answers the
    // panel), then the stalls since the mark: the meter ran, and the program
    // held the loop less than `borne_ms` in each.
    void quitter_et_mesurer(long borne_ms = ARRET_MAXIMAL_MS) {
        panneau_->ecrire_ligne("choisir Quitter");
        ASSERT_TRUE(reponse_panneau(*panneau_));
        ASSERT_EQ(programme_->attendre_fin(), 0);
        const ArretsBoucle arrets = arrets_boucle(*programme_, depuis_);
        ASSERT_TRUE(arrets.plus_long.has_value()) << "pas de mesure de la boucle";
        EXPECT_LT(arrets.pire_tenu(), borne_ms) << "plus long arrêt du programme : " << *arrets.plus_long;
    }

    fs::path executable_;
    std::unique_ptr<ProcessusTest> panneau_;
    std::unique_ptr<ProcessusTest> programme_;
    std::size_t depuis_ = 0;
};

// The SHA-256 of 1 GiB of zero bytes.
constexpr const char* EMPREINTE_GIO_NULS = "49bc20df15e412a64472421e13fe86ff1c5165e18b2afccf160d4dc19fe68a14";
constexpr std::uint64_t GIO = 1ull << 30;

// A model of 1 GiB deleted from the page while its download's digest runs:
// the deletion answers without waiting for the digest, the download ends
// stopped, and no file of the model is left.
TEST_F(BoucleReelle, SupprimerUnModelePendantSonEmpreinte) {
    {
        // Sparse: written at once, read as zeros.
        std::ofstream(fixtures_->chemin() / "gros.bin", std::ios::binary);
        fs::resize_file(fixtures_->chemin() / "gros.bin", GIO);
    }
    ASSERT_NO_FATAL_FAILURE(lancer_page(serveur_->url("/gros.bin"), EMPREINTE_GIO_NULS, GIO));
    programme_->ecrire_ligne("telecharger");
    // The whole file received: the transfer is over, the digest runs.
    const fs::path partiel = modeles() / "ggml-small.bin.partiel";
    ASSERT_TRUE(test::attendre_avancee(
        [&]() -> std::uint64_t {
            std::error_code e;
            const auto taille = fs::file_size(partiel, e);
            return e ? 0 : taille;
        },
        GIO));
    marquer();
    programme_->ecrire_ligne("supprimer");
    auto issues = rapports(*programme_, {"suppression", "telechargement"});
    const Json& suppression = issues["suppression"];
    ASSERT_TRUE(suppression.value("ok", false)) << suppression;
    EXPECT_EQ(suppression["valeur"][0]["identifiant"], "small") << suppression;
    EXPECT_EQ(suppression["valeur"][0]["complet"], false) << suppression;
    EXPECT_EQ(issues["telechargement"], Json::parse(R"({"ok": false, "message": "Téléchargement interrompu."})"));
    for (const char* nom : {"ggml-small.bin", "ggml-small.bin.partiel", "ggml-small.bin.verifie"})
        EXPECT_FALSE(fs::exists(modeles() / nom)) << nom;
    quitter_et_mesurer();
    fs::remove(fixtures_->chemin() / "gros.bin");
}

// Writes `taille` bytes at `chemin` and flushes them to the disk, as a
// download leaves a model: every block of the file is its own.
void ecrire_sur_le_disque(const fs::path& chemin, std::uint64_t taille) {
    fs::create_directories(chemin.parent_path());
    const int fd = ::open(chemin.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << chemin;
    const std::vector<char> bloc(1 << 20, 'm');
    for (std::uint64_t ecrit = 0; ecrit < taille; ecrit += bloc.size())
        ASSERT_EQ(::write(fd, bloc.data(), bloc.size()), static_cast<ssize_t>(bloc.size()));
    EXPECT_EQ(::fsync(fd), 0);
    ::close(fd);
}

// A model of 3 GiB (the size of the largest of the catalog), freshly
// written, deleted from the page: freeing its blocks takes the system most
// of a second, which the loop never waits for. The page's answer shows it
// gone, and it is gone from the folder at once; after the next start
// nothing of it is left under any name.
TEST_F(BoucleReelle, SupprimerUnGrosModeleNeRetientPasLaBoucle) {
    constexpr std::uint64_t TAILLE = 3 * GIO;
    const fs::path modele = modeles() / "ggml-small.bin";
    ASSERT_NO_FATAL_FAILURE(ecrire_sur_le_disque(modele, TAILLE));
    ASSERT_NO_FATAL_FAILURE(lancer_page(serveur_->url("/absent.bin"), std::string(64, '0'), TAILLE));
    marquer();
    programme_->ecrire_ligne("supprimer");
    const Json suppression = rapport(*programme_, "suppression");
    EXPECT_FALSE(fs::exists(modele));
    ASSERT_TRUE(suppression.value("ok", false)) << suppression;
    EXPECT_EQ(suppression["valeur"][0]["identifiant"], "small") << suppression;
    EXPECT_EQ(suppression["valeur"][0]["complet"], false) << suppression;
    EXPECT_EQ(suppression["valeur"][0]["octets_locaux"], 0) << suppression;
    quitter_et_mesurer();

    // The program starts again (here to transcribe a file that is not there).
    ProcessusTest programme({executable_.string(), (dossier_ / "absent.wav").string()},
                            {"APPDATA=" + (dossier_ / "itinerant").string(),
                             "LOCALAPPDATA=" + (dossier_ / "local").string()});
    ASSERT_EQ(programme.attendre_fin(), 1);
    std::vector<std::string> restes;
    for (const auto& e : fs::directory_iterator(modeles())) restes.push_back(e.path().filename().string());
    EXPECT_EQ(restes, std::vector<std::string>{"ggml-small.bin.verrou"});
}

// Another Ivorel holds the locks of the settings and of the history, for
// 5 s or stopped while it holds them: the page's save and clear, which run
// on the loop, give up at the bound with the message that says so, and the
// loop is never held longer than that. A change typed meanwhile fails with
// that message and stays in the page: once the lock is free, the next change
// saves it with its own.
TEST_F(BoucleReelle, UnVerrouTenuAilleursNeRetientLaFenetreQueJusquaLaBorne) {
    using plateforme::ATTENTE_VERROU_MAXIMALE;
    const fs::path reglages = dossier_ / "itinerant" / IDENTIFIANT_APPLICATION / "reglages.json";
    const fs::path historique = dossier_ / "local" / IDENTIFIANT_APPLICATION / "historique.json";
    ecrire_texte(reglages, R"({"threads": 3})");
    ecrire_texte(historique, R"([{"at":5,"text":"gardé"}])");
    ASSERT_NO_FATAL_FAILURE(lancer_page(serveur_->url("/absent.bin"), std::string(64, '0'), 1000));
    marquer();
    const struct {
        const char* commande;
        const char* fichier;
    } commandes[] = {{"ecrire_reglages", "reglages.json"}, {"effacer_historique", "historique.json"}};
    for (Tenue tenue : {Tenue::active, Tenue::arretee}) {
        SCOPED_TRACE(tenue == Tenue::active ? "tenu" : "arrêté");
        VerrouTenu verrou_reglages(fs::path(reglages).concat(".verrou"), tenue);
        VerrouTenu verrou_historique(fs::path(historique).concat(".verrou"), tenue);
        ASSERT_TRUE(verrou_reglages.tenu() && verrou_historique.tenu());
        for (const auto& c : commandes) {
            SCOPED_TRACE(c.commande);
            programme_->ecrire_ligne(std::string("minuter ") + c.commande);
            const Json minute = rapport(*programme_, "minute");
            EXPECT_EQ(minute["message"], std::string("Un autre processus Ivorel est en train d'écrire ") + c.fichier + ".")
                << minute;
            EXPECT_LT(minute.value("duree_ms", 1e9), static_cast<double>((ATTENTE_VERROU_MAXIMALE + 500ms).count()))
                << minute;
        }
    }
    EXPECT_EQ(lire_texte(historique), R"([{"at":5,"text":"gardé"}])");

    {
        VerrouTenu verrou(fs::path(reglages).concat(".verrou"), Tenue::arretee);
        ASSERT_TRUE(verrou.tenu());
        programme_->ecrire_ligne("saisir threads 5");
        EXPECT_EQ(rapport(*programme_, "saisie"),
                  Json::parse(R"({"message": "Enregistrement impossible : Un autre processus Ivorel est en train )"
                              R"(d'écrire reglages.json.", "erreur": true})"));
    }
    programme_->ecrire_ligne("saisir history_size 7");
    EXPECT_EQ(rapport(*programme_, "saisie"), Json::parse(R"({"message": "Réglages enregistrés.", "erreur": false})"));
    const auto enregistres = decoder_reglages(lire_texte(reglages));
    ASSERT_TRUE(enregistres.ok()) << lire_texte(reglages);
    EXPECT_EQ(enregistres->threads, 5u);
    EXPECT_EQ(enregistres->history_size, 7u);
    quitter_et_mesurer(static_cast<long>((ATTENTE_VERROU_MAXIMALE + 500ms).count()));
}

// Requests to bring a window to the front, as the window manager receives
// them on the root window.
class DemandesActivation {
public:
    DemandesActivation() : affichage_(XOpenDisplay(nullptr)) {
        if (affichage_ == nullptr) return;
        XSelectInput(affichage_, DefaultRootWindow(affichage_), SubstructureNotifyMask);
        active_ = XInternAtom(affichage_, "_NET_ACTIVE_WINDOW", False);
        XSync(affichage_, False);
    }
    ~DemandesActivation() {
        if (affichage_ != nullptr) XCloseDisplay(affichage_);
    }
    bool pret() const { return affichage_ != nullptr; }
    // Waits for a request for `fenetre`.
    bool attendre(std::uint64_t fenetre) {
        return attendre_que([&] {
            while (XPending(affichage_) > 0) {
                XEvent e;
                XNextEvent(affichage_, &e);
                if (e.type == ClientMessage && e.xclient.message_type == active_ && e.xclient.window == fenetre)
                    return true;
            }
            return false;
        });
    }

private:
    Display* affichage_;
    Atom active_ = 0;
};

// A dictation from the tray ends by bringing back its window, which the
// window manager never activates (it is no longer shown), and waits for it
// until it gives up; meanwhile "Dicter" starts the next dictation at once.
TEST_F(BoucleReelle, DicterPendantQuUneFenetreAttendDeRevenir) {
    ServeurSon son;
    ASSERT_TRUE(son.pret()) << "serveur de son non démarré";
    ecrire_texte(modeles() / "ggml-small.bin", "modèle");
    FenetreCible cible("Cible");
    FenetreCible autre("Autre");
    ASSERT_TRUE(cible.prete() && autre.prete());
    ASSERT_NO_FATAL_FAILURE(lancer_programme({"PULSE_SERVER=" + son.adresse()}));
    ASSERT_TRUE(activer_fenetre(std::to_string(cible.fenetre())));
    choisir("Dicter");
    ASSERT_EQ(panneau_->attendre_ligne("INFOBULLE "), "Ivorel : enregistrement");
    // A second of speech-like sound.
    std::vector<std::int16_t> pcm(16000);
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * 300 * static_cast<double>(i) / 16000));
    ecrire_micro(pcm, son.micro());
    // No longer shown, with another in front: the window manager leaves it
    // where it is when asked to bring it back.
    ASSERT_EQ(commande("xdotool windowunmap --sync " + std::to_string(cible.fenetre())), 0);
    ASSERT_TRUE(activer_fenetre(std::to_string(autre.fenetre())));
    DemandesActivation demandes;
    ASSERT_TRUE(demandes.pret());
    choisir("Arrêter la dictée");
    ASSERT_TRUE(demandes.attendre(cible.fenetre())) << "la fenêtre n'a pas été demandée";
    marquer();
    choisir("Dicter");
    EXPECT_TRUE(panneau_->attendre_ligne("INFOBULLE Ivorel : enregistrement"));
    EXPECT_TRUE(programme_->attendre_ligne("dictée : La fenêtre n'a pas pu revenir au premier plan."));
    quitter_et_mesurer();
}

// The notification server takes the call and never answers: a press of the
// shortcut without the model reports the problem with a notification, and
// the tray is answered meanwhile.
TEST_F(BoucleReelle, UnServeurDeNotificationsQuiNeRepondPas) {
    ProcessusTest bus({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    auto adresse = bus.attendre_ligne("unix:");
    ASSERT_TRUE(adresse.has_value());
    const std::string variable = "DBUS_SESSION_BUS_ADDRESS=unix:" + *adresse;
    ProcessusTest muet({outil("serveur_notifications_muet")}, {variable});
    ASSERT_TRUE(muet.attendre_ligne("PRET").has_value());
    ASSERT_NO_FATAL_FAILURE(lancer_programme({variable}));
    marquer();
    ASSERT_EQ(commande("xdotool keydown ctrl+alt+space"), 0);
    EXPECT_TRUE(programme_->attendre_ligne("dictée : Le modèle « small » n'est pas téléchargé."));
    EXPECT_TRUE(muet.attendre_ligne("APPEL "));
    ASSERT_EQ(commande("xdotool keyup space keyup ctrl+alt"), 0);
    EXPECT_TRUE(programme_->attendre_ligne("raccourci : relâchement"));
    panneau_->ecrire_ligne("secondaire");
    EXPECT_EQ(reponse_panneau(*panneau_), "FAIT");
    quitter_et_mesurer();
}

// 1,000 page calls in flight at once while a model downloads and an engine
// installs: every call is answered, both installations end well.
TEST_F(BoucleReelle, MilleAppelsPendantUnTelechargementEtUneInstallation) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A thousand calls are that much work for the loop, which the
    // sanitizers make several times slower than the program's own.
    GTEST_SKIP() << "la durée du travail de la boucle sous un sanitiseur n'est pas celle du programme";
#endif
    constexpr std::uint64_t TAILLE = 8'000'000;
    const auto modele = ecrire_fichier_aleatoire(fixtures_->chemin() / "modele.bin", TAILLE, 3);
    const std::string donnees(2'000'000, 'x');
    ecrire_zip(fixtures_->chemin() / "moteur.zip",
               {{"Release/whisper-cli.exe", donnees, false, false, true}, {"Release/LISEZMOI", "moteur"}});
    const auto archive = lire_fichier(fixtures_->chemin() / "moteur.zip");
    // Both transfers last a few seconds, longer than the calls.
    ASSERT_NO_FATAL_FAILURE(lancer_page(
        serveur_->url("/modele.bin?debit=2000000"), sha256_hex(modele), TAILLE,
        {serveur_->url("/moteur.zip?debit=500000"), sha256_hex(archive), std::to_string(archive.size())}));
    marquer();
    programme_->ecrire_ligne("telecharger");
    programme_->ecrire_ligne("installer");
    programme_->ecrire_ligne("rafale");
    auto issues = rapports(*programme_, {"rafale", "telechargement", "installation"});
    EXPECT_EQ(issues["rafale"], Json::parse(R"({"reponses": 1000, "echecs": [], "nombre_echecs": 0})"));
    EXPECT_TRUE(issues["telechargement"].value("ok", false)) << issues["telechargement"];
    EXPECT_TRUE(issues["installation"].value("ok", false)) << issues["installation"];
    EXPECT_EQ(issues["installation"]["valeur"]["installe"], true) << issues["installation"];
    // The calls were answered while both transfers ran.
    auto position = [&](const std::string& debut) {
        const auto& l = programme_->lignes();
        return std::find_if(l.begin(), l.end(), [&](const std::string& x) { return x.rfind(debut, 0) == 0; }) - l.begin();
    };
    EXPECT_LT(position("RAPPORT rafale "), position("RAPPORT telechargement "));
    EXPECT_LT(position("RAPPORT rafale "), position("RAPPORT installation "));
    quitter_et_mesurer();
}

}  // namespace
}  // namespace ivorel
