// services-essai: son
// A dictation from the shortcut or the tray menu to the text typed, in the
// program's own start-up on the headless runtime: the failures with their
// reports on the real sound server (its pipe microphone) with the stand-in
// engine, then, with a scripted microphone, dictations that overlap, the
// window a tray-started dictation types into, the setup step and the
// handlers.
// ctest-etiquettes: fils
// verrou-ctest: son
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>

#include "application/audio_dictee.hpp"
#include "cadre/attente_unique.hpp"
#include "coeur/contexte_programme.hpp"
#include "application/dictee.hpp"
#include "coeur/historique.hpp"
#include "base/json.hpp"
#include "application/plateau_dictee.hpp"
#include "doubles/audio_factice.hpp"
#include "plateforme/linux/bureau/bureau.hpp"
#include "plateforme/processus.hpp"
#include "coeur/reglages.hpp"
#include "support/bureau_factice.hpp"
#include "support/dossier_temporaire.hpp"
#include "support/moniteur.hpp"
#include "support/moteur_factice.hpp"
#include "support/processus_test.hpp"
#include "support/reglages_test.hpp"
#include "support/verrou_tenu.hpp"

namespace ivorel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plateforme::FormatEchantillon;

const char* const PRET = "Ivorel : prêt";
const char* const ENREGISTREMENT = "Ivorel : enregistrement";
const char* const TRANSCRIPTION = "Ivorel : transcription en cours";

// One second of a 440 Hz tone at a third of full scale.
std::vector<float> parole(std::size_t n = 16000) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * i / 16000.0f);
    return x;
}

// The user's folders in a temporary folder (an environment of the test's
// own), the model `small` on disk and the stand-in engine as the variant in
// use.
class Dictee : public ::testing::Test {
public:
    void SetUp() override {
        env.definir("APPDATA", (racine / "itinerant").string());
        env.definir("LOCALAPPDATA", (racine / "local").string());
        env.definir("TMPDIR", temporaire().string());
        if (const char* path = std::getenv("PATH")) env.definir("PATH", path);
        fs::create_directories(temporaire());
        test::ecrire_texte(donnees() / "modeles" / "ggml-small.bin", "modèle");
        moteur({{"stdout", "bonjour à tous\n"}});
        reglages([](Reglages&) {});
    }

    fs::path donnees() const { return racine / "local" / IDENTIFIANT_APPLICATION; }
    fs::path temporaire() const { return racine / "tmp"; }
    fs::path journal() const { return racine / "journal"; }
    fs::path dossier_moteur() const { return donnees() / "moteurs" / "windows-x64-nvidia"; }

    // The stand-in engine with `controles` (its runs noted in `journal()`).
    void moteur(Json controles) {
        controles["journal"] = journal().string();
        test::installer_moteur_factice(dossier_moteur(), controles);
    }
    void reglages(const test::Modification& m) {
        auto r = enregistrer_reglages(test::defauts_avec([&](Reglages& r) {
            r.compute = "windows-x64-nvidia";
            m(r);
        }), contexte_programme(env));
        ASSERT_TRUE(r.ok()) << r.erreur();
    }
    // What is left in the temporary folder.
    std::vector<std::string> restes() const {
        std::vector<std::string> noms;
        for (const auto& e : fs::recursive_directory_iterator(temporaire())) noms.push_back(e.path().string());
        return noms;
    }
    std::vector<std::string> problemes(cadre::ApplicationSansEcran& app) const {
        std::vector<std::string> p;
        for (const auto& e : app.evenements())
            if (e.nom == "dictee-probleme") p.push_back(Json::parse(e.charge_json).get<std::string>());
        return p;
    }
    bool attendre_enregistrement(cadre::Application& app, std::uint64_t echantillons = 0) {
        return test::attendre_que([&] {
            std::uint64_t n = 0;
            bool ouvert = false;
            (void)acceder_en_cours(app).enregistrement.acceder([&](std::optional<Enregistrement>& e) {
                ouvert = e.has_value();
                if (e) n = e->capture.echantillons->longueur();
            });
            return ouvert && n >= echantillons;
        });
    }

    test::DossierTemporaire racine;
    plateforme::EnvironnementFixe env;
};

void ecrire_micro(const std::vector<float>& x) {
    std::vector<std::int16_t> pcm;
    for (float v : x) pcm.push_back(static_cast<std::int16_t>(std::lround(v * 32767.0f)));
    test::ecrire_micro(pcm);
}

