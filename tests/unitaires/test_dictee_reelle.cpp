// services-essai: affichage bus notifications son dossiers
// The program as its user has it, in the test environment: the built ivorel
// started from a folder of its own (the stand-in engine beside it), the tray
// read and clicked by the stand-in panel on the session bus, the shortcut
// pressed with xdotool, the voice written into the sound server's pipe
// microphone, the text read back from a window of another program, the
// beeps from the speaker's monitor. The sound server is the test's own, so
// that it hears this program's beeps alone. Not in the ThreadSanitizer
// stage: built that way the program reads the microphone too slowly to have
// the test's second of voice in its recording when the shortcut is let go.
// verrou-ctest: ecran
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <chrono>
#include <thread>

#include "application/audio_dictee.hpp"
#include "coeur/contexte_programme.hpp"
#include "coeur/historique.hpp"
#include "base/json.hpp"
#include "plateforme/environnement.hpp"
#include "coeur/reglages.hpp"
#include "support/dossier_temporaire.hpp"
#include "support/fenetre_cible.hpp"
#include "support/moniteur.hpp"
#include "support/moteur_factice.hpp"
#include "support/processus_test.hpp"
#include "support/programme.hpp"
#include "support/reglages_test.hpp"
#include "support/sorties_programme.hpp"

namespace ivorel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the stand-in engine hears, and what the user gets from it with the
// settings below: a substitution, the first capital, French no-break spaces,
// the leading space, the final line feed; « » œ ½ — and the emoji are not
// on the test keyboard's layout.
const char* const ENTENDU = "\n  bonjour « ivorelle » ! l'œuvre coûte ½ euro — d'accord ? 😀 \n";
const char* const BRUT = "bonjour « ivorelle » ! l'œuvre coûte ½ euro — d'accord ? 😀";
const char* const TAPE = " Bonjour «\u00a0Ivorel\u00a0»\u00a0! l'œuvre coûte ½ euro — d'accord\u00a0? 😀\n";

std::string outil(const char* nom) { return std::string(IVOREL_DOSSIER_OUTILS) + "/" + nom; }

// A second of speech-like sound into the pipe microphone (16 kHz mono) of
// `son`, read by the sound server when this returns.
constexpr std::chrono::seconds DUREE_VOIX{1};

void parler(const test::ServeurSon& son) {
    std::vector<std::int16_t> pcm(16000 * DUREE_VOIX.count());
    for (std::size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * 300 * static_cast<double>(i) / 16000));
    test::ecrire_micro(pcm, son.micro());
}

