// services-essai: dossiers
// ctest-etiquettes: fils
// ctest-travailleurs: 2
// The page's commands through the headless runtime's page-call entry, as
// the page reaches them: each command's reply to good arguments, the argument
// errors (which change nothing on disk), names that are not commands, the
// settings-file commands over a table of files, start at login read back from
// its entry, the answer of an asynchronous call that the runtime drops, and
// stops for identifiers that no download can have, kept nowhere.
#include <glib.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <pwd.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <thread>

#include "doubles/application_sans_ecran.hpp"
#include "cadre/plugins.hpp"
#include "doubles/raccourci_sans_ecran.hpp"
#include "application/commandes.hpp"
#include "coeur/contexte_programme.hpp"
#include "coeur/historique.hpp"
#include "application/installation_moteur.hpp"
#include "doubles/audio_factice.hpp"
#include "plateforme/fichiers.hpp"
#include "coeur/reglages.hpp"
#include "support/commandes_essai.hpp"
#include "support/dossier_temporaire.hpp"
#include "support/processus_test.hpp"
#include "support/reglages_test.hpp"
#include "support/verrou_tenu.hpp"
#include "application/telechargement.hpp"
#include "base/version.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator replaces glibc's; its count comes from their
// runtime (g++ ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace ivorel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::DossierTemporaire;
using test::ecrire_texte;
using test::lire_texte;

const std::string DEFAUTS = test::REPONSE_DEFAUTS;

// The defaults with one member's text replaced.
std::string defauts_avec(const std::string& avant, const std::string& apres) {
    std::string s = DEFAUTS;
    auto p = s.find(avant);
    EXPECT_NE(p, std::string::npos) << avant;
    if (p != std::string::npos) s.replace(p, avant.size(), apres);
    return s;
}

std::string modeles(bool small_actif, std::uint64_t octets_small = 0, bool reprise_small = false) {
    return fmt::format(
        R"([{{"identifiant":"small","nom":"Small","description":"Le plus rapide, et le plus léger à télécharger. )"
        R"(Suffisant pour dicter des phrases courtes.","taille_attendue":487601967,"octets_locaux":{},"complet":false,)"
        R"("verifie":false,"reprise_possible":{},"actif":{}}},)"
        R"({{"identifiant":"medium","nom":"Medium","description":"Le bon compromis entre précision et rapidité pour )"
        R"(un usage quotidien.","taille_attendue":1533763059,"octets_locaux":0,"complet":false,"verifie":false,)"
        R"("reprise_possible":false,"actif":{}}},)"
        R"({{"identifiant":"large-v3","nom":"Large v3","description":"Le plus précis, mais lourd à télécharger et )"
        R"(plus lent à la transcription.","taille_attendue":3095033483,"octets_locaux":0,"complet":false,)"
        R"("verifie":false,"reprise_possible":false,"actif":false}}])",
        octets_small, reprise_small, small_actif, !small_actif);
}

// A runtime whose tasks wait until the test runs them, and which can drop
// the blocking work handed to it, as a runtime shutting down does.
class ApplicationRetenue : public cadre::ApplicationSansEcran {
public:
    using ApplicationSansEcran::ApplicationSansEcran;
    bool retenir_taches = false;
    bool abandonner_travaux = false;
    std::deque<std::function<void()>> taches;

    void lancer_tache(std::function<void()> tache) override {
        if (retenir_taches) taches.push_back(std::move(tache));
        else ApplicationSansEcran::lancer_tache(std::move(tache));
    }
    void lancer_travail(std::function<void()> travail) override {
        if (!abandonner_travaux) ApplicationSansEcran::lancer_travail(std::move(travail));
    }
};

// A computer in a folder: the program at app/ivorel, the roaming, local and
// configuration folders, a Windows folder without any library, two
// microphones of the stand-in sound host.
class Commandes : public testing::Test {
protected:
    void SetUp() override {
        env_.definir("APPDATA", (dossier_ / "itinerant").string());
        env_.definir("LOCALAPPDATA", (dossier_ / "local").string());
        env_.definir("XDG_CONFIG_HOME", (dossier_ / "config").string());
        env_.definir("SystemRoot", (dossier_ / "windows").string());
        env_.definir("PATH", "/usr/bin:/bin");
        plateforme::DescriptionPeripherique micro;
        micro.nom = "Micro « USB »";
        plateforme::DescriptionPeripherique casque;
        casque.nom = "Casque";
        audio_.entrees_decrites = {micro, casque, casque};
        audio_.indice_entree_defaut = 1;
        construire();
    }

    void construire() {
        const ContexteProgramme contexte = contexte_programme(env_, dossier_ / "app" / "ivorel");
        cadre::Montage m;
        m.plugins.push_back(
            cadre::plugin_demarrage_automatique({"--autostart"}, executable_, contexte.dossier_demarrage_session));
        auto plugin = std::make_unique<cadre::RaccourcisSansEcran>();
        raccourcis_ = plugin.get();
        m.plugins.push_back(std::move(plugin));
        test::monter_commandes(m, contexte);
        m.etats.emplace_back(std::type_index(typeid(Interruptions)), std::make_shared<Interruptions>());
        m.plateforme.audio = &audio_;
        app_ = std::make_unique<ApplicationRetenue>(std::move(m), ContexteApplication{});
        ASSERT_TRUE(app_->demarrer());
    }