// Each way a dictation fails: its report (the page's event, the notification
// that the default settings ask for), the tray back to ready, no recording
// left in the temporary folder. The microphone is the sound server's pipe
// source.
TEST_F(Dictee, ChaqueEchecEstSignaleEtLaisseLePlateauPret) {
    if (!test::environnement_bureau("PULSE_SERVER")) GTEST_SKIP() << "pas de serveur de son de test";
    struct Cas {
        const char* nom;
        std::function<void(Dictee&)> preparer;
        std::vector<float> son;
        std::vector<std::string> attendus;  // the problems reported
        bool enregistre;                    // a recording was opened
        std::function<void(Dictee&)> pendant = {};
    };
    const fs::path script_plante = racine / "plante.sh";
    test::ecrire_texte(script_plante, "#!/bin/sh\nkill -SEGV $$\n");
    fs::permissions(script_plante, fs::perms::owner_all);
    const std::vector<Cas> cas = {
        {"modèle absent", [](Dictee& d) { fs::remove(d.donnees() / "modeles" / "ggml-small.bin"); }, parole(),
         {"Le modèle « small » n'est pas téléchargé. Ouvrez les réglages pour l'installer."}, false},
        {"moteur absent", [](Dictee& d) { fs::remove_all(d.dossier_moteur()); }, parole(),
         {"Le programme de transcription n'est pas installé. Ouvrez les réglages pour l'installer."}, false},
        {"microphone inconnu", [](Dictee& d) { d.reglages([](Reglages& r) { r.microphone = "Micro absent"; }); },
         parole(), {"Le microphone « Micro absent » n'est pas disponible."}, false},
        {"trop court", [](Dictee& d) { d.reglages([](Reglages& r) { r.min_duration_ms = 3000; }); }, parole(), {},
         true},
        // The settings of the stop govern the gates.
        {"trop court d'après les réglages de l'arrêt", [](Dictee&) {}, parole(), {}, true,
         [](Dictee& d) { d.reglages([](Reglages& r) { r.min_duration_ms = 3000; }); }},
        {"silencieux", [](Dictee&) {}, std::vector<float>(16000, 0.0f), {MESSAGE_AUCUN_SON}, true},
        {"moteur en échec",
         [](Dictee& d) { d.moteur({{"stderr", "load failed\nerror: model not found\n"}, {"code", 1}}); }, parole(),
         {"Engine failed: error: model not found"}, true},
        {"moteur qui n'a pas lu l'audio",
         [](Dictee& d) { d.moteur({{"stderr", "read_audio_data: failed\nerror: failed to read audio file\nfin\n"}}); },
         parole(), {"Engine failed: error: failed to read audio file"}, true},
        {"moteur planté",
         [&](Dictee& d) { fs::copy_file(script_plante, d.dossier_moteur() / "whisper-cli.exe",
                                        fs::copy_options::overwrite_existing); },
         parole(), {"Engine failed: no details"}, true},
        {"moteur qui ne démarre pas",
         [](Dictee& d) { fs::permissions(d.dossier_moteur() / "whisper-cli.exe", fs::perms::owner_read); }, parole(),
         {"Engine could not be started: Permission denied (os error 13)"}, true},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        SetUp();
        c.preparer(*this);
        test::ProgrammeSansEcran programme(true, {&plateforme::hote_audio_systeme(), nullptr, nullptr}, env);
        auto& app = programme.app();
        testing::internal::CaptureStderr();
        programme.appuyer();
        if (c.enregistre) {
            ASSERT_TRUE(attendre_enregistrement(app));
            ecrire_micro(c.son);
            ASSERT_TRUE(attendre_enregistrement(app, c.son.size()));
            if (c.pendant) c.pendant(*this);
        }
        programme.relacher();
        programme.attendre();
        const std::string lignes = testing::internal::GetCapturedStderr();

        EXPECT_EQ(problemes(app), c.attendus);
        std::vector<std::string> notifiees;
        for (const auto& n : app.notifications()) {
            EXPECT_EQ(n.titre, "Ivorel");
            notifiees.push_back(n.corps);
        }
        EXPECT_EQ(notifiees, c.attendus);
        for (const auto& m : c.attendus) EXPECT_NE(lignes.find("dictée : " + m + "\n"), std::string::npos) << lignes;
        const auto infobulles = programme.infobulles();
        ASSERT_FALSE(infobulles.empty());
        EXPECT_EQ(infobulles.back(), PRET);
        EXPECT_EQ(std::count(infobulles.begin(), infobulles.end(), ENREGISTREMENT), c.enregistre ? 1 : 0);
        EXPECT_EQ(programme.menu()[0], "Dicter");
        EXPECT_EQ(restes(), std::vector<std::string>{});
    }
}