class DicteeReelle : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::environnement_bureau() || !test::environnement_bureau("PULSE_SERVER"))
            GTEST_SKIP() << "pas d'environnement de test";
        ASSERT_TRUE(son.pret()) << "serveur de son non démarré";
        executable = test::installer_programme(racine / "programme");
        fs::create_directories(racine / "tmp");
        test::ecrire_texte(racine / "local" / IDENTIFIANT_APPLICATION / "modeles" / "ggml-small.bin", "modèle");
        moteur({{"stdout", ENTENDU}, {"attendre_fichier", feu().string()}});
        ASSERT_TRUE(enregistrer_reglages(test::defauts_avec([](Reglages& r) {
                                             r.history_size = 5;
                                             r.leading_space = true;
                                             r.auto_enter = true;
                                             r.substitutions = {{"ivorelle", "Ivorel", false}};
                                         }),
                                         contexte_programme(env))
                        .ok());
        hote = std::make_unique<test::ProcessusTest>(std::vector<std::string>{outil("hote_sni")});
        ASSERT_EQ(hote->attendre_ligne("PRET"), "");
    }
    // A failure shows what the program and the panel said (the panel's icon
    // images left out).
    void TearDown() override {
        if (ivorel) ivorel->terminer();
        if (!HasFailure()) return;
        test::afficher_lignes(ivorel.get(), "ivorel", hote.get());
    }

    // The stand-in engine waits for this file before it answers: the panel
    // reads the tray's state when it is told of a change, so a state that
    // lasted less than that read would go unseen.
    fs::path feu() const { return racine / "feu"; }
    // Lets the engine answer once the tray shows the transcription, and waits
    // for it to be over; the next transcription waits again.
    void laisser_transcrire() {
        attendre_infobulle("Ivorel : transcription en cours");
        test::ecrire_texte(feu(), "");
        attendre_infobulle("Ivorel : prêt");
        fs::remove(feu());
    }
    void moteur(Json controles) {
        controles["journal"] = (racine / "journal").string();
        test::installer_moteur_factice(racine / "programme" / "moteur", controles);
    }
    // Starts the program (its error stream read with its output) and waits
    // for its tray icon and its shortcut.
    void lancer(std::vector<std::string> arguments = {"--autostart"}) {
        std::vector<std::string> ligne = {executable.string()};
        ligne.insert(ligne.end(), arguments.begin(), arguments.end());
        ivorel = std::make_unique<test::ProcessusTest>(
            test::avec_erreurs(ligne), std::vector<std::string>{"APPDATA=" + (racine / "itinerant").string(),
                                            "LOCALAPPDATA=" + (racine / "local").string(),
                                            "TMPDIR=" + (racine / "tmp").string(),
                                            "PULSE_SERVER=" + son.adresse()});
        ASSERT_TRUE(hote->attendre_ligne("INSCRIT "));
        ASSERT_EQ(hote->attendre_ligne("INFOBULLE "), "Ivorel : prêt");
        ASSERT_TRUE(ivorel->attendre_ligne("raccourci : « Ctrl+Alt+Space » enregistré sous"));
    }
    void activer(std::uint64_t fenetre) { ASSERT_TRUE(test::activer_fenetre(std::to_string(fenetre))); }
    // Waits for the tray's tooltip to become `texte`.
    void attendre_infobulle(const std::string& texte) {
        ASSERT_EQ(hote->attendre_ligne("INFOBULLE "), texte);
    }
    // Holds the shortcut, speaks, lets go.
    // The shortcut held while the voice lasts, as a speaker holds it: the
    // pipe microphone takes the voice in at once, and a release at once
    // would put the end beep right against the start beep.
    void dicter() {
        ASSERT_EQ(test::commande("xdotool keydown ctrl+alt+space"), 0);
        attendre_infobulle("Ivorel : enregistrement");
        const auto debut = std::chrono::steady_clock::now();
        parler(son);
        std::this_thread::sleep_until(debut + DUREE_VOIX);
        ASSERT_EQ(test::commande("xdotool keyup space keyup ctrl+alt"), 0);
    }
    void choisir(const std::string& libelle) {
        hote->ecrire_ligne("choisir " + libelle);
        ASSERT_EQ(reponse_hote(), "FAIT");
    }
    // "Quitter": the program may be gone before its answer to the panel, so
    // the answer is a success or the bus's error; the exit code tells.
    void quitter() {
        hote->ecrire_ligne("choisir Quitter");
        ASSERT_TRUE(reponse_hote());
        EXPECT_EQ(ivorel->attendre_fin(), 0);
    }
    std::optional<std::string> reponse_hote() { return test::reponse_panneau(*hote); }
    std::vector<std::string> lignes_hote(const std::string& prefixe) const {
        return test::lignes_prefixees(*hote, prefixe);
    }
    std::vector<std::string> restes() const {
        std::vector<std::string> noms;
        for (const auto& e : fs::recursive_directory_iterator(racine / "tmp")) noms.push_back(e.path().string());
        return noms;
    }

    test::DossierTemporaire racine;
    test::ServeurSon son;
    plateforme::EnvironnementFixe env{{{"APPDATA", (racine / "itinerant").string()},
                                       {"LOCALAPPDATA", (racine / "local").string()}}};
    fs::path executable;
    std::unique_ptr<test::ProcessusTest> hote;
    std::unique_ptr<test::ProcessusTest> ivorel;
};