    cadre::ReponseRecue appeler(const std::string& commande, Json arguments = Json::object()) {
        return app_->appeler(commande, std::move(arguments));
    }

    // Every file under the folder with its content.
    std::map<std::string, std::string> fichiers() const {
        std::map<std::string, std::string> r;
        for (const auto& e : fs::recursive_directory_iterator(dossier_.chemin()))
            if (e.is_regular_file()) r[fs::relative(e.path(), dossier_.chemin()).string()] = lire_texte(e.path());
        return r;
    }

    fs::path reglages() const { return dossier_ / "itinerant" / IDENTIFIANT_APPLICATION / "reglages.json"; }
    fs::path modeles_dossier() const { return dossier_ / "local" / IDENTIFIANT_APPLICATION / "modeles"; }
    fs::path entree_demarrage() const { return dossier_ / "config/autostart/Ivorel.desktop"; }

    DossierTemporaire dossier_;
    plateforme::EnvironnementFixe env_;
    plateforme::HoteAudioFactice audio_;
    // The program that start at login starts: one that is there, since no
    // entry is written for a program that is not.
    fs::path executable_ = "/usr/bin/true";
    cadre::RaccourcisSansEcran* raccourcis_ = nullptr;
    std::unique_ptr<ApplicationRetenue> app_;
};

TEST_F(Commandes, LaTableDesVingtEtUneCommandes) {
    std::vector<std::string> synchrones, asynchrones;
    for (const auto& c : commandes_interface())
        (c.genre == GenreCommande::synchrone ? synchrones : asynchrones).emplace_back(c.nom);
    EXPECT_EQ(synchrones, (std::vector<std::string>{
                              "lire_reglages", "ecrire_reglages", "reglages_par_defaut", "chemin_reglages",
                              "etat_plateforme", "microphones", "etat_moteurs", "etat_modeles", "interrompre_modele",
                              "supprimer_modele", "etat_historique", "effacer_historique", "appliquer_raccourci",
                              "demarrage_automatique",
                              "definir_demarrage_automatique"}));
    EXPECT_EQ(asynchrones, (std::vector<std::string>{"choisir_moteur", "installer_moteur", "prechauffer",
                                                     "choisir_modele", "telecharger_modele", "verifier_modele"}));
}

const std::string RAISON_VULKAN =
    "Pas encore disponible dans cette version d'Ivorel : le programme de transcription pour ces cartes n'a pas "
    "encore été publié.";