// A notification service whose notifications wait until the test lets them
// go, as a notification server slow to answer would have them wait; then it
// hands them to `suite`.
class NotificationsLentes final : public cadre::Plugin, public cadre::ServiceNotifications {
public:
    std::string nom() const override { return "notifications"; }
    // Given when the first notification comes.
    cadre::Attente<> entree() const { return entree_.attente(); }
    void liberer() const { liberation_.donner(); }
    Resultat<void> notifier(const std::string& titre, const std::string& corps) override {
        entree_.donner();
        (void)liberation_.attente().attendre_pendant(60s);  // never for ever: a failed test still ends
        return suite->notifier(titre, corps);
    }
    cadre::ServiceNotifications* suite = nullptr;

private:
    cadre::Promesse<> entree_, liberation_;
};

// A start whose microphone cannot be opened reports it holding no lock of the
// dictation: a release that comes meanwhile returns without waiting for the
// report.
TEST_F(Dictee, UnSignalementLentNeRetientPasLeRelachement) {
    plateforme::HoteAudioFactice sans_micro;
    cadre::Montage m;
    m.plateforme.audio = &sans_micro;
    auto lentes = std::make_unique<NotificationsLentes>();
    NotificationsLentes& notifications = *lentes;
    m.plugins.push_back(std::move(lentes));
    cadre::ApplicationSansEcran app(std::move(m), ContexteApplication{});
    notifications.suite = &app.service<cadre::NotificationsSansEcran>();
    app.gerer(std::make_shared<ContexteProgramme>(contexte_programme(env)));
    app.gerer(std::make_shared<EnCours>(std::vector<SuiviDictee>{}));
    auto debut = std::async(std::launch::async, [&] { demarrer_dictee(app, std::nullopt); });
    ASSERT_EQ(notifications.entree().attendre_pendant(30s), cadre::IssueAttente::Donnee);
    auto relachement = std::async(std::launch::async, [&] { arreter_dictee(app); });
    const bool revenu = relachement.wait_for(20s) == std::future_status::ready;
    notifications.liberer();
    debut.get();
    EXPECT_TRUE(revenu) << "le relâchement attend la notification du démarrage";
    ASSERT_EQ(app.notifications().size(), 1u);
}

// A scripted microphone (one input device, the default) and a speaker.
class DicteeScriptee : public Dictee {
protected:
    void SetUp() override {
        Dictee::SetUp();
        plateforme::DescriptionPeripherique micro;
        micro.nom = "Micro";
        micro.plages = {{1, 8000, 48000, FormatEchantillon::F32}};
        audio.entrees_decrites = {micro};
        audio.indice_entree_defaut = 0;
        plateforme::DescriptionPeripherique sortie;
        sortie.nom = "Haut-parleur";
        sortie.configuration_defaut = {2, 48000, FormatEchantillon::F32};
        audio.sortie_decrite = sortie;
    }
    cadre::ServicesPlateforme services() { return {&audio, &saisie, &fenetres}; }
    void parler(test::ProgrammeSansEcran& p, std::size_t n = 16000) {
        ASSERT_TRUE(attendre_enregistrement(p.app()));
        const auto x = parole(n);
        ASSERT_TRUE(audio.envoyer(std::span<const float>(x)));
    }
    // One dictation from the shortcut to its end, and the lines it wrote on
    // the error stream.
    std::string dicter_en_lisant_les_erreurs(test::ProgrammeSansEcran& p) {
        testing::internal::CaptureStderr();
        p.appuyer();
        parler(p);
        p.relacher();
        p.attendre();
        return testing::internal::GetCapturedStderr();
    }

    plateforme::HoteAudioFactice audio;
    test::SaisieFactice saisie;
    test::FenetresFactices fenetres;
};