// Hold the shortcut, speak, let go: the text arrives in the window in front,
// exactly, the history keeps what the engine said, the tray and its menu
// follow the dictation, both beeps play.
TEST_F(DicteeReelle, LeRaccourciDicteDansLaFenetreDeDevant) {
    test::FenetreCible cible("Cible");
    ASSERT_TRUE(cible.prete());
    lancer();
    activer(cible.fenetre());
    test::EnregistreurMoniteur moniteur(son);
    ASSERT_TRUE(moniteur.attendre_debut());

    dicter();
    laisser_transcrire();
    EXPECT_EQ(cible.attendre_texte(TAPE), TAPE);
    const auto sons = moniteur.attendre_sons(2);

    EXPECT_EQ(lignes_hote("INFOBULLE "), (std::vector<std::string>{"Ivorel : prêt", "Ivorel : enregistrement",
                                                                    "Ivorel : transcription en cours",
                                                                    "Ivorel : prêt"}));
    // (The panel reads the menu again at each change it is told of.)
    auto menus = lignes_hote("MENU ");
    menus.erase(std::unique(menus.begin(), menus.end()), menus.end());
    EXPECT_EQ(menus, (std::vector<std::string>{"Dicter|Ouvrir Ivorel|-|Quitter",
                                                               "Arrêter la dictée|Ouvrir Ivorel|-|Quitter",
                                                               "Dicter|Ouvrir Ivorel|-|Quitter"}));
    const auto historique = charger_historique(contexte_programme(env));
    ASSERT_EQ(historique.size(), 1u);
    EXPECT_EQ(historique[0].text, BRUT);
    ASSERT_EQ(sons.size(), 2u);
    for (const auto& son : sons) EXPECT_EQ(son, table_bip(880, 80, 48000));
    EXPECT_EQ(restes(), std::vector<std::string>{});
    EXPECT_TRUE(ivorel->attendre_ligne("raccourci : relâchement"));
}

// A settings file that is there but broken gives the defaults, whose
// `history_size` is 0: that 0 is not the user's, and the dictation leaves
// the history as it is (both entries, and the copy set aside earlier), with
// one line on the error stream that says why. The file itself stays as the
// user left it. A 0 chosen in a valid file still deletes the history.
TEST_F(DicteeReelle, UnFichierDeReglagesAbimeNeVideJamaisLHistorique) {
    const fs::path reglages = racine / "itinerant" / IDENTIFIANT_APPLICATION / "reglages.json";
    const fs::path historique = racine / "local" / IDENTIFIANT_APPLICATION / "historique.json";
    const fs::path mis_de_cote = fs::path(historique).concat(".invalide");
    const auto taille_historique = [&](std::uint32_t taille) {
        fs::remove_all(reglages);
        ASSERT_TRUE(enregistrer_reglages(test::defauts_avec([&](Reglages& r) { r.history_size = taille; }),
                                         contexte_programme(env)));
    };
    test::FenetreCible cible("Cible");
    ASSERT_TRUE(cible.prete());
    taille_historique(20);
    const std::string valide = test::lire_texte(reglages);
    lancer();
    activer(cible.fenetre());
    for (int i = 0; i < 2; ++i) {
        dicter();
        laisser_transcrire();
    }
    ASSERT_EQ(charger_historique(contexte_programme(env)).size(), 2u);
    const std::string entrees = test::lire_texte(historique);
    const std::string ancien = R"([{"at": 1, "text": "gardé de côté")";
    test::ecrire_texte(mis_de_cote, ancien);

    struct Cas {
        const char* nom;
        std::function<void()> abimer;
        std::string ligne;  // on the error stream
        std::string suite;  // held by the rest of that line: the decoder's position
    };
    const std::string non_decode = "historique : laissé tel quel, reglages.json n'a pas pu être décodé : ";
    const Cas cas[] = {
        {"virgule finale", [&] { test::ecrire_texte(reglages, valide.substr(0, valide.size() - 2) + ",\n}"); },
         non_decode, " at line 31 column 1"},
        {"coupé", [&] { test::ecrire_texte(reglages, valide.substr(0, valide.size() / 2)); }, non_decode, " at line "},
        {"un dossier à sa place", [&] { fs::create_directories(reglages / "dedans"); },
         "historique : laissé tel quel, reglages.json n'a pas pu être lu : Is a directory (os error 21)", ""},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        fs::remove_all(reglages);
        c.abimer();
        // What stands at the settings' name: its kind, and a file's text.
        const auto la = [&] {
            return std::pair(fs::symlink_status(reglages).type(),
                             fs::is_regular_file(reglages) ? test::lire_texte(reglages) : "");
        };
        const auto avant = la();
        dicter();
        laisser_transcrire();
        EXPECT_EQ(test::lire_texte(historique), entrees);
        EXPECT_EQ(test::lire_texte(mis_de_cote), ancien);
        const auto ligne = ivorel->attendre_ligne(c.ligne);
        ASSERT_TRUE(ligne) << "pas de ligne « " << c.ligne << " »";
        EXPECT_NE(ligne->find(c.suite), std::string::npos) << *ligne;
        EXPECT_EQ(la(), avant);
    }

    taille_historique(0);
    dicter();
    laisser_transcrire();
    EXPECT_FALSE(fs::exists(historique));
    EXPECT_FALSE(fs::exists(mis_de_cote));
}