// Each command with good arguments, on a computer where nothing is installed
// or downloaded yet.
TEST_F(Commandes, ChaqueCommandeRepondExactement) {
    const std::string moteurs = fmt::format(
        R"([{{"identifiant":"windows-x64-cpu","nom":"Le processeur","description":"Fourni avec Ivorel, rien à )"
        R"(télécharger. Fonctionne sur toutes les machines. Plus lent, mais c'est le choix sûr.","taille_attendue":0,)"
        R"("installe":false,"embarque":true,"actif":true,"acceleration_chargee":[],"acceleration_confirmee":null,)"
        R"("disponible":true,"indisponible_parce_que":"","chemin":"{}"}},)"
        R"({{"identifiant":"windows-x64-amd-intel","nom":"N'importe quelle carte graphique","description":"Presque )"
        R"(aussi rapide que l'option NVIDIA, trente fois plus léger, et fonctionne chez tous les fabricants.",)"
        R"("taille_attendue":20955915,"installe":false,"embarque":false,"actif":false,"acceleration_chargee":[],)"
        R"("acceleration_confirmee":null,"disponible":false,"indisponible_parce_que":"{}","chemin":"{}"}}])",
        (dossier_ / "app/moteur/whisper-cli.exe").string(), RAISON_VULKAN,
        (dossier_ / "local" / IDENTIFIANT_APPLICATION / "moteurs/windows-x64-amd-intel/whisper-cli.exe").string());
    struct Cas {
        const char* commande;
        const char* arguments;  // JSON text, as the page bridge carries it
        bool ok;
        std::string reponse;
    };
    const Cas cas[] = {
        {"lire_reglages", "{}", true, DEFAUTS},
        {"reglages_par_defaut", "{}", true, DEFAUTS},
        {"chemin_reglages", "{}", true, Json(reglages().string()).dump()},
        {"etat_plateforme", "{}", true,
         fmt::format(R"({{"version":"{}","plateforme":"Linux","injection":"X11"}})", VERSION_PROGRAMME)},
        // The default device first and once; the others in order, repeats kept.
        {"microphones", "{}", true, R"(["Casque","Micro « USB »"])"},
        {"etat_moteurs", R"({"inutile": 1})", true, moteurs},
        {"etat_modeles", "{}", true, modeles(true)},
        {"interrompre_modele", R"({"identifiant": "pas au catalogue"})", true, "null"},
        {"supprimer_modele", R"({"identifiant": "small", "autre": true})", true, modeles(true)},
        {"etat_historique", "{}", true, "[]"},
        {"effacer_historique", "{}", true, "null"},
        {"demarrage_automatique", "{}", true, "false"},
        {"appliquer_raccourci", R"({"libelle": "Ctrl+Alt+Espace"})", false,
         "Le raccourci « Ctrl+Alt+Espace » n'est pas valide."},
        {"appliquer_raccourci", R"({"libelle": " maj + F5 "})", true, "null"},
        {"choisir_moteur", R"({"identifiant": "windows-x64-CPU"})", false, "Choix inconnu"},
        {"choisir_moteur", R"({"identifiant": "windows-x64-nvidia"})", false,
         "Ce choix demande nvcuda.dll, qui n'est pas installée sur cet ordinateur."},
        {"installer_moteur", R"({"identifiant": "x"})", false, "Moteur inconnu"},
        {"installer_moteur", R"({"identifiant": "windows-x64-cpu"})", false,
         "Ce moteur est fourni avec Ivorel, il n'y a rien à installer."},
        // The Vulkan variant, whose archive this build does not know.
        {"choisir_moteur", R"({"identifiant": "windows-x64-amd-intel"})", false, RAISON_VULKAN},
        {"installer_moteur", R"({"identifiant": "windows-x64-amd-intel"})", false, RAISON_VULKAN},
        {"prechauffer", R"({"identifiant": "windows-x64-cpu"})", true, "false"},
        {"prechauffer", R"({"identifiant": "windows-x64-amd-intel"})", true, "false"},
        {"prechauffer", R"({"identifiant": ""})", false, "Choix inconnu"},
        {"choisir_modele", R"({"identifiant": "Small"})", false, "Modèle inconnu"},
        {"telecharger_modele", R"({"identifiant": "small "})", false, "Modèle inconnu"},
        {"verifier_modele", R"({"identifiant": "small"})", false, "Le fichier n'a pas la taille attendue : il est incomplet."},
        {"verifier_modele", R"({"identifiant": "tiny"})", false, "Modèle inconnu"},
        {"definir_demarrage_automatique", R"({"actif": true})", true, "true"},
        {"demarrage_automatique", "{}", true, "true"},
        {"definir_demarrage_automatique", R"({"actif": false})", true, "false"},
        {"ecrire_reglages", R"({"reglages": {"hotkey": "Ctrl+K"}})", true,
         defauts_avec(R"("hotkey":"Ctrl+Alt+Space")", R"("hotkey":"Ctrl+K")")},
        {"ecrire_reglages", R"({"reglages": {"beep_frequency_hz": 20, "threads": 0}})", true,
         defauts_avec(R"("beep_frequency_hz":880)", R"("beep_frequency_hz":100)")
             .replace(DEFAUTS.find(R"("threads":4)"), 11, R"("threads":1)")},
        {"lire_reglages", "{}", true,
         defauts_avec(R"("beep_frequency_hz":880)", R"("beep_frequency_hz":100)")
             .replace(DEFAUTS.find(R"("threads":4)"), 11, R"("threads":1)")},
    };
    testing::internal::CaptureStderr();
    for (const auto& c : cas) {
        SCOPED_TRACE(std::string(c.commande) + " " + c.arguments);
        auto r = appeler_commande(*app_, c.commande, c.arguments);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.texte, c.reponse);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "raccourci : «  maj + F5  » enregistré sous « Shift+F5 »\n");
    EXPECT_EQ(raccourcis_->enregistres(), std::vector<cadre::Raccourci>{cadre::analyser_raccourci("Shift+F5").valeur()});
}