// A second dictation records while the first is still being transcribed:
// the tray never shows ready before both are done, each has its own
// recording file, and the history keeps both entries.
TEST_F(DicteeScriptee, DeuxDicteesQuiSeChevauchent) {
    reglages([](Reglages& r) { r.history_size = 10; });
    moteur({{"stdout", "un texte\n"}, {"attente_ms", 800}});
    test::ProgrammeSansEcran p(true, services(), env);
    p.appuyer();
    parler(p);
    p.relacher();
    ASSERT_TRUE(p.raccourcis().attendre_livraisons());
    p.appuyer();
    parler(p);
    // The first end finishes during the second recording (its work, tray
    // update included, is over once joined).
    p.app().attendre_travaux();
    EXPECT_EQ(charger_historique(contexte_programme(env)).size(), 1u);
    EXPECT_EQ(p.infobulles().back(), ENREGISTREMENT);
    p.relacher();
    p.attendre();

    const auto infobulles = p.infobulles();
    EXPECT_EQ(std::find(infobulles.begin(), infobulles.end(), PRET) - infobulles.begin(), 0);
    EXPECT_EQ(std::find(infobulles.begin() + 1, infobulles.end(), PRET), infobulles.end() - 1);
    EXPECT_EQ(saisie.texte(), "Un texteUn texte");
    EXPECT_EQ(charger_historique(contexte_programme(env)).size(), 2u);
    const auto runs = test::lire_journal(journal());
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_NE(runs[0]["arguments"][3], runs[1]["arguments"][3]);
    EXPECT_EQ(restes(), std::vector<std::string>{});
}

// Two ends of dictation that append at the same moment both keep their
// entry.
TEST(Historique, DeuxAjoutsSimultanesGardentLeursEntrees) {
    test::DossierTemporaire d;
    plateforme::EnvironnementFixe env{{{"LOCALAPPDATA", d.chemin().string()}}};
    std::vector<std::thread> fils;
    for (int i = 0; i < 8; ++i)
        fils.emplace_back([&, i] { EXPECT_TRUE(ajouter_historique("texte " + std::to_string(i), 100, contexte_programme(env))); });
    for (auto& f : fils) f.join();
    EXPECT_EQ(charger_historique(contexte_programme(env)).size(), 8u);
}

// From the tray menu: the text goes back to the window that was in front
// before the menu, even when another came in front meanwhile.
TEST_F(DicteeScriptee, DepuisLeMenuLeTexteRevientALaFenetreDeDevant) {
    fenetres.definir({{11, plateforme::id_processus()}, {12, 4242}, {13, 4343}});
    test::ProgrammeSansEcran p(true, services(), env);
    p.plateau().choisir("principale", "dicter");
    parler(p);
    EXPECT_EQ(p.menu()[0], "Arrêter la dictée");
    // The shortcut's press during a recording starts nothing; its release
    // stops it.
    p.appuyer();
    p.relacher();
    p.attendre();
    EXPECT_EQ(p.menu()[0], "Dicter");
    EXPECT_EQ(audio.flux_construits().size(), 3u);  // start beep, microphone, end beep
    EXPECT_EQ(fenetres.ramenees(), std::vector<plateforme::Fenetre>{12});
    EXPECT_EQ(saisie.texte(), "Bonjour à tous");

    // Started from the menu, stopped from the menu, while another window is
    // in front: back to the first.
    p.plateau().choisir("principale", "dicter");
    parler(p);
    fenetres.definir({{13, 4343}, {12, 4242}});
    p.plateau().choisir("principale", "dicter");
    p.attendre();
    EXPECT_EQ(fenetres.ramenees(), (std::vector<plateforme::Fenetre>{12, 12}));
}

// The window closed meanwhile: the text is on the clipboard and the user is
// told to paste it; without the clipboard either, the dictation fails.
TEST_F(DicteeScriptee, FenetreDisparueLeTexteVaAuPressePapiers) {
    reglages([](Reglages& r) {
        r.leading_space = true;
        r.auto_enter = true;
    });
    fenetres.definir({{12, 4242}});
    test::ProgrammeSansEcran p(true, services(), env);
    p.plateau().choisir("principale", "dicter");
    parler(p);
    fenetres.fermer(12);
    p.plateau().choisir("principale", "dicter");
    p.attendre();
    EXPECT_EQ(saisie.texte(), "");
    EXPECT_EQ(p.app().presse_papiers(), std::vector<std::string>{" Bonjour à tous\n"});
    EXPECT_EQ(problemes(p.app()), std::vector<std::string>{MESSAGE_FENETRE_PERDUE});

    fenetres.definir({{12, 4242}});
    p.app().faire_echouer_presse_papiers("presse-papiers occupé");
    p.plateau().choisir("principale", "dicter");
    parler(p);
    fenetres.fermer(12);
    p.plateau().choisir("principale", "dicter");
    p.attendre();
    EXPECT_EQ(problemes(p.app()).back(),
              "La fenêtre n'a pas pu revenir au premier plan, et le texte n'a pas pu être copié non plus : "
              "presse-papiers occupé");
    EXPECT_EQ(p.infobulles().back(), PRET);
}