// A settings file broken while the program was not running: at the start
// the page reads it and sets it aside, so that no reglages.json is left. That
// is no first run: the defaults' `history_size` 0 is still not the user's,
// and the dictation leaves the history as it is.
TEST_F(DicteeReelle, DesReglagesMisDeCoteAuDemarrageNeVidentPasLHistorique) {
    const fs::path reglages = racine / "itinerant" / IDENTIFIANT_APPLICATION / "reglages.json";
    const fs::path mis_de_cote = fs::path(reglages).concat(".invalide");
    const fs::path historique = racine / "local" / IDENTIFIANT_APPLICATION / "historique.json";
    ASSERT_TRUE(enregistrer_reglages(test::defauts_avec([](Reglages& r) { r.history_size = 20; }),
                                     contexte_programme(env)));
    for (const char* texte : {"premier", "second"}) ASSERT_TRUE(ajouter_historique(texte, 20, contexte_programme(env)));
    const std::string entrees = test::lire_texte(historique);
    const std::string abime = R"({"history_size": 20,})";
    test::ecrire_texte(reglages, abime);
    test::FenetreCible cible("Cible");
    ASSERT_TRUE(cible.prete());

    lancer({});
    ASSERT_TRUE(ivorel->attendre_ligne("Settings file is invalid ("));
    ASSERT_TRUE(test::attendre_que([&] { return fs::exists(mis_de_cote) && !fs::exists(reglages); }));
    activer(cible.fenetre());
    dicter();
    laisser_transcrire();
    EXPECT_EQ(test::lire_texte(historique), entrees);
    EXPECT_EQ(test::lire_texte(mis_de_cote), abime);
    EXPECT_TRUE(ivorel->attendre_ligne(
        "historique : laissé tel quel, reglages.json n'a pas pu être décodé : mis de côté sous reglages.json.invalide"));
}

// "Dicter" in the tray menu: the text goes back to the window that was in
// front before the menu, even with another in front at the stop. When that
// window is gone, the text waits on the clipboard and the user is told.
TEST_F(DicteeReelle, LeMenuRendLeTexteALaFenetreDAvantLeMenu) {
    test::FenetreCible cible("Cible");
    test::FenetreCible autre("Autre");
    ASSERT_TRUE(cible.prete() && autre.prete());
    lancer();
    activer(cible.fenetre());
    choisir("Dicter");
    attendre_infobulle("Ivorel : enregistrement");
    activer(autre.fenetre());
    parler(son);
    choisir("Arrêter la dictée");
    laisser_transcrire();
    EXPECT_EQ(cible.attendre_texte(TAPE), TAPE);
    EXPECT_EQ(autre.texte(), "");

    choisir("Dicter");
    attendre_infobulle("Ivorel : enregistrement");
    cible.terminer();
    parler(son);
    choisir("Arrêter la dictée");
    laisser_transcrire();
    const std::string phrase =
        "La fenêtre n'a pas pu revenir au premier plan. Le texte est dans le presse-papiers, collez-le avec Ctrl+V.";
    EXPECT_TRUE(ivorel->attendre_ligne("dictée : " + phrase));
    EXPECT_EQ(test::sortie_commande("xclip -o -selection clipboard"), TAPE);
    EXPECT_EQ(autre.texte(), "");
    EXPECT_TRUE(test::attendre_que(
        [&] { return test::lire_texte(std::getenv("IVOREL_JOURNAL_NOTIFICATIONS")).find(phrase) != std::string::npos; }))
        << "pas de notification";
}