// An argument that is missing, of another JSON type, or a call that carries
// bytes: the wrapped text, and the body does not run.
TEST_F(Commandes, ErreursDArgumentsNeChangentRien) {
    ecrire_texte(reglages(), "{\"hotkey\": \"Ctrl+K\"}");
    ecrire_texte(modeles_dossier() / "ggml-small.bin.partiel", "début");
    ecrire_texte(modeles_dossier() / "ggml-small.bin.verifie", std::string(64, 'a'));
    ecrire_texte(dossier_ / "local" / IDENTIFIANT_APPLICATION / "historique.json", R"([{"at":1,"text":"gardé"}])");
    const auto avant = fichiers();

    const auto manque = [](const char* cle, const char* commande) {
        return fmt::format("invalid args `{0}` for command `{1}`: command {1} missing required key {0}", cle, commande);
    };
    const auto type = [](const char* cle, const char* commande, const char* recu, const char* attendu) {
        return fmt::format("invalid args `{}` for command `{}`: invalid type: {}, expected {}", cle, commande, recu,
                           attendu);
    };
    struct Cas {
        std::string commande;
        Json arguments;
        std::string texte;
    };
    std::vector<Cas> cas;
    for (const char* c : {"supprimer_modele", "interrompre_modele", "choisir_modele", "telecharger_modele",
                          "verifier_modele", "choisir_moteur", "installer_moteur", "prechauffer"}) {
        cas.push_back({c, Json::object(), manque("identifiant", c)});
        cas.push_back({c, {{"Identifiant", "small"}}, manque("identifiant", c)});
        cas.push_back({c, Json::array({"small"}), manque("identifiant", c)});
        cas.push_back({c, {{"identifiant", 1}}, type("identifiant", c, "integer `1`", "a string")});
        cas.push_back({c, {{"identifiant", true}}, type("identifiant", c, "boolean `true`", "a string")});
        cas.push_back({c, {{"identifiant", nullptr}}, type("identifiant", c, "null", "a string")});
        cas.push_back({c, {{"identifiant", {"small"}}}, type("identifiant", c, "sequence", "a string")});
    }
    const char* definir = "definir_demarrage_automatique";
    cas.push_back({definir, Json::object(), manque("actif", definir)});
    cas.push_back({definir, {{"actif", "true"}}, type("actif", definir, R"(string "true")", "a boolean")});
    cas.push_back({definir, {{"actif", 1}}, type("actif", definir, "integer `1`", "a boolean")});
    cas.push_back({definir, {{"actif", 1.5}}, type("actif", definir, "floating point `1.5`", "a boolean")});
    const char* raccourci = "appliquer_raccourci";
    cas.push_back({raccourci, Json::object(), manque("libelle", raccourci)});
    cas.push_back({raccourci, {{"libelle", 5}}, type("libelle", raccourci, "integer `5`", "a string")});
    const char* ecrire = "ecrire_reglages";
    const auto reglages_invalides = [ecrire](const char* interieur) {
        return fmt::format("invalid args `reglages` for command `{}`: {}", ecrire, interieur);
    };
    cas.push_back({ecrire, Json::object(), manque("reglages", ecrire)});
    cas.push_back({ecrire, {{"reglages", {{"threads", -1}}}}, reglages_invalides("invalid value: integer `-1`, expected u32")});
    cas.push_back({ecrire, {{"reglages", {{"threads", 4.0}}}}, reglages_invalides("invalid type: floating point `4.0`, expected u32")});
    cas.push_back({ecrire, {{"reglages", {{"hotkey", nullptr}}}}, reglages_invalides("invalid type: null, expected a string")});
    cas.push_back({ecrire, {{"reglages", "Ctrl+K"}}, reglages_invalides(R"(invalid type: string "Ctrl+K", expected struct Reglages)")});

    for (const auto& c : cas) {
        SCOPED_TRACE(c.commande + " " + c.arguments.dump());
        auto r = appeler(c.commande, c.arguments);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.texte, c.texte);
    }
    auto octets = app_->appeler_octets("supprimer_modele", {1, 2, 3});
    EXPECT_FALSE(octets.ok);
    EXPECT_EQ(octets.texte, "invalid args `identifiant` for command `supprimer_modele`: command supprimer_modele "
                            "expected a value for key identifiant but the IPC call used a bytes payload");
    app_->attendre_travaux();
    EXPECT_EQ(fichiers(), avant);
    EXPECT_TRUE(raccourcis_->enregistres().empty());
    EXPECT_FALSE(drapeau_interruption(app_->etat<Interruptions>(), "small")->load());
}

// Bytes that the allocator has handed out to every thread of the process and
// not had back: its own count, which the machine's load does not sway.
std::size_t octets_alloues() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

// Stops asked for identifiers that no download can have are answered as any
// other and kept nowhere: 10,000 of them, of 1 KiB each, leave the memory in
// use where it was; a model of the catalog still gets its stop.
TEST_F(Commandes, LesArretsDIdentifiantsInconnusNeSontPasGardes) {
    int refus = 0;
    const auto arreter = [&](int i) {
        auto r = appeler("interrompre_modele", {{"identifiant", fmt::format("{:05}", i) + std::string(1024, 'x')}});
        if (!r.ok || r.texte != "null") ++refus;
    };
    for (int i = 0; i < 100; ++i) arreter(i);  // what the first calls set up once
    const std::size_t avant = octets_alloues();
    for (int i = 100; i < 10'100; ++i) arreter(i);
    const std::size_t apres = octets_alloues();
    EXPECT_EQ(refus, 0);
    EXPECT_LT(apres, avant + 1024 * 1024) << "avant " << avant << ", après " << apres;

    EXPECT_EQ(appeler("interrompre_modele", {{"identifiant", "small"}}).texte, "null");
    EXPECT_TRUE(drapeau_interruption(app_->etat<Interruptions>(), "small")->load());
}

TEST_F(Commandes, LesNomsSontComparesOctetParOctet) {
    for (const char* nom : {"Microphones", "microphones ", " microphones", "microphone", "microphones\n",
                            "MICROPHONES", "", "lire-reglages", "etat_moteur", "télécharger_modele"}) {
        auto r = appeler(nom, Json::object());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.texte, fmt::format("Command {} not found", nom));
    }
}