// What the end of a dictation makes of the engine's text: the history gets
// it raw, the clipboard the processed text, the window the text to type; a
// refused typing is reported.
TEST_F(DicteeScriptee, TexteHistoriquePressePapiersEtSaisie) {
    reglages([](Reglages& r) {
        r.history_size = 3;
        r.copy_to_clipboard = true;
        r.leading_space = true;
        r.auto_enter = true;
        r.substitutions = {{"euh ", "", false}};
        r.vocabulary = {"Loire"};
    });
    moteur({{"stdout", "  euh la loire ?\n\n"}});
    test::ProgrammeSansEcran p(true, services(), env);
    p.appuyer();
    parler(p);
    p.relacher();
    p.attendre();
    EXPECT_EQ(saisie.texte(), " La loire\u00a0?\n");
    EXPECT_EQ(p.app().presse_papiers(), std::vector<std::string>{"La loire\u00a0?"});
    ASSERT_EQ(charger_historique(contexte_programme(env)).size(), 1u);
    EXPECT_EQ(charger_historique(contexte_programme(env))[0].text, "euh la loire ?");
    auto runs = test::lire_journal(journal());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["arguments"].back(), "--carry-initial-prompt");

    // An engine that hears nothing: success, nothing typed or kept.
    moteur({{"stdout", " \n \n"}});
    p.appuyer();
    parler(p);
    p.relacher();
    p.attendre();
    EXPECT_EQ(charger_historique(contexte_programme(env)).size(), 1u);
    EXPECT_EQ(saisie.texte(), " La loire\u00a0?\n");

    moteur({{"stdout", "encore\n"}});
    saisie.refuser(true);
    p.appuyer();
    parler(p);
    p.relacher();
    p.attendre();
    // The typing service's own reason is the one reported.
    EXPECT_EQ(problemes(p.app()), std::vector<std::string>{"saisie refusée"});
}

// The setup step: the menu, the icon, the shortcut from the settings; a
// start at login hides the window.
TEST_F(DicteeScriptee, PreparationMenuIconeEtRaccourci) {
    testing::internal::CaptureStderr();
    {
        test::ProgrammeSansEcran p(true, services(), env);
        EXPECT_EQ(p.menu(), (std::vector<std::string>{"Dicter", "Ouvrir Ivorel", "-", "Quitter"}));
        EXPECT_EQ(p.plateau().menu_au_clic_gauche("principale"), false);
        EXPECT_EQ(p.infobulles(), std::vector<std::string>{PRET});
        EXPECT_EQ(p.raccourcis().enregistres(),
                  std::vector<cadre::Raccourci>{cadre::analyser_raccourci("Control+Alt+Space").valeur()});
        EXPECT_EQ(p.app().demandes_fenetre(), std::vector<std::string>{});
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "raccourci : « Ctrl+Alt+Space » enregistré sous « CommandOrControl+Alt+Space »\n");

    reglages([](Reglages& r) { r.hotkey = "Ctrl+Alt+Espace"; });
    testing::internal::CaptureStderr();
    test::ProgrammeSansEcran discret(false, services(), env);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "raccourci global : Le raccourci « Ctrl+Alt+Espace » n'est pas valide.\n");
    EXPECT_TRUE(discret.raccourcis().enregistres().empty());
    EXPECT_EQ(discret.app().demandes_fenetre(), std::vector<std::string>{"cacher main"});
    // The menu still dictates.
    discret.plateau().choisir("principale", "dicter");
    parler(discret);
    discret.plateau().choisir("principale", "dicter");
    discret.attendre();
    EXPECT_EQ(saisie.texte(), "Bonjour à tous");
}

