// services-essai: affichage bus son dossiers
// verrou-ctest: ecran
// The settings page in the program's WebKitGTK window under the test X
// server, against the real commands, with data folders of its own and the
// local HTTPS server for a model download (tests/outils/page_reelle runs the
// scenario tests/fixtures/page/scenario.js in the page): the page shows the
// engines, the models, the settings read from the file, the history and the
// footer; a change in a field reaches reglages.json; a download from a model's
// button shows its progress and ends verified. Keeps a screenshot of the
// window in each state, taken once the page reported it drawn, and checks
// that each shows it; reads the page over AT-SPI as a screen reader does.
// Then a user's inputs (tests/fixtures/page/saisies.js): numbers refused at
// their fields, a fraction that keeps its comma once the program starts
// again, a model choice whose download fails, and Tab through the window with
// real keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "coeur/reglages.hpp"
#include "base/version.hpp"
#include "base/json.hpp"
#include "support/essai_serveur.hpp"
#include "support/moteur_factice.hpp"
#include "support/processus_test.hpp"
#include "support/sorties_programme.hpp"

namespace ivorel {
namespace {

using namespace ivorel::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint64_t TAILLE = 3'000'000;

class PageReelle : public EssaiServeurHttps {};

// A screenshot of the program's window, as 8-bit RGB.
struct Image {
    int largeur = 0, hauteur = 0;
    std::string rgb;
    std::array<int, 3> pixel(int x, int y) const {
        const auto i = (static_cast<std::size_t>(y) * largeur + x) * 3;
        return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
                static_cast<unsigned char>(rgb[i + 2])};
    }
};

// Shoots the window titled "Ivorel" into `png` (kept in the artefacts) and
// reads it back; an empty image when either step fails.
Image capturer_fenetre(const fs::path& png) {
    const std::string id = sortie_commande("xdotool search --onlyvisible --name '^Ivorel$' | head -n 1");
    if (id.empty() || commande("import -window " + id.substr(0, id.find('\n')) + " " + png.string()) != 0) return {};
    Image image;
    std::istringstream taille(sortie_commande("identify -format '%w %h' " + png.string()));
    taille >> image.largeur >> image.hauteur;
    const fs::path brut = png.string() + ".rgb";
    if (commande("stream -map rgb -storage-type char " + png.string() + " " + brut.string()) != 0) return {};
    image.rgb = lire_texte(brut);
    fs::remove(brut);
    if (image.rgb.size() != static_cast<std::size_t>(image.largeur) * image.hauteur * 3) return {};
    return image;
}

// What a shot shows: the share of its pixels near the page's background
// (#0e0e16), the share of light ones (the main text, #f2f0ec), and inside
// `zone` ({x, y, width, height} in CSS pixels, scaled by `ratio`) the number
// of pixels that `voulu` accepts.
struct Lecture {
    double fond = 0, clairs = 0;
    int dans_zone = 0;
};
template <typename Voulu>
Lecture lire(const Image& image, const Json& zone, double ratio, Voulu voulu) {
    Lecture l;
    if (image.largeur == 0) return l;
    std::size_t fond = 0, clairs = 0;
    for (int y = 0; y < image.hauteur; ++y)
        for (int x = 0; x < image.largeur; ++x) {
            auto [r, g, b] = image.pixel(x, y);
            if (std::abs(r - 0x0e) <= 12 && std::abs(g - 0x0e) <= 12 && std::abs(b - 0x16) <= 12) ++fond;
            if (r >= 200 && g >= 200 && b >= 200) ++clairs;
        }
    const double total = static_cast<double>(image.largeur) * image.hauteur;
    l.fond = fond / total;
    l.clairs = clairs / total;
    if (!zone.is_array() || zone.size() != 4) return l;
    const int x0 = static_cast<int>(zone[0].get<double>() * ratio), y0 = static_cast<int>(zone[1].get<double>() * ratio);
    const int x1 = x0 + static_cast<int>(zone[2].get<double>() * ratio),
              y1 = y0 + static_cast<int>(zone[3].get<double>() * ratio);
    for (int y = std::max(0, y0); y < std::min(image.hauteur, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(image.largeur, x1); ++x) {
            auto [r, g, b] = image.pixel(x, y);
            if (voulu(r, g, b)) ++l.dans_zone;
        }
    return l;
}

// Shoots the window until the reading `lire_image` gives of the shot has
// more than `seuil` pixels in its zone (the window server may show the frame
// that the page reported a little later), for at most 20 s; gives the last
// reading.
template <typename LireImage>
Lecture capturer_jusqua(const fs::path& png, int seuil, LireImage lire_image) {
    Lecture l;
    attendre_que([&] {
        l = lire_image(capturer_fenetre(png));
        return l.dans_zone > seuil;
    }, 20s);
    return l;
}

// The scenario that page_reelle runs, written into `dossier`: the scenario's
// link with its test (liaison.js), then the files `fichiers` of the page
// fixtures, in order.
fs::path ecrire_scenario(const fs::path& dossier, std::initializer_list<const char*> fichiers) {
    std::string texte = lire_texte(IVOREL_FIXTURES "/page/liaison.js");
    for (const char* f : fichiers) texte += "\n" + lire_texte(fs::path(IVOREL_FIXTURES "/page") / f);
    const fs::path chemin = dossier / "scenario.js";
    ecrire_texte(chemin, texte);
    return chemin;
}

// The page read over AT-SPI as `arbre_accessible.py` gives it, by role and
// name: [role, name, description, states, value]; once a node named `nom` is
// in it, with the state `etat` and a description that starts with
// `description` when they are given (empty: any).
std::map<std::string, Json> lire_arbre(const std::string& nom, const std::string& etat = "",
                                       const std::string& description = "") {
    std::vector<std::string> ligne = {test::PYTHON, IVOREL_FIXTURES "/../outils/arbre_accessible.py", "page_reelle", nom, "60",
                                      etat};
    if (!description.empty()) ligne.push_back(description);
    ProcessusTest lecteur(ligne);
    // Its one line, the JSON object.
    auto sortie = lecteur.attendre_ligne("{");
    auto arbre = Json::parse("{" + sortie.value_or("}"), nullptr, false);
    std::map<std::string, Json> noeuds;
    if (!arbre.is_object() || !arbre["noeuds"].is_array()) return noeuds;
    for (const auto& n : arbre["noeuds"]) noeuds[std::string(n[0]) + " " + std::string(n[1])] = n;
    return noeuds;
}

bool a_etat(const Json& noeud, const char* etat) {
    return noeud.is_array() && noeud[3].is_array() &&
           std::find(noeud[3].begin(), noeud[3].end(), etat) != noeud[3].end();
}

TEST_F(PageReelle, LaPageMontreLeProgrammeEnregistreUnReglageEtTelechargeUnModele) {
    if (!environnement_bureau()) return;
    // The page shows the engine that the built program finds beside it.
    if (!exiger_moteur_reel()) return;
    auto contenu = ecrire_fichier_aleatoire(fixtures_->chemin() / "modele.bin", TAILLE, 7);
    const fs::path local = dossier_ / "local" / IDENTIFIANT_APPLICATION;
    const fs::path itinerant = dossier_ / "itinerant" / IDENTIFIANT_APPLICATION;
    ecrire_texte(itinerant / "reglages.json",
                 R"({"hotkey": "Ctrl+Alt+Shift+F11", "model": "medium", "threads": 3, "language": "fr",
                     "auto_enter": true, "vocabulary": ["Lefebvre", "Doliprane"],
                     "substitutions": [{"from": "stp", "to": "s'il te plaît"}], "log_level": "debug"})");
    ecrire_texte(local / "historique.json", R"([{"at": 1797249249, "text": "Bonjour, à jeudi."}])");

    ProcessusTest page({IVOREL_DOSSIER_OUTILS "/page_reelle", ecrire_scenario(dossier_.chemin(), {"scenario.js"}).string(),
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
    // The Vulkan variant, whose archive this build does not know: shown as
    // not available, with why.
    const std::string raison =
        "Pas encore disponible dans cette version d'Ivorel : le programme de transcription pour ces cartes n'a pas "
        "encore été publié.";
    bool amd = false;
    for (const auto& m : etat["moteurs"])
        if (m[0] == "moteur-windows-x64-amd-intel") amd = m[2] == "Indisponible";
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

    // The window, shot once the page reported that it drew this state: dark
    // background, light text, and the product name where the page drew it.
    const fs::path artefacts = IVOREL_DOSSIER_CONSTRUCTION "/artefacts";
    fs::create_directories(artefacts);
    const double ratio = etat.value("ratio", 1.0);
    auto premiere = capturer_jusqua(artefacts / "page-programme.png", 10, [&](const Image& image) {
        return lire(image, etat["zone_nom"], ratio, [](int r, int g, int b) { return r >= 200 && g >= 200 && b >= 200; });
    });
    EXPECT_GT(premiere.fond, 0.1);
    EXPECT_LT(premiere.fond, 0.98);
    EXPECT_GT(premiere.clairs, 0.003);
    EXPECT_GT(premiere.dans_zone, 10) << etat["zone_nom"];

    // The page as a screen reader reads it, over AT-SPI: every control named,
    // each name once, saying what it acts on; radios described by their state
    // and text, fields by their help.
    auto arbre = Json::parse(sortie_commande(std::string(test::PYTHON) + " " IVOREL_FIXTURES "/../outils/arbre_accessible.py "
                                             "page_reelle 'Ajouter une substitution' 60"),
                             nullptr, false);
    ASSERT_TRUE(arbre.is_object() && arbre["noeuds"].is_array()) << arbre;
    std::map<std::string, int> controles;
    std::map<std::string, std::string> descriptions;
    std::map<std::string, bool> utilisables;
    for (const auto& n : arbre["noeuds"]) {
        const std::string role = n[0], nom = n[1];
        if (role != "push button" && role != "toggle button" && role != "radio button" && role != "check box" &&
            role != "entry" && role != "spin button" && role != "combo box" && role != "password text")
            continue;
        EXPECT_NE(nom.find_first_not_of(' '), std::string::npos) << n;
        ++controles[role + " " + nom];
        descriptions[role + " " + nom] = n[2];
        const auto& etats = n[3];
        utilisables[role + " " + nom] = std::find(etats.begin(), etats.end(), "enabled") != etats.end();
    }
    EXPECT_GT(controles.size(), 25u) << arbre;
    for (const auto& [controle, fois] : controles) EXPECT_EQ(fois, 1) << controle;
    for (const char* attendu :
         {"push button Télécharger Small", "push button Télécharger Medium", "push button Télécharger Large v3",
          "entry Texte recherché, règle 1", "check box La casse compte, règle 1", "push button Retirer la règle 1",
          "push button Copier la dictée 1", "check box Avancés", "check box Démarrer avec le système"})
        EXPECT_EQ(controles.count(attendu), 1u) << attendu << " " << arbre;
    EXPECT_EQ(descriptions["radio button Medium"],
              "UTILISÉ Le bon compromis entre précision et rapidité pour un usage quotidien. 1.53 Go.");
    EXPECT_EQ(descriptions["radio button Small"].rfind("ABSENT Le plus rapide", 0), 0u) << descriptions["radio button Small"];
    EXPECT_NE(descriptions["radio button Le processeur"].find("Mesuré à l’instant, chargé : CPU."), std::string::npos)
        << descriptions["radio button Le processeur"];
    EXPECT_EQ(descriptions["spin button Durée maximale, en secondes"], "Au-delà, l’enregistrement s’arrête tout seul.");
    EXPECT_EQ(descriptions["entry Vocabulaire, un terme par ligne"], "2 termes saisis, 19 caractères sur les 600 du budget.");
    // The Vulkan variant's reason is read with it, and it cannot be chosen.
    const std::string vulkan = "radio button N'importe quelle carte graphique";
    EXPECT_EQ(descriptions[vulkan], "INDISPONIBLE " + raison);
    ASSERT_EQ(utilisables.count(vulkan), 1u) << arbre;
    EXPECT_FALSE(utilisables[vulkan]);
    EXPECT_TRUE(utilisables["radio button Le processeur"]);

    // The keyboard in the model list, with a real key through the X server:
    // the arrow moves the focus to the next model without choosing it (no
    // download starts), and a screen reader is told which option has the
    // focus and which one is in use, inside groups named by their headings
    // (which WebKitGTK gives as panels, in the capitals they are drawn in).
    page.ecrire_ligne("clavier");
    EXPECT_EQ(rapport(page, "clavier-pret"), "modele-choix-medium");
    std::string fenetre = sortie_commande("xdotool search --onlyvisible --name '^Ivorel$' | head -n 1");
    if (!fenetre.empty() && fenetre.back() == '\n') fenetre.pop_back();
    ASSERT_TRUE(activer_fenetre(fenetre));
    ASSERT_EQ(commande("xdotool key Up"), 0);
    EXPECT_EQ(rapport(page, "clavier"), Json::parse(R"({"fleches": ["ArrowUp"], "focus": "modele-choix-small",
        "coches": ["calcul-windows-x64-cpu", "modele-choix-medium"], "message": ""})"));
    auto noeuds = lire_arbre("Small", "focused");
    ASSERT_FALSE(noeuds.empty());
    auto a = [&](const char* noeud, const char* etat) { return a_etat(noeuds[noeud], etat); };
    EXPECT_TRUE(a("radio button Small", "focused") && !a("radio button Small", "checked")) << noeuds["radio button Small"];
    EXPECT_TRUE(a("radio button Medium", "checked") && !a("radio button Medium", "focused")) << noeuds["radio button Medium"];
    for (const char* groupe : {"panel SUR QUOI L’ORDINATEUR CALCULE", "panel MODÈLES DE LANGUE"})
        EXPECT_EQ(noeuds.count(groupe), 1u) << groupe;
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
    // Shot once drawn: the state label in the blue of a verified model
    // (#6aa9de), which no other state has.
    auto seconde = capturer_jusqua(artefacts / "page-programme-telechargement.png", 5, [&](const Image& image) {
        return lire(image, t["zone_etat"], ratio,
                    [](int r, int g, int b) { return b >= 170 && b - r >= 80 && g - r >= 30; });
    });
    EXPECT_GT(seconde.fond, 0.1);
    EXPECT_LT(seconde.fond, 0.98);
    EXPECT_GT(seconde.clairs, 0.003);
    EXPECT_GT(seconde.dans_zone, 5) << t["zone_etat"];
    EXPECT_EQ(lire_texte(local / "modeles" / "ggml-small.bin.verifie").substr(0, 64), sha256_hex(contenu));
    EXPECT_EQ(fs::file_size(local / "modeles" / "ggml-small.bin"), TAILLE);
}

TEST_F(PageReelle, UnRefusEstDitASonChampLaVirguleResteEtLaListeCocheLeModeleUtilise) {
    if (!environnement_bureau()) return;
    auto contenu = ecrire_fichier_aleatoire(fixtures_->chemin() / "petit.bin", 1000, 3);
    const fs::path itinerant = dossier_ / "itinerant" / IDENTIFIANT_APPLICATION;
    ecrire_texte(itinerant / "reglages.json",
                 R"({"show_advanced": true, "max_duration_s": 120, "silence_threshold": 0.01, "temperature": 0,
                     "history_size": 10, "model": "small",
                     "substitutions": [{"from": "stp", "to": "s'il te plaît"}]})");
    // The page's walk with Tab, then the user's inputs.
    const fs::path scenario = ecrire_scenario(dossier_.chemin(), {"foyer_clavier.js", "saisies.js"});
    auto lancer = [&] {
        return std::make_unique<ProcessusTest>(
            std::vector<std::string>{IVOREL_DOSSIER_OUTILS "/page_reelle", scenario.string(), IVOREL_DOSSIER_CONSTRUCTION "/ivorel",
                                     serveur_->url("/petit.bin"), sha256_hex(contenu), "1000",
                                     serveur_->options_http().autorite_certificats},
            std::vector<std::string>{"LOCALAPPDATA=" + (dossier_ / "local").string(),
                                     "APPDATA=" + (dossier_ / "itinerant").string()});
    };
    auto ordre = [](ProcessusTest& page, Json o) {
        const std::string action = o["action"];
        page.ecrire_ligne(o.dump());
        return rapport(page, action);
    };
    const fs::path artefacts = IVOREL_DOSSIER_CONSTRUCTION "/artefacts";
    fs::create_directories(artefacts);

    auto page = lancer();
    auto etat = rapport(*page, "etat");
    ASSERT_TRUE(etat.is_object());
    // A fraction read from the file is shown with a decimal comma.
    EXPECT_EQ(etat["nombres"]["silence_threshold"], "0,01");
    EXPECT_EQ(etat["nombres"]["temperature"], "0");

    // Numbers typed into three fields at once, as in the page's own tests: a
    // whole number field, a real-valued one, another whole one. Each refused
    // field is invalid, says why under itself and is described by it over
    // AT-SPI, its text read as its value; valid numbers clear every marking.
    struct Champ {
        const char* cle;
        const char* nom;
        const char* aide;
        std::string (*refus)(const std::string&);
    };
    const std::array<Champ, 3> champs = {{
        {"max_duration_s", "Durée maximale, en secondes", "Au-delà, l’enregistrement s’arrête tout seul.",
         [](const std::string& t) { return "Durée maximale : un nombre entier de 5 à 3600 est attendu, " + t + " n’est pas enregistré."; }},
        {"temperature", "Marge d’interprétation",
         "À 0, Ivorel reste au plus près de ce qu’il a entendu. Plus haut, il s’autorise à deviner quand il hésite.",
         [](const std::string& t) { return "Marge d’interprétation : un nombre de 0 à 1 est attendu, " + t + " n’est pas enregistré."; }},
        {"history_size", "Dictées conservées",
         "Combien de dictées récentes Ivorel garde pour que vous puissiez les relire. 0 pour ne rien garder, ce qui efface aussi "
         "l’historique existant.",
         [](const std::string& t) { return "Dictées conservées : un nombre entier de 0 à 100 est attendu, " + t + " n’est pas enregistré."; }},
    }};
    struct Saisie {
        std::array<const char*, 3> textes;
        std::array<bool, 3> refuse;
    };
    const Saisie saisies[] = {
        {{"2.5", "1,5", "2,5"}, {true, true, true}},
        {{"4000", "0,35", "12"}, {true, false, false}},
        {{"60", "-1", "100"}, {false, true, false}},
        {{"90", "0,5", "7"}, {false, false, false}},
    };
    for (std::size_t n = 0; n < std::size(saisies); ++n) {
        const auto& s = saisies[n];
        Json demandees = Json::object();
        for (std::size_t i = 0; i < champs.size(); ++i) demandees[champs[i].cle] = s.textes[i];
        auto vu = ordre(*page, {{"action", "saisir"}, {"saisies", demandees}});
        // Read once the first field's description has reached AT-SPI.
        const auto& premier = champs[0];
        auto noeuds = lire_arbre(premier.nom, "", s.refuse[0] ? premier.refus(s.textes[0]) : std::string(premier.aide));
        for (std::size_t i = 0; i < champs.size(); ++i) {
            const auto& c = champs[i];
            const std::string texte = s.textes[i];
            const std::string id = std::string("r-") + c.cle;
            const auto& champ = vu["champs"][c.cle];
            const auto& noeud = noeuds[std::string("spin button ") + c.nom];
            SCOPED_TRACE(std::string(c.cle) + " « " + texte + " »");
            ASSERT_TRUE(noeud.is_array()) << c.nom;
            // What a screen reader reads of the field: its text, in every state.
            EXPECT_EQ(noeud[4], texte) << noeud;
            if (s.refuse[i]) {
                EXPECT_EQ(champ, Json::array({texte, "true", c.refus(texte), id + "-refus " + id + "-aide", texte}));
                EXPECT_EQ(noeud[2], c.refus(texte) + " " + c.aide);
            } else {
                EXPECT_EQ(champ, Json::array({texte, nullptr, "", id + "-aide", texte}));
                EXPECT_EQ(noeud[2], c.aide);
            }
        }
        if (n == 0) capturer_fenetre(artefacts / "page-programme-refus.png");
    }
    // The valid numbers are saved, the fraction as typed.
    Json fichier;
    EXPECT_TRUE(attendre_que([&] {
        fichier = Json::parse(lire_texte(itinerant / "reglages.json"), nullptr, false);
        return fichier.is_object() && fichier.value("history_size", 0) == 7;
    })) << fichier;
    EXPECT_EQ(fichier.value("max_duration_s", 0), 90);
    EXPECT_EQ(fichier.value("temperature", 0.0), 0.5);
    page.reset();

    // The program started again: the fraction saved shows as it was typed.
    page = lancer();
    etat = rapport(*page, "etat");
    ASSERT_TRUE(etat.is_object());
    EXPECT_EQ(etat["nombres"]["temperature"], "0,5");
    EXPECT_EQ(etat["nombres"]["silence_threshold"], "0,01");
    EXPECT_EQ(etat["nombres"]["max_duration_s"], "90");

    // Space on "Medium", which is not downloaded and whose download fails at
    // once: the model in use stays ticked, for the page and over AT-SPI.
    EXPECT_EQ(ordre(*page, {{"action", "focaliser"}, {"id", "modele-choix-medium"}}), "modele-choix-medium");
    std::string fenetre = sortie_commande("xdotool search --onlyvisible --name '^Ivorel$' | head -n 1");
    if (!fenetre.empty() && fenetre.back() == '\n') fenetre.pop_back();
    ASSERT_TRUE(activer_fenetre(fenetre));
    ASSERT_EQ(commande("xdotool key space"), 0);
    auto apres = ordre(*page, {{"action", "message"}, {"zone", "message-modeles"}, {"debut", "Choix du modèle : "}});
    EXPECT_EQ(apres["coches"], Json::parse(R"(["calcul-windows-x64-cpu", "modele-choix-small"])")) << apres;
    ASSERT_TRUE(apres["modeles"].is_array() && !apres["modeles"].empty()) << apres;
    EXPECT_EQ(apres["modeles"][0], Json::parse(R"(["modele-small", "Utilisé"])"));
    EXPECT_EQ(Json::parse(lire_texte(itinerant / "reglages.json"), nullptr, false).value("model", ""), "small");
    auto choix = lire_arbre("Small", "checked");
    EXPECT_TRUE(a_etat(choix["radio button Small"], "checked")) << choix["radio button Small"];
    EXPECT_FALSE(a_etat(choix["radio button Medium"], "checked")) << choix["radio button Medium"];

    // Tab through the whole window with real keys, from the top: every stop
    // in the page is a control that is drawn, with its focus ring inside the
    // window; every control is one of them; the one stop outside the page is
    // the window itself, between the page's last control and its first.
    auto attendus = ordre(*page, {{"action", "oublier_foyer"}});
    ASSERT_TRUE(attendus.is_array() && attendus.size() > 30u) << attendus;
    Json arrets = Json::array(), fautes = Json::array();
    Json avant = nullptr;
    int hors_page = 0;
    bool montre = false;
    for (std::size_t i = 0; i < 2 * attendus.size() + 4; ++i) {
        ASSERT_EQ(commande("xdotool key Tab"), 0);
        auto foyer = ordre(*page, {{"action", "foyer"}, {"avant", avant}});
        if (foyer.is_null()) {
            ++hors_page;
            avant = nullptr;
            if (arrets.empty()) continue;
            break;
        }
        if (!arrets.empty() && foyer["id"] == arrets[0]) break;
        arrets.push_back(foyer["id"]);
        avant = foyer["id"];
        if (foyer["visible"] != true || foyer["anneau"] != true || !foyer["hors"].empty()) fautes.push_back(foyer);
        // Kept: the first control that Tab brought in at the bottom edge.
        if (!montre && foyer["marge_bas"].is_number() && foyer["marge_bas"].get<double>() < 16) {
            montre = true;
            capturer_fenetre(artefacts / "page-programme-foyer.png");
        }
    }
    EXPECT_EQ(fautes, Json::array());
    EXPECT_EQ(arrets, attendus);
    EXPECT_LE(hors_page, 2);
}

}  // namespace
}  // namespace ivorel