// An asynchronous call is taken at once and answered later, from its task:
// an argument error too.
TEST_F(Commandes, UnAppelAsynchroneEstPrisPuisReponduParSaTache) {
    app_->retenir_taches = true;
    std::vector<std::pair<bool, std::string>> reponses;
    cadre::Appel appel;
    appel.commande = "telecharger_modele";
    appel.reponse = std::make_shared<cadre::Reponse>(
        appel.commande, [&](bool ok, std::string texte) { reponses.emplace_back(ok, std::move(texte)); });
    EXPECT_TRUE(gestionnaire_commandes()(*app_, appel));
    appel.reponse.reset();
    EXPECT_TRUE(reponses.empty());
    ASSERT_EQ(app_->taches.size(), 1u);
    app_->taches.front()();
    app_->taches.clear();
    EXPECT_EQ(reponses, (std::vector<std::pair<bool, std::string>>{
                            {false, "invalid args `identifiant` for command `telecharger_modele`: command "
                                    "telecharger_modele missing required key identifiant"}}));
}

// Blocking work that the runtime drops unrun still answers the call once,
// with the command's own interruption message.
TEST_F(Commandes, UnTravailAbandonneRepondQuandMeme) {
    app_->abandonner_travaux = true;
    const std::pair<const char*, const char*> cas[] = {
        {"installer_moteur", "Installation interrompue : "},  {"choisir_moteur", "Installation interrompue : "},
        {"prechauffer", "Préchauffage interrompu : "},         {"telecharger_modele", "Téléchargement interrompu : "},
        {"choisir_modele", "Téléchargement interrompu : "},    {"verifier_modele", "Vérification interrompue : "},
    };
    for (const auto& [commande, debut] : cas) {
        auto r = appeler(commande, {{"identifiant", "windows-x64-nvidia"}});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.texte, std::string(debut) + "le travail a été abandonné sans avoir été exécuté");
    }
}

// --------------------------------------------------------------- settings

// The settings file as `lire_reglages` finds it: the reply, what it writes on
// the error stream, and what becomes of the file.
TEST_F(Commandes, FichierDeReglagesLu) {
    const fs::path invalide = reglages().string() + ".invalide";
    struct Cas {
        const char* nom;
        std::optional<std::string> contenu;  // nothing: no file
        std::string reponse;
        std::string erreurs;
        bool mis_de_cote;
    };
    const std::string ligne = "Settings file is invalid ({}), falling back to defaults\n";
    const Cas cas[] = {
        {"pas de fichier", std::nullopt, DEFAUTS, "", false},
        {"objet vide", "{}", DEFAUTS, "", false},
        {"tableau vide", "[]", DEFAUTS, "", false},
        {"hors bornes", R"({"threads": 500})", defauts_avec(R"("threads":4)", R"("threads":64)"), "", false},
        {"pas UTF-8", "{\"microphone\": \"\xff\", \"threads\": 8}", DEFAUTS, "", false},
        {"négatif", R"({"threads": -1, "vocabulary": ["Ivorel"]})", DEFAUTS,
         fmt::format(fmt::runtime(ligne), "invalid value: integer `-1`, expected u32 at line 1 column 14"), true},
        {"deux fois", R"({"model": "a", "model": "b"})", DEFAUTS,
         fmt::format(fmt::runtime(ligne), "duplicate field `model` at line 1 column 22"), true},
        {"pas JSON", "{hotkey", DEFAUTS,
         fmt::format(fmt::runtime(ligne),
                     "syntax error while parsing object key - invalid literal; last read: '{h'; expected string "
                     "literal at line 1 column 2"),
         true},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        fs::remove(reglages());
        ecrire_texte(invalide, "plus ancien");
        if (c.contenu) ecrire_texte(reglages(), *c.contenu);
        testing::internal::CaptureStderr();
        auto r = appeler("lire_reglages");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.erreurs);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.texte, c.reponse);
        const fs::path suivant = reglages().parent_path() / "reglages.2.json.invalide";
        if (c.mis_de_cote) {
            // Beside the earlier copy, never over it.
            EXPECT_FALSE(fs::exists(reglages()));
            EXPECT_EQ(lire_texte(invalide), "plus ancien");
            EXPECT_EQ(lire_texte(suivant), *c.contenu);
            fs::remove(suivant);
            // Set aside: the next read finds nothing, silently.
            testing::internal::CaptureStderr();
            EXPECT_EQ(appeler("lire_reglages").texte, DEFAUTS);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        } else {
            EXPECT_EQ(fs::exists(reglages()), c.contenu.has_value());
            if (c.contenu) {
                EXPECT_EQ(lire_texte(reglages()), *c.contenu);
            }
            EXPECT_EQ(lire_texte(invalide), "plus ancien");
            EXPECT_FALSE(fs::exists(suivant));
        }
    }
    // Reading never creates the folder.
    fs::remove_all(reglages().parent_path());
    EXPECT_EQ(appeler("lire_reglages").texte, DEFAUTS);
    EXPECT_FALSE(fs::exists(reglages().parent_path()));
}