// The window and tray handlers.
TEST_F(DicteeScriptee, FermerCliquerOuvrirQuitter) {
    test::ProgrammeSansEcran p(true, services(), env);
    auto& app = p.app();
    auto fermeture = app.signaler_fenetre("main", cadre::TypeEvenementFenetre::DemandeFermeture);
    EXPECT_TRUE(fermeture.fermeture_annulee);
    EXPECT_FALSE(app.signaler_fenetre("main", cadre::TypeEvenementFenetre::Focus).fermeture_annulee);
    using cadre::BoutonSouris;
    using cadre::EtatBouton;
    using cadre::TypeEvenementIcone;
    for (const cadre::EvenementIcone& e : std::vector<cadre::EvenementIcone>{
             {TypeEvenementIcone::Clic, "principale", BoutonSouris::Gauche, EtatBouton::Enfonce},
             {TypeEvenementIcone::Clic, "principale", BoutonSouris::Droit, EtatBouton::Relache},
             {TypeEvenementIcone::DoubleClic, "principale", BoutonSouris::Gauche, EtatBouton::Relache},
             {TypeEvenementIcone::Entree, "principale", BoutonSouris::Gauche, EtatBouton::Relache},
             {TypeEvenementIcone::Clic, "principale", BoutonSouris::Gauche, EtatBouton::Relache},
         })
        p.plateau().signaler(e);
    p.plateau().choisir("principale", "Ouvrir");  // ids are compared exactly
    p.plateau().choisir("principale", "ouvrir");
    EXPECT_EQ(app.demandes_fenetre(),
              (std::vector<std::string>{"cacher main", "restaurer main", "montrer main", "focaliser main",
                                        "restaurer main", "montrer main", "focaliser main"}));
    EXPECT_EQ(app.code_sortie(), std::nullopt);
    p.plateau().choisir("principale", "quitter");
    EXPECT_EQ(app.code_sortie(), 0);
}

// A press of the shortcut during a recording started from the menu, while
// the model file has been deleted: the problem is reported, the recording
// goes on (no second beep, no second microphone), and the release stops it
// normally.
TEST_F(DicteeScriptee, UnAppuiSansModelePendantLEnregistrementEstSignale) {
    test::ProgrammeSansEcran p(true, services(), env);
    p.plateau().choisir("principale", "dicter");
    parler(p);
    const fs::path modele = donnees() / "modeles" / "ggml-small.bin";
    fs::remove(modele);
    p.appuyer();
    ASSERT_TRUE(test::attendre_que([&] { return !problemes(p.app()).empty(); }));
    EXPECT_EQ(problemes(p.app()),
              std::vector<std::string>{"Le modèle « small » n'est pas téléchargé. Ouvrez les réglages pour l'installer."});
    // Still recording: what is said next is kept.
    const auto suite = parole();
    ASSERT_TRUE(audio.envoyer(std::span<const float>(suite)));
    ASSERT_TRUE(attendre_enregistrement(p.app(), 2 * 16000));
    EXPECT_EQ(p.menu()[0], "Arrêter la dictée");
    EXPECT_EQ(p.infobulles().back(), ENREGISTREMENT);

    test::ecrire_texte(modele, "modèle");
    p.relacher();
    p.attendre();
    EXPECT_EQ(saisie.texte(), "Bonjour à tous");
    EXPECT_EQ(problemes(p.app()).size(), 1u);
    EXPECT_EQ(p.menu()[0], "Dicter");
    std::vector<bool> sorties;
    for (const auto& f : audio.flux_construits()) sorties.push_back(f.sortie);
    EXPECT_EQ(sorties, (std::vector<bool>{true, false, true}));  // start beep, microphone, end beep
    EXPECT_EQ(test::lire_journal(journal()).size(), 1u);
}