// The window "main": closing hides it, a click on the icon shows it again,
// "Quitter" ends the program with 0. Started at login, the icon is there and
// the window hidden.
TEST_F(DicteeReelle, FermerCliquerQuitterEtDemarrageDiscret) {
    auto etat_fenetre = [] {
        const std::string id = test::sortie_commande("xdotool search --name '^Ivorel$' 2>/dev/null | tail -1");
        if (id.empty()) return std::string("absente");
        const std::string info = test::sortie_commande("xwininfo -id " + id);
        return std::string(info.find("IsViewable") != std::string::npos ? "visible" : "cachée");
    };
    lancer({});
    ASSERT_TRUE(test::attendre_que([&] { return etat_fenetre() == "visible"; }));
    std::string id = test::sortie_commande("xdotool search --name '^Ivorel$' | tail -1");
    if (!id.empty() && id.back() == '\n') id.pop_back();
    ASSERT_TRUE(test::activer_fenetre(id));
    ASSERT_EQ(test::commande("xdotool key alt+F4"), 0);
    EXPECT_TRUE(test::attendre_que([&] { return etat_fenetre() == "cachée"; }));
    EXPECT_FALSE(ivorel->attendre_fin(500ms).has_value());
    hote->ecrire_ligne("activer");
    ASSERT_EQ(hote->attendre_ligne("FAIT"), "");
    EXPECT_TRUE(test::attendre_que([&] { return etat_fenetre() == "visible"; }));
    quitter();

    // Once the tray has answered a click that changes nothing, the start-up
    // step (which hides the window) is over.
    lancer({"--autostart"});
    hote->ecrire_ligne("secondaire");
    ASSERT_EQ(hote->attendre_ligne("FAIT"), "");
    EXPECT_TRUE(test::attendre_que([&] { return etat_fenetre() == "cachée"; })) << etat_fenetre();
    quitter();
}

// "Quitter" while a dictation is still being transcribed (and a second one
// recorded meanwhile): the program ends with 0 and leaves neither an engine
// running nor a recording on disk.
TEST_F(DicteeReelle, QuitterPendantUneTranscription) {
    moteur({{"stdout", "jamais\n"}, {"bloque_transcription", true}});
    lancer();
    auto moteurs = [&] {
        int n = 0;
        const fs::path programme = fs::canonical(racine / "programme" / "moteur" / "whisper-cli.exe");
        for (const auto& p : fs::directory_iterator("/proc")) {
            std::error_code e;
            if (fs::read_symlink(p.path() / "exe", e) == programme) ++n;
        }
        return n;
    };
    dicter();
    attendre_infobulle("Ivorel : transcription en cours");
    ASSERT_TRUE(test::attendre_que([&] { return moteurs() == 1; }));
    // A second dictation while the first is transcribed.
    dicter();
    attendre_infobulle("Ivorel : transcription en cours");
    ASSERT_TRUE(test::attendre_que([&] { return moteurs() == 2; }));
    // Two folders of their own, a recording in each, for this user alone.
    const auto en_cours = restes();
    ASSERT_EQ(en_cours.size(), 4u);
    for (const auto& chemin : en_cours) {
        const auto droits = fs::symlink_status(chemin).permissions() & fs::perms::all;
        if (fs::is_directory(chemin)) EXPECT_EQ(droits, fs::perms::owner_all) << chemin;
        else EXPECT_EQ(droits, fs::perms::owner_read | fs::perms::owner_write) << chemin;
    }

    quitter();
    EXPECT_TRUE(test::attendre_que([&] { return moteurs() == 0; }));
    EXPECT_EQ(restes(), std::vector<std::string>{});
}

}  // namespace
}  // namespace ivorel