TEST_F(Commandes, ReglagesSansVariableAPPDATA) {
    for (const char* v : {"APPDATA", "XDG_CONFIG_HOME", "HOME"}) env_.retirer(v);
    // The folders are resolved when the program starts.
    construire();
    testing::internal::CaptureStderr();
    auto lu = appeler("lire_reglages");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Variable APPDATA absente.\n");
    EXPECT_EQ(lu.texte, DEFAUTS);
    auto chemin = appeler("chemin_reglages");
    EXPECT_TRUE(chemin.ok);
    EXPECT_EQ(chemin.texte, "\"Variable APPDATA absente.\"");
    auto ecrit = appeler("ecrire_reglages", {{"reglages", Json::object()}});
    EXPECT_FALSE(ecrit.ok);
    EXPECT_EQ(ecrit.texte, "Variable APPDATA absente.");
}

// A save that lands while `lire_reglages` reads an undecodable file never
// gets set aside in its place: each undecodable file is set aside once,
// whether by the read or by the save that found it, and nothing else is.
TEST_F(Commandes, UneSauvegardePendantLaLectureNEstJamaisMiseDeCote) {
    const std::string indecodable = R"({"threads": -1})";
    constexpr int tours = 300;
    ecrire_texte(reglages(), "{}");
    std::atomic<bool> fini{false};
    std::thread ecrivain([&] {
        for (std::uint32_t i = 1; !fini; ++i) {
            Reglages r = reglages_par_defaut();
            r.threads = 1 + i % 64;
            EXPECT_TRUE(enregistrer_reglages(r, contexte_programme(env_)));
        }
    });
    testing::internal::CaptureStderr();
    for (int i = 0; i < tours && !HasFailure(); ++i) {
        {
            auto verrou = verrouiller_reglages(contexte_programme(env_));
            ASSERT_TRUE(verrou) << verrou.erreur();
            ecrire_texte(reglages(), indecodable);
        }
        EXPECT_TRUE(appeler("lire_reglages").ok);
    }
    (void)testing::internal::GetCapturedStderr();
    fini = true;
    ecrivain.join();
    int mis_de_cote = 0;
    for (const auto& e : fs::directory_iterator(reglages().parent_path())) {
        const std::string nom = e.path().filename().string();
        if (!nom.ends_with(".json.invalide")) continue;
        ++mis_de_cote;
        EXPECT_EQ(lire_texte(e.path()), indecodable) << nom;
    }
    EXPECT_EQ(mis_de_cote, tours);
}

// Another process of the program holds the lock of the file that a command
// of the window writes, for longer than the bound or stopped while it holds
// it: the command gives up at the bound with the message that says so,
// instead of holding the window until the other lets go, and the file stays
// as it was. `lire_reglages`, which takes the lock only to set an
// undecodable file aside, answers the defaults and leaves the file.
TEST_F(Commandes, UnVerrouTenuAilleursArreteLaCommandeASaBorne) {
    const fs::path historique = dossier_ / "local" / IDENTIFIANT_APPLICATION / "historique.json";
    const std::string entree = R"([{"at":5,"text":"gardé"}])";
    ecrire_texte(historique, entree);
    struct Cas {
        const char* commande;
        Json arguments;
        fs::path fichier;
        std::string contenu;  // what the file holds, before and after
        std::optional<std::string> message;  // none: the command answers the defaults
    };
    const Cas cas[] = {
        {"ecrire_reglages", Json::parse(R"({"reglages": {"threads": 7}})"), reglages(), R"({"threads": 3})",
         "Un autre processus Ivorel est en train d'écrire reglages.json."},
        {"effacer_historique", Json::object(), historique, entree,
         "Un autre processus Ivorel est en train d'écrire historique.json."},
        {"lire_reglages", Json::object(), reglages(), R"({"threads": -1})", std::nullopt},
    };
    for (test::Tenue tenue : {test::Tenue::active, test::Tenue::arretee}) {
        for (const Cas& c : cas) {
            SCOPED_TRACE(std::string(c.commande) + (tenue == test::Tenue::active ? ", tenu" : ", arrêté"));
            ecrire_texte(c.fichier, c.contenu);
            test::VerrouTenu verrou(fs::path(c.fichier).concat(".verrou"), tenue);
            ASSERT_TRUE(verrou.tenu());
            testing::internal::CaptureStderr();
            const auto debut = std::chrono::steady_clock::now();
            const auto r = appeler(c.commande, c.arguments);
            const auto duree = std::chrono::steady_clock::now() - debut;
            (void)testing::internal::GetCapturedStderr();
            EXPECT_LT(duree, plateforme::ATTENTE_VERROU_MAXIMALE + 500ms);
            if (c.message) {
                EXPECT_FALSE(r.ok);
                EXPECT_EQ(r.texte, *c.message);
                EXPECT_GE(duree, plateforme::ATTENTE_VERROU_MAXIMALE);
            } else {
                EXPECT_EQ(r.texte, DEFAUTS);
            }
            EXPECT_EQ(lire_texte(c.fichier), c.contenu);
        }
    }
}

// ---------------------------------------------------------- start at login