// Each gate that drops a recording still lets the end beep play when the
// settings ask for it; the tray goes back to ready without transcribing, and
// only the "no sound" gate reports a problem.
TEST_F(DicteeScriptee, UneDicteeEcarteeParUnePorteAEncoreSonBipDeFin) {
    struct Cas {
        const char* nom;
        test::Modification reglages;
        std::vector<float> son;
        std::vector<std::string> problemes;
        std::size_t bips;
    };
    const std::vector<Cas> cas = {
        {"trop court", [](Reglages& r) { r.min_duration_ms = 3000; }, parole(), {}, 2},
        {"trop faible", [](Reglages& r) { r.silence_threshold = 0.5f; }, parole(), {}, 2},
        {"aucun son", [](Reglages&) {}, std::vector<float>(16000, 0.0f), {MESSAGE_AUCUN_SON}, 2},
        {"trop court, sans bip de fin",
         [](Reglages& r) {
             r.min_duration_ms = 3000;
             r.end_beep = false;
         },
         parole(), {}, 1},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        SetUp();
        reglages(c.reglages);
        // The fixture's devices on a host of this case's own, which counts
        // only this case's streams.
        plateforme::HoteAudioFactice hote;
        hote.entrees_decrites = audio.entrees_decrites;
        hote.indice_entree_defaut = audio.indice_entree_defaut;
        hote.sortie_decrite = audio.sortie_decrite;
        test::ProgrammeSansEcran p(true, {&hote, &saisie, &fenetres}, env);
        p.appuyer();
        ASSERT_TRUE(attendre_enregistrement(p.app()));
        ASSERT_TRUE(hote.envoyer(std::span<const float>(c.son)));
        ASSERT_TRUE(attendre_enregistrement(p.app(), c.son.size()));
        const std::size_t avant = hote.flux_construits().size();
        p.relacher();
        p.attendre();
        const auto flux = hote.flux_construits();
        ASSERT_GE(flux.size(), avant);
        std::size_t bips = 0;
        for (const auto& f : flux) bips += f.sortie ? 1 : 0;
        EXPECT_EQ(bips, c.bips);
        EXPECT_EQ(flux.size() - avant, c.bips - 1);  // the end beep, after the recording stopped
        EXPECT_EQ(problemes(p.app()), c.problemes);
        EXPECT_EQ(p.infobulles(), (std::vector<std::string>{PRET, ENREGISTREMENT, PRET}));
        EXPECT_TRUE(test::lire_journal(journal()).empty());
    }
}