// The command line of a desktop entry as a session starts it: the Exec
// value of the key file, its field codes expanded ("%%" is one "%"), then
// split by the quoting rules of the format (GLib's launcher does the same).
std::vector<std::string> ligne_de_commande(const fs::path& entree) {
    GKeyFile* clefs = g_key_file_new();
    std::vector<std::string> argv;
    if (g_key_file_load_from_file(clefs, entree.c_str(), G_KEY_FILE_NONE, nullptr)) {
        gchar* exec = g_key_file_get_string(clefs, "Desktop Entry", "Exec", nullptr);
        std::string developpee;
        for (const char* p = exec != nullptr ? exec : ""; *p != '\0'; ++p) {
            if (*p == '%' && p[1] != '\0') {
                if (p[1] == '%') developpee += '%';
                ++p;
            } else {
                developpee += *p;
            }
        }
        g_free(exec);
        gchar** morceaux = nullptr;
        if (g_shell_parse_argv(developpee.c_str(), nullptr, &morceaux, nullptr)) {
            for (gchar** m = morceaux; *m != nullptr; ++m) argv.emplace_back(*m);
            g_strfreev(morceaux);
        }
    }
    g_key_file_free(clefs);
    return argv;
}

// The entry that `definir_demarrage_automatique` writes starts this very
// program with `--autostart` as a session launches it, whatever the path
// holds (one with a percent sign through sh, which GLib finds); switched off
// in the desktop's settings it reads as off; a refusal is the system's text.
TEST_F(Commandes, DemarrageAutomatiqueRelu) {
    executable_ = dossier_ / "Mes programmes" / "100% \"ivorel\" $HOME `x` \\" / "ivorel";
    construire();
    const fs::path trace = dossier_ / "arguments.txt";
    // Written whole, then moved into place: the test reads it once there.
    ecrire_texte(executable_,
                 fmt::format("#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '{0}.tmp' && mv '{0}.tmp' '{0}'\n",
                             trace.string()));
    fs::permissions(executable_, fs::perms::owner_all);

    auto r = appeler("definir_demarrage_automatique", {{"actif", true}});
    ASSERT_TRUE(r.ok) << r.texte;
    EXPECT_EQ(r.texte, "true");
    const auto argv = ligne_de_commande(entree_demarrage());
    ASSERT_EQ(argv, (std::vector<std::string>{"sh", "-c", "exec \"$0\" \"$@\"", executable_.string(), "--autostart"}))
        << lire_texte(entree_demarrage());
    std::vector<char*> c_argv;
    for (const auto& a : argv) c_argv.push_back(const_cast<char*>(a.c_str()));
    c_argv.push_back(nullptr);
    GError* erreur = nullptr;
    ASSERT_TRUE(g_spawn_async(nullptr, c_argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &erreur))
        << erreur->message;
    ivorel::test::attendre_que([&] { return fs::exists(trace); });
    EXPECT_EQ(lire_texte(trace), executable_.string() + "\n--autostart\n");

    // Switched off by the user in the desktop's own settings.
    ecrire_texte(entree_demarrage(), lire_texte(entree_demarrage()) + "Hidden=true\n");
    EXPECT_EQ(appeler("demarrage_automatique").texte, "false");

    // The folder of entries cannot be made: the refusal, and the state reads
    // as off.
    fs::remove_all(entree_demarrage().parent_path());
    ecrire_texte(entree_demarrage().parent_path(), "un fichier");
    auto refus = appeler("definir_demarrage_automatique", {{"actif", true}});
    EXPECT_FALSE(refus.ok);
    EXPECT_EQ(refus.texte, "Le système a refusé l'opération : Not a directory (os error 20)");
    EXPECT_EQ(appeler("demarrage_automatique").texte, "false");
}

// A folder of entries that the user may not write to (the program runs as an
// ordinary user there; the tests run as root, so this case runs as "nobody"
// in a child): switching on and off are both refused with the system's text,
// and the state read afterwards is what the folder still holds.
TEST_F(Commandes, DemarrageAutomatiqueDansUnDossierEnLectureSeule) {
    const passwd* personne = getpwnam("nobody");
    if (personne == nullptr || geteuid() != 0) GTEST_SKIP() << "il faut root et l'utilisateur nobody";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Cas {
        const char* nom;
        bool entree;  // an entry is in force in the folder
        bool actif;   // what is asked
        const char* attendu;
    };
    const Cas cas[] = {
        {"activer", false, true, "Le système a refusé l'opération : Permission denied \\(os error 13\\)\\|false"},
        {"désactiver", true, false, "Le système a refusé l'opération : Permission denied \\(os error 13\\)\\|true"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        EXPECT_EXIT(
            {
                const fs::path dossier_entrees = entree_demarrage().parent_path();
                fs::create_directories(dossier_entrees);
                if (c.entree && !appeler("definir_demarrage_automatique", {{"actif", true}}).ok) std::_Exit(2);
                // The user's own folders; the test's folder only to pass through.
                fs::permissions(dossier_.chemin(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
                for (const auto& p : {dossier_ / "config", dossier_entrees, entree_demarrage()})
                    if (fs::exists(p) && ::chown(p.c_str(), personne->pw_uid, personne->pw_gid) != 0) std::_Exit(3);
                fs::permissions(dossier_entrees, fs::perms::owner_read | fs::perms::owner_exec |
                                                     fs::perms::group_read | fs::perms::group_exec |
                                                     fs::perms::others_read | fs::perms::others_exec);
                // Root kept as the saved identity only, to clean up afterwards.
                if (::setgroups(0, nullptr) != 0 || ::setresgid(personne->pw_gid, personne->pw_gid, 0) != 0 ||
                    ::setresuid(personne->pw_uid, personne->pw_uid, 0) != 0)
                    std::_Exit(4);
                const auto r = appeler("definir_demarrage_automatique", {{"actif", c.actif}});
                const auto etat = appeler("demarrage_automatique");
                if (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0) std::_Exit(5);
                std::error_code e;
                fs::permissions(dossier_entrees, fs::perms::owner_all, e);
                fs::remove_all(dossier_.chemin(), e);
                std::fprintf(stderr, "%s|%s\n", r.texte.c_str(), etat.texte.c_str());
                std::_Exit(r.ok ? 1 : 0);
            },
            testing::ExitedWithCode(0), std::string(c.attendu) + "\n");
    }
}

// ----------------------------------------------------------------- history

TEST_F(Commandes, HistoriqueLuEtEfface) {
    const fs::path fichier = dossier_ / "local" / IDENTIFIANT_APPLICATION / "historique.json";
    ecrire_texte(fichier, "[\n  {\"at\": 1700000000, \"text\": \"Bonjour « toi »\\n\\\"là\\\"\"},\n  [5, \"b\"]\n]");
    EXPECT_EQ(appeler("etat_historique").texte,
              R"([{"at":1700000000,"text":"Bonjour « toi »\n\"là\""},{"at":5,"text":"b"}])");
    ecrire_texte(fichier, R"({"at":1,"text":"pas une liste"})");
    EXPECT_EQ(appeler("etat_historique").texte, "[]");
    auto efface = appeler("effacer_historique");
    EXPECT_TRUE(efface.ok);
    EXPECT_EQ(efface.texte, "null");
    EXPECT_FALSE(fs::exists(fichier));

    // A folder in the file's place cannot be deleted as a file.
    fs::create_directories(fichier / "dedans");
    auto refus = appeler("effacer_historique");
    EXPECT_FALSE(refus.ok);
    EXPECT_TRUE(refus.texte.starts_with("Historique non effacé : ")) << refus.texte;

    env_.retirer("LOCALAPPDATA");
    env_.retirer("XDG_DATA_HOME");
    env_.retirer("HOME");
    EXPECT_EQ(appeler("etat_historique").texte, "[]");
}

// ------------------------------------------------------------------ models

TEST_F(Commandes, SupprimerUnModele) {
    const fs::path modele = modeles_dossier() / "ggml-small.bin";
    const fs::path partiel = modele.string() + ".partiel";
    const fs::path marque = modele.string() + ".verifie";

    // Only the partial file: deleted, the model shown absent.
    ecrire_texte(partiel, "début");
    EXPECT_EQ(appeler("etat_modeles").texte, modeles(true, 6, true));
    EXPECT_EQ(appeler("supprimer_modele", {{"identifiant", "small"}}).texte, modeles(true));
    EXPECT_FALSE(fs::exists(partiel));

    // All three files; the chosen model stays chosen.
    for (const auto& p : {modele, partiel, marque}) ecrire_texte(p, "x");
    ASSERT_TRUE(appeler("ecrire_reglages", {{"reglages", {{"model", "small"}}}}).ok);
    EXPECT_EQ(appeler("supprimer_modele", {{"identifiant", "small"}}).texte, modeles(true));
    for (const auto& p : {modele, partiel, marque}) EXPECT_FALSE(fs::exists(p)) << p;
    // Once the workers are done, nothing of them is left under another
    // name either: beside the lock file, the folder is empty.
    app_->attendre_travaux();
    std::vector<std::string> restes;
    for (const auto& e : fs::directory_iterator(modeles_dossier())) restes.push_back(e.path().filename().string());
    EXPECT_EQ(restes, std::vector<std::string>{"ggml-small.bin.verrou"});

    // "Small": unknown, nothing deleted.
    ecrire_texte(partiel, "début");
    auto inconnu = appeler("supprimer_modele", {{"identifiant", "Small"}});
    EXPECT_EQ(inconnu.texte, "Modèle inconnu");
    EXPECT_TRUE(fs::exists(partiel));

    // A folder at the model's path: refused, the later files left.
    ecrire_texte(marque, "x");
    fs::create_directories(modele);
    auto refus = appeler("supprimer_modele", {{"identifiant", "small"}});
    EXPECT_FALSE(refus.ok);
    EXPECT_EQ(refus.texte, "Suppression refusée : Is a directory (os error 21)");
    EXPECT_TRUE(fs::exists(partiel));
    EXPECT_TRUE(fs::exists(marque));
}

}  // namespace
}  // namespace ivorel