// A beep that cannot play writes its line, "bip de début : {}" or "bip de
// fin : {}", and the dictation goes on to the text typed, with no problem
// reported.
TEST_F(DicteeScriptee, UnBipQuiEchoueEcritSaLigneEtLaDicteeContinue) {
    struct Cas {
        const char* nom;
        std::function<void(std::optional<plateforme::DescriptionPeripherique>&)> sortie;
        const char* message;
    };
    const std::vector<Cas> cas = {
        {"aucune sortie", [](auto& s) { s.reset(); }, "Aucune sortie audio."},
        {"configuration illisible", [](auto& s) { s->erreur_configuration = "E1"; }, "Sortie audio illisible : E1"},
        {"sortie inutilisable", [](auto& s) { s->erreur_construction = "E2"; }, "Sortie audio inutilisable : E2"},
        {"bip impossible à jouer", [](auto& s) { s->erreur_demarrage = "E3"; }, "Bip impossible à jouer : E3"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        SetUp();
        c.sortie(audio.sortie_decrite);
        saisie.refuser(false);
        test::ProgrammeSansEcran p(true, services(), env);
        const std::string lignes = dicter_en_lisant_les_erreurs(p);
        const std::string debut = fmt::format("raccourci : appui\nbip de début : {}\n", c.message);
        const std::string fin = fmt::format("raccourci : relâchement\nbip de fin : {}\n", c.message);
        EXPECT_NE(lignes.find(debut), std::string::npos) << lignes;
        EXPECT_NE(lignes.find(fin), std::string::npos) << lignes;
        EXPECT_LT(lignes.find(debut), lignes.find(fin)) << lignes;
        EXPECT_TRUE(problemes(p.app()).empty());
        EXPECT_EQ(p.infobulles().back(), PRET);
    }
    EXPECT_EQ(saisie.texte(), "Bonjour à tousBonjour à tousBonjour à tousBonjour à tous");
}

// Another process holds the history lock for longer than the bound, or is
// stopped while it holds it: the end of a dictation gives the entry up at
// the bound with its one line, and types the text all the same.
TEST_F(DicteeScriptee, UnHistoriqueTenuAilleursNeRetientPasLeTexte) {
    reglages([](Reglages& r) { r.history_size = 10; });
    test::ProgrammeSansEcran p(true, services(), env);
    for (test::Tenue tenue : {test::Tenue::active, test::Tenue::arretee}) {
        SCOPED_TRACE(tenue == test::Tenue::active ? "tenu" : "arrêté");
        test::VerrouTenu verrou(donnees() / "historique.json.verrou", tenue);
        ASSERT_TRUE(verrou.tenu());
        const std::string lignes = dicter_en_lisant_les_erreurs(p);
        EXPECT_NE(lignes.find("historique : Un autre processus Ivorel est en train d'écrire historique.json.\n"),
                  std::string::npos)
            << lignes;
        EXPECT_TRUE(problemes(p.app()).empty());
    }
    EXPECT_EQ(saisie.texte(), "Bonjour à tousBonjour à tous");
    EXPECT_TRUE(charger_historique(contexte_programme(env)).empty());
}

// The end of a dictation that fails puts the tray back to ready before the
// problem is reported: the page's event and the notification come after it.
TEST_F(DicteeScriptee, LePlateauEstPretAvantLeSignalement) {
    struct Cas {
        const char* nom;
        Json moteur;  // the stand-in engine's controls
        bool saisie_refusee;
        std::string message;
    };
    const std::vector<Cas> cas = {
        {"moteur en échec", {{"stderr", "error: bad model\n"}, {"code", 1}}, false, "Engine failed: error: bad model"},
        {"saisie refusée", {{"stdout", "bonjour\n"}}, true, "saisie refusée"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        SetUp();
        moteur(c.moteur);
        saisie.refuser(c.saisie_refusee);
        test::ProgrammeSansEcran p(true, services(), env);
        p.appuyer();
        parler(p);
        p.relacher();
        p.attendre();
        std::optional<std::uint64_t> signale;
        for (const auto& e : p.app().evenements())
            if (e.nom == "dictee-probleme") signale = e.rang;
        ASSERT_TRUE(signale.has_value());
        ASSERT_EQ(p.app().notifications().size(), 1u);
        EXPECT_EQ(p.app().notifications()[0].corps, c.message);
        EXPECT_GT(p.app().notifications()[0].rang, *signale);
        // The last tooltip set before the report.
        auto icone = std::dynamic_pointer_cast<cadre::IconeSansEcran>(p.app().icone_plateau("principale"));
        ASSERT_NE(icone, nullptr);
        const auto infobulles = icone->infobulles();
        const auto rangs = icone->rangs_infobulles();
        std::optional<std::string> avant;
        for (std::size_t i = 0; i < infobulles.size(); ++i)
            if (rangs[i] < *signale) avant = infobulles[i];
        EXPECT_EQ(avant, PRET);
        EXPECT_EQ(infobulles, (std::vector<std::string>{PRET, ENREGISTREMENT, TRANSCRIPTION, PRET}));
        saisie.refuser(false);
    }
}

TEST(ImageWav, EnTeteEtConversion) {
    const std::string vide(image_wav({}).octets());
    ASSERT_EQ(vide.size(), 44u);
    EXPECT_EQ(vide.substr(0, 4), "RIFF");
    EXPECT_EQ(static_cast<unsigned char>(vide[4]), 36u);
    EXPECT_EQ(vide.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(vide.substr(36, 4), "data");
    const std::vector<float> x = {1.0f, -1.0f, 0.5f, 2.0f, std::nanf(""), -0.00001f};
    const std::string w(image_wav(x).octets());
    ASSERT_EQ(w.size(), 44u + 2 * x.size());
    std::vector<std::int16_t> pcm(x.size());
    std::memcpy(pcm.data(), w.data() + 44, 2 * x.size());
    EXPECT_EQ(pcm, (std::vector<std::int16_t>{32767, -32767, 16383, 32767, 0, 0}));
}

TEST(ImageWav, ChaqueLongueur) {
    // Around the lengths where the image outgrows the samples' own bytes (22)
    // and the blocks of the conversion (16).
    for (std::size_t n : {1u, 15u, 16u, 17u, 21u, 22u, 23u, 33u, 1000u}) {
        SCOPED_TRACE(n);
        std::vector<float> x(n);
        for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(i % 7) / 3.0f - 1.0f;
        std::string attendu;
        for (std::size_t i = 0; i < n; ++i) {
            const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(x[i] * 32767.0f));
            attendu.push_back(static_cast<char>(v & 0xFF));
            attendu.push_back(static_cast<char>(v >> 8));
        }
        const std::string w(image_wav(x).octets());
        ASSERT_EQ(w.size(), 44u + 2 * n);
        EXPECT_EQ(w.substr(0, 4), "RIFF");
        EXPECT_EQ(w.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(w.substr(36, 4), "data");
        std::uint32_t donnees = 0;
        std::memcpy(&donnees, w.data() + 40, 4);
        EXPECT_EQ(donnees, 2 * n);
        EXPECT_EQ(w.substr(44), attendu);
    }
}

}  // namespace
}  // namespace ivorel
