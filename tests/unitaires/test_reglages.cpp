// services-essai: aucun
// ctest-etiquettes: fils
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "coeur/contexte_programme.hpp"
#include "coeur/declaration_reglages.hpp"
#include "plateforme/environnement.hpp"
#include "coeur/reglages.hpp"
#include "support/attribut_immuable.hpp"
#include "support/dossier_temporaire.hpp"
#include "support/reglages_test.hpp"

using namespace ivorel;
using ivorel::plateforme::EnvironnementFixe;
using ivorel::test::defauts_avec;
using ivorel::test::DossierTemporaire;
using ivorel::test::LibererImmuable;
using ivorel::test::rendre_immuable;
using ivorel::test::Modification;
using ivorel::test::ecrire_texte;
using ivorel::test::lire_texte;
using testing::HasSubstr;
using testing::StartsWith;

namespace {

// ------------------------------------------------------------ normalisation

struct CasNormalisation {
    // GoogleTest takes this text as the name of the test, so it must be unique in the list and
    // made of letters, digits and underscores.
    const char* nom;
    Modification entree;
    // A null value stands for "the input is already valid". The test body then takes entree itself
    // as the expected state, so a row for a kept value need not be written twice.
    Modification attendu;  // applied to the defaults; nothing: unchanged input
};
// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// the struct. Without it a failing case would be printed as raw bytes.
void PrintTo(const CasNormalisation& cas, std::ostream* os) { *os << cas.nom; }

// The fixture holds no state: a test gets its input from GetParam() and builds its own settings
// from the defaults.
class Normalisation : public testing::TestWithParam<CasNormalisation> {};

// Both sides start from the defaults with a single modification on top, so comparing the whole
// structs also shows that normalising one field leaves the others alone.
TEST_P(Normalisation, BorneEtRemplace) {
    const auto& cas = GetParam();
    Reglages r = defauts_avec(cas.entree);
    // A null attendu must not reach defauts_avec here, hence the choice before the call. For
    // threads_64 both sides are the defaults with 64 threads; for threads_65 the expected side has
    // 64.
    Reglages attendu = defauts_avec(cas.attendu ? cas.attendu : cas.entree);
    normaliser_reglages(r);
    EXPECT_EQ(r, attendu);
    // A copy is kept so that the result of the first pass can be compared with that of the second.
    // A rule whose output another rule would change again fails here.
    Reglages encore = r;
    normaliser_reglages(encore);
    EXPECT_EQ(encore, r) << "normalising twice must change nothing";
}

// Kept at namespace scope so that the lambdas of the list below can use it without a capture.
// Unicode counts this space as White_Space, so a language made of it and a line feed is blank and
// becomes "auto".
const std::string NBSP = "\u00a0";
// The counterpart of NBSP: it shows nothing on screen, yet a language holding it alone is kept,
// because blankness follows the Unicode property and not the look of the text.
const std::string ESPACE_ZERO = "\u200b";  // not White_Space

// Numbers go to the nearest bound: 65 threads become 64, and a max_duration_s of 0 becomes 5.
// Unknown texts have no nearest value and fall back to the default, so "large" gives "small"
// although "large-v3" is known. For language and hotkey only a blank text is replaced; a text with
// spaces around it, such as " fr ", is kept as it is, without trimming.
INSTANTIATE_TEST_SUITE_P(
    Cas, Normalisation,
    testing::Values(
        CasNormalisation{"threads_0", [](Reglages& r) { r.threads = 0; }, [](Reglages& r) { r.threads = 1; }},
        CasNormalisation{"threads_64", [](Reglages& r) { r.threads = 64; }, nullptr},
        CasNormalisation{"threads_65", [](Reglages& r) { r.threads = 65; }, [](Reglages& r) { r.threads = 64; }},
        CasNormalisation{"max_0", [](Reglages& r) { r.max_duration_s = 0; }, [](Reglages& r) { r.max_duration_s = 5; }},
        CasNormalisation{"max_5", [](Reglages& r) { r.max_duration_s = 5; }, nullptr},
        CasNormalisation{"max_3601", [](Reglages& r) { r.max_duration_s = 3601; },
                         [](Reglages& r) { r.max_duration_s = 3600; }},
        CasNormalisation{"min_0", [](Reglages& r) { r.min_duration_ms = 0; }, nullptr},
        CasNormalisation{"min_5001", [](Reglages& r) { r.min_duration_ms = 5001; },
                         [](Reglages& r) { r.min_duration_ms = 5000; }},
        CasNormalisation{"historique_0", [](Reglages& r) { r.history_size = 0; }, nullptr},
        CasNormalisation{"historique_101", [](Reglages& r) { r.history_size = 101; },
                         [](Reglages& r) { r.history_size = 100; }},
        CasNormalisation{"frequence_0", [](Reglages& r) { r.beep_frequency_hz = 0; },
                         [](Reglages& r) { r.beep_frequency_hz = 100; }},
        CasNormalisation{"frequence_9000", [](Reglages& r) { r.beep_frequency_hz = 9000; },
                         [](Reglages& r) { r.beep_frequency_hz = 8000; }},
        CasNormalisation{"duree_bip_5", [](Reglages& r) { r.beep_duration_ms = 5; },
                         [](Reglages& r) { r.beep_duration_ms = 10; }},
        CasNormalisation{"duree_bip_1001", [](Reglages& r) { r.beep_duration_ms = 1001; },
                         [](Reglages& r) { r.beep_duration_ms = 1000; }},
        CasNormalisation{"injection_2001", [](Reglages& r) { r.injection_delay_ms = 2001; },
                         [](Reglages& r) { r.injection_delay_ms = 2000; }},
        CasNormalisation{"seuil_negatif", [](Reglages& r) { r.silence_threshold = -0.5f; },
                         [](Reglages& r) { r.silence_threshold = 0; }},
        CasNormalisation{"seuil_2_5", [](Reglages& r) { r.silence_threshold = 2.5f; },
                         [](Reglages& r) { r.silence_threshold = 1; }},
        CasNormalisation{"temperature_infinie",
                         [](Reglages& r) { r.temperature = std::numeric_limits<float>::infinity(); },
                         [](Reglages& r) { r.temperature = 1; }},
        CasNormalisation{"temperature_moins_infinie",
                         [](Reglages& r) { r.temperature = -std::numeric_limits<float>::infinity(); },
                         [](Reglages& r) { r.temperature = 0; }},
        CasNormalisation{"modele_majuscule", [](Reglages& r) { r.model = "Small"; },
                         [](Reglages& r) { r.model = "small"; }},
        CasNormalisation{"modele_tronque", [](Reglages& r) { r.model = "large"; },
                         [](Reglages& r) { r.model = "small"; }},
        CasNormalisation{"modele_connu", [](Reglages& r) { r.model = "large-v3"; }, nullptr},
        CasNormalisation{"calcul_majuscules", [](Reglages& r) { r.compute = "windows-x64-CPU"; },
                         [](Reglages& r) { r.compute = "windows-x64-cpu"; }},
        CasNormalisation{"calcul_connu", [](Reglages& r) { r.compute = "windows-x64-amd-intel"; }, nullptr},
        CasNormalisation{"journal_trace", [](Reglages& r) { r.log_level = "trace"; },
                         [](Reglages& r) { r.log_level = "info"; }},
        CasNormalisation{"journal_connu", [](Reglages& r) { r.log_level = "debug"; }, nullptr},
        CasNormalisation{"langue_deux_espaces", [](Reglages& r) { r.language = "  "; },
                         [](Reglages& r) { r.language = "auto"; }},
        CasNormalisation{"langue_vide", [](Reglages& r) { r.language = ""; },
                         [](Reglages& r) { r.language = "auto"; }},
        CasNormalisation{"langue_espace_insecable", [](Reglages& r) { r.language = NBSP + "\n"; },
                         [](Reglages& r) { r.language = "auto"; }},
        CasNormalisation{"langue_entouree_gardee", [](Reglages& r) { r.language = " fr "; }, nullptr},
        CasNormalisation{"langue_espace_sans_chasse_gardee", [](Reglages& r) { r.language = ESPACE_ZERO; },
                         nullptr},
        CasNormalisation{"langue_pas_utf8_gardee", [](Reglages& r) { r.language = " \xff"; }, nullptr},
        CasNormalisation{"raccourci_tabulation", [](Reglages& r) { r.hotkey = "\t"; },
                         [](Reglages& r) { r.hotkey = "Ctrl+Alt+Space"; }},
        CasNormalisation{"raccourci_garde_tel_quel", [](Reglages& r) { r.hotkey = " Ctrl+F1 "; }, nullptr},
        CasNormalisation{"listes_et_micro_intacts",
                         [](Reglages& r) {
                             // A blank microphone stays, unlike a blank language or hotkey. The
                             // empty "from" and the empty word stay as well, so normalising does
                             // not filter the lists.
                             r.microphone = "  ";
                             r.substitutions = {{"", "x", true}};
                             r.vocabulary = {""};
                             r.pause_media = true;
                         },
                         nullptr}),
    [](const testing::TestParamInfo<CasNormalisation>& info) { return std::string(info.param.nom); });

// Apart from the list above because operator== on floats holds -0.0 and 0.0 equal: a comparison of
// structs would pass even if the sign survived.
TEST(Normalisation, ZeroNegatifDevientZero) {
    Reglages r = defauts_avec([](Reglages& r) { r.temperature = -0.0f; });
    normaliser_reglages(r);
    // signbit reads the sign itself, the only thing that tells the two zeros apart.
    EXPECT_FALSE(std::signbit(r.temperature));
}

// The other tests lean on this. They build expected values from the defaults and compare them with
// settings that were normalised on load or save, which works only if normalising leaves the
// defaults as they are.
TEST(Defauts, DejaNormalises) {
    Reglages r = reglages_par_defaut();
    normaliser_reglages(r);
    EXPECT_EQ(r, reglages_par_defaut());
}

// ------------------------------------------------------------ float text

TEST(TexteF32, PlusCourteFormeRelue) {
    // A float and the exact text it must give. The same text is read back to recover the float.
    struct Cas {
        float valeur;
        const char* texte;
    };
    // The rows pin where the notation changes. On the small side 0.000001 is still written out and
    // 1e-7 takes an exponent; on the large side 1e12 is written out and 1e13 becomes "1e+13", with
    // its plus sign. Whole values written out keep ".0", so they still read as reals. 0.1f gives
    // "0.1" and not the longer digits of its exact binary value.
    const Cas cas[] = {
        {0.01f, "0.01"},         {0.0f, "0.0"},
        {1.0f, "1.0"},           {0.5f, "0.5"},
        {0.1f, "0.1"},           {0.000001f, "0.000001"},
        {0.0000015f, "0.0000015"}, {1e-7f, "1e-7"},
        {2.5e-7f, "2.5e-7"},     {123456.0f, "123456.0"},
        {1e12f, "1000000000000.0"}, {1e13f, "1e+13"},
        {-1.5f, "-1.5"},         {3.4028235e38f, "3.4028235e+38"},
        {16777216.0f, "16777216.0"}, {0.3f, "0.3"},
    };
    for (const auto& c : cas) {
        EXPECT_EQ(texte_f32(c.valeur), c.texte);
        // Exact equality is meant here: the short text must lead back to the very same float, not
        // to a close one, or settings would drift from one save to the next.
        EXPECT_EQ(std::stof(texte_f32(c.valeur)), c.valeur) << c.texte;
    }
}

// ------------------------------------------------------------ file layout

const char* const FICHIER_DEFAUTS =
    "{\n"
    "  \"hotkey\": \"Ctrl+Alt+Space\",\n"
    "  \"microphone\": \"\",\n"
    "  \"min_duration_ms\": 300,\n"
    "  \"max_duration_s\": 120,\n"
    "  \"silence_threshold\": 0.01,\n"
    "  \"start_beep\": true,\n"
    "  \"end_beep\": true,\n"
    "  \"beep_frequency_hz\": 880,\n"
    "  \"beep_duration_ms\": 80,\n"
    "  \"pause_media\": false,\n"
    "  \"model\": \"small\",\n"
    "  \"language\": \"auto\",\n"
    "  \"threads\": 4,\n"
    "  \"temperature\": 0.0,\n"
    "  \"live_transcription\": false,\n"
    "  \"compute\": \"windows-x64-cpu\",\n"
    "  \"injection_delay_ms\": 0,\n"
    "  \"auto_enter\": false,\n"
    "  \"leading_space\": false,\n"
    "  \"auto_capitalize\": true,\n"
    "  \"french_typography\": true,\n"
    "  \"copy_to_clipboard\": false,\n"
    "  \"substitutions\": [],\n"
    "  \"vocabulary\": [],\n"
    "  \"notifications\": true,\n"
    "  \"history_size\": 0,\n"
    "  \"auto_update\": true,\n"
    "  \"log_level\": \"info\",\n"
    "  \"show_advanced\": false\n"
    "}";

// The file of defaults has empty lists and plain texts only, so the layout of list elements and
// the escaping of characters are checked here, in the indented form and in the compact one.
TEST(TexteReglages, ListesNonVidesEtEchappements) {
    Reglages r = defauts_avec([](Reglages& r) {
        r.microphone = "Micro \"USB\" \\ é/\x01\t";
        r.substitutions = {{"virgule", ",", false}, {"a", "b", true}};
        r.vocabulary = {"Ivorel", ""};
    });
    const std::string texte = texte_reglages(r);
    EXPECT_THAT(texte, HasSubstr("  \"microphone\": \"Micro \\\"USB\\\" \\\\ é/\\u0001\\t\",\n"));
    // Indentation grows by two spaces a level: 2 for the setting, 4 for a list element, 6 for the
    // fields of a substitution. The order "from", "to", "case_sensitive" is part of the expected
    // text.
    EXPECT_THAT(texte, HasSubstr("  \"substitutions\": [\n"
                                 "    {\n"
                                 "      \"from\": \"virgule\",\n"
                                 "      \"to\": \",\",\n"
                                 "      \"case_sensitive\": false\n"
                                 "    },\n"
                                 "    {\n"
                                 "      \"from\": \"a\",\n"
                                 "      \"to\": \"b\",\n"
                                 "      \"case_sensitive\": true\n"
                                 "    }\n"
                                 "  ],\n"
                                 "  \"vocabulary\": [\n"
                                 "    \"Ivorel\",\n"
                                 "    \"\"\n"
                                 "  ],\n"));
    // The compact form has the same keys in the same order and differs by its white space alone.
    EXPECT_THAT(texte_reglages_compact(r),
                HasSubstr("\"substitutions\":[{\"from\":\"virgule\",\"to\":\",\",\"case_sensitive\":false},"
                          "{\"from\":\"a\",\"to\":\"b\",\"case_sensitive\":true}],\"vocabulary\":[\"Ivorel\",\"\"],"));
    // Reading the indented text back must give the starting value, which covers the escapes in
    // both directions and the empty word in the vocabulary.
    auto relu = decoder_reglages(texte);
    ASSERT_TRUE(relu.ok()) << relu.erreur();
    EXPECT_EQ(*relu, r);
}

// ------------------------------------------------------------ file on disk

class FichierReglages : public testing::Test {
protected:
    // Must stay the first member: the context and the paths below are initialised from it in order
    // of declaration, and it is destroyed after them.
    DossierTemporaire tmp;
    // A fixed environment whose APPDATA is the temporary folder, so loads and saves through this
    // context stay away from the settings of the account running the tests.
    const ContexteProgramme contexte = contexte_programme(EnvironnementFixe{{{"APPDATA", tmp.chemin().string()}}});
    // Only the path is built. The folder does not exist at the start of a test, which the tests on
    // a missing file depend on.
    std::filesystem::path dossier = tmp / IDENTIFIANT_APPLICATION;
    std::filesystem::path fichier = dossier / "reglages.json";
    std::filesystem::path temporaire = dossier / "reglages.json.tmp";
    // The first name given to a settings file that could not be decoded, when a save puts it
    // aside.
    std::filesystem::path invalide = dossier / "reglages.json.invalide";

    // The temporary files of saves beside the settings file.
    std::vector<std::filesystem::path> provisoires() const {
        // The iterator throws if the folder does not exist, so call this only once a save or a
        // helper has created it.
        std::vector<std::filesystem::path> trouves;
        for (const auto& e : std::filesystem::directory_iterator(dossier)) {
            const std::string n = e.path().filename().string();
            // The two conditions may share a dot: "reglages.json.tmp" starts with "reglages." and
            // ends with ".json.tmp", so it matches, and so does a name with something in between.
            // The settings file and the copies ending in ".invalide" do not.
            if (n.starts_with("reglages.") && n.ends_with(".json.tmp")) trouves.push_back(e.path());
        }
        return trouves;
    }
};

// Loading must have no effect on the disk: the folder is created by a save, not by a read. An
// environment without APPDATA gives the defaults as well, while a save in the same case returns an
// error.
TEST_F(FichierReglages, SansFichierLesDefautsEtRienNEstCree) {
    EXPECT_EQ(charger_reglages(contexte), reglages_par_defaut());
    EXPECT_FALSE(std::filesystem::exists(dossier));
    EXPECT_EQ(charger_reglages(contexte_programme(EnvironnementFixe())), reglages_par_defaut());
}

// The load says where its values came from: the defaults of a first run
// (no file, no folder) are told from those standing for a file the user has
// but that could not be read or decoded, with the reason.
TEST_F(FichierReglages, LaProvenanceTientLesDefautsDUnFichierAbimeAPart) {
    // concat changes the path it is called on, so it works on a copy and leaves the fixture's path
    // intact.
    const std::filesystem::path mis_de_cote = std::filesystem::path(fichier).concat(".invalide");
    struct Cas {
        const char* nom;
        std::function<void()> placer;
        ProvenanceReglages provenance;
        // Compared as a prefix, because the parser's messages go on with details after their
        // stable beginning.
        std::string raison;  // its beginning
    };
    // The rows must all end in the default values, as the loop checks. The readable file therefore
    // sets history_size to 0, which is the default, while the broken ones say 20: a value taken
    // from them in spite of the error would show.
    const Cas cas[] = {
        {"sans fichier", [] {}, ProvenanceReglages::aucun_fichier, ""},
        {"lu", [&] { ecrire_texte(fichier, R"({"history_size": 0})"); }, ProvenanceReglages::fichier, ""},
        {"virgule finale", [&] { ecrire_texte(fichier, R"({"history_size": 20,})"); },
         ProvenanceReglages::fichier_indecodable, "syntax error while parsing object key"},
        {"pas UTF-8", [&] { ecrire_texte(fichier, "{\"microphone\": \"\xff\"}"); },
         ProvenanceReglages::fichier_indecodable, "texte non UTF-8"},
        {"un dossier à sa place", [&] { std::filesystem::create_directories(fichier); },
         ProvenanceReglages::fichier_illisible, "Is a directory (os error 21)"},
        // The page set the user's undecodable file aside: no file, yet no
        // first run.
        {"mis de côté", [&] { ecrire_texte(mis_de_cote, R"({"history_size": 20,})"); },
         ProvenanceReglages::fichier_indecodable, "mis de côté sous reglages.json.invalide"},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        // Both places are cleared first, since the previous row may have left a file or a folder
        // there. remove_all copes with either, and with nothing at all.
        std::filesystem::remove_all(fichier);
        std::filesystem::remove(mis_de_cote);
        c.placer();
        const ReglagesCharges charges = charger_reglages_et_provenance(contexte);
        EXPECT_EQ(charges.provenance, c.provenance);
        // Cuts the message to the length of the expected beginning before comparing.
        EXPECT_EQ(charges.raison.substr(0, c.raison.size()), c.raison);
        // An empty prefix would match any message, so this line is what catches a reason given
        // where none is expected, or one that is lacking.
        EXPECT_EQ(charges.raison.empty(), c.raison.empty()) << charges.raison;
        // The plain load and the load with provenance must agree on the values; the second only
        // adds where they came from.
        EXPECT_EQ(charges.reglages, charger_reglages(contexte));
        EXPECT_EQ(charges.reglages, reglages_par_defaut());
    }
    EXPECT_EQ(charger_reglages_et_provenance(contexte_programme(EnvironnementFixe())).provenance,
              ProvenanceReglages::aucun_fichier);
}

// Compares byte for byte, so the order of the keys, the indentation and the lack of a final line
// feed are all held by this test. A new setting needs its line in FICHIER_DEFAUTS.
TEST_F(FichierReglages, EnregistrerLesDefautsEcritLeFichierExact) {
    auto r = enregistrer_reglages(reglages_par_defaut(), contexte);
    ASSERT_TRUE(r.ok()) << r.erreur();
    EXPECT_EQ(*r, reglages_par_defaut());
    const std::string texte = lire_texte(fichier);
    EXPECT_EQ(texte, FICHIER_DEFAUTS);
    // A line per setting between the braces' lines.
    EXPECT_EQ(static_cast<std::size_t>(std::count(texte.begin(), texte.end(), '\n')), REGLAGES_DECLARES.size() + 1);
    EXPECT_FALSE(std::filesystem::exists(temporaire));
    EXPECT_FALSE(std::filesystem::exists(invalide));
    EXPECT_EQ(charger_reglages(contexte), reglages_par_defaut());
}

// A save hands back what it wrote and not what it was given. A caller that goes on with its own
// copy would keep 0 threads while the file says 1.
TEST_F(FichierReglages, EnregistrerNormaliseEtRendLaCopie) {
    auto r = enregistrer_reglages(defauts_avec([](Reglages& r) {
                                      r.threads = 0;
                                      r.vocabulary = {"Ivorel"};
                                  }),
                                  contexte);
    ASSERT_TRUE(r.ok()) << r.erreur();
    EXPECT_EQ(r->threads, 1u);
    EXPECT_THAT(lire_texte(fichier), HasSubstr("\"threads\": 1,\n"));
    // What was returned, what is in the file and what the next load gives must be the same.
    EXPECT_EQ(charger_reglages(contexte), *r);
}

// The content is kept as raw bytes, because some rows hold a byte order mark or a byte that is not
// valid UTF-8.
struct CasChargement {
    const char* nom;
    std::string contenu;
    Modification attendu;  // applied to the defaults
};
void PrintTo(const CasChargement& cas, std::ostream* os) { *os << cas.nom; }

// FichierReglages already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class Chargement : public FichierReglages, public testing::WithParamInterface<CasChargement> {};

// A content that cannot be decoded gives the defaults without an error, and one that can be
// decoded is normalised on the way in.
TEST_P(Chargement, RepliSilencieuxEtNormalise) {
    ecrire_texte(fichier, GetParam().contenu);
    EXPECT_EQ(charger_reglages(contexte), defauts_avec(GetParam().attendu));
    // The file must survive even when it is rejected: it is the user's only copy until a save puts
    // it aside.
    EXPECT_EQ(lire_texte(fichier), GetParam().contenu) << "loading never touches the file";
}

// An explicit "defaults unchanged" for the rows below. The test passes attendu straight to
// defauts_avec, without the null check made for the normalisation cases.
auto rien = [](Reglages&) {};

// Most rejected rows also set model to "medium". Since the default is "small", they prove that one
// bad field discards the whole file and not just itself. Two rows show the limits of numbers: 1e40
// fits a double but not a float, becomes infinity and is then brought down to 1; 1e400 does not
// even fit a double, so the file is refused.
INSTANTIATE_TEST_SUITE_P(
    Cas, Chargement,
    testing::Values(
        CasChargement{"objet_vide", "{}", rien},
        CasChargement{"tableau_vide", "[]", rien},
        CasChargement{"threads_100", R"({"threads": 100})", [](Reglages& r) { r.threads = 64; }},
        CasChargement{"threads_negatif", R"({"threads": -1, "model": "medium"})", rien},
        CasChargement{"threads_reel", R"({"threads": 4.0, "model": "medium"})", rien},
        CasChargement{"raccourci_null", R"({"hotkey": null, "model": "medium"})", rien},
        CasChargement{"bip_entier", R"({"start_beep": 1, "model": "medium"})", rien},
        CasChargement{"champ_double", R"({"model": "medium", "model": "medium"})", rien},
        CasChargement{"substitution_sans_to", R"({"model": "medium", "substitutions": [{"from": "a"}]})", rien},
        CasChargement{"texte_apres", R"({"model": "medium"} x)", rien},
        CasChargement{"bom", "\xEF\xBB\xBF{\"model\": \"medium\"}", rien},
        CasChargement{"pas_utf8", "{\"model\": \"medium\", \"microphone\": \"\xff\"}", rien},
        CasChargement{"cles_inconnues_repetees", R"({"x": 1, "x": [{"y": null}], "model": "medium"})",
                      [](Reglages& r) { r.model = "medium"; }},
        CasChargement{"substitution_tableau", R"({"substitutions": [["a", "b"]]})",
                      [](Reglages& r) { r.substitutions = {{"a", "b", false}}; }},
        CasChargement{"seuil_1e40", R"({"silence_threshold": 1e40})", [](Reglages& r) { r.silence_threshold = 1; }},
        CasChargement{"seuil_1e400", R"({"silence_threshold": 1e400, "model": "medium"})", rien}),
    [](const testing::TestParamInfo<CasChargement>& info) { return std::string(info.param.nom); });

// The array form is positional and its first element is the hotkey. A load followed by a save
// turns it into the usual object with every setting, as the comparison with texte_reglages shows.
TEST_F(FichierReglages, ClesInconnuesAbandonneesALEnregistrement) {
    ecrire_texte(fichier, R"(["Ctrl+F2"])");
    ASSERT_TRUE(enregistrer_reglages(charger_reglages(contexte), contexte).ok());
    auto attendu = defauts_avec([](Reglages& r) { r.hotkey = "Ctrl+F2"; });
    EXPECT_EQ(lire_texte(fichier), texte_reglages(attendu));
}

TEST_F(FichierReglages, TemporaireRestantEstRecrit) {
    // Far longer than the settings text, so a write that did not cut the old content would leave a
    // tail of x and fail the exact comparison.
    ecrire_texte(temporaire, std::string(10000, 'x'));
    ASSERT_TRUE(enregistrer_reglages(reglages_par_defaut(), contexte).ok());
    EXPECT_EQ(lire_texte(fichier), FICHIER_DEFAUTS);
    EXPECT_FALSE(std::filesystem::exists(temporaire));
}

// The blocks build on each other: each one prepares a different obstacle on the disk, and the
// obstacle must be gone before the next, or the later message would come from the wrong cause.
TEST_F(FichierReglages, MessagesDEnregistrement) {
    EXPECT_EQ(enregistrer_reglages(reglages_par_defaut(), contexte_programme(EnvironnementFixe())).erreur(), "Variable APPDATA absente.");

    // A file where the folder should be.
    ecrire_texte(dossier, "");
    auto r = enregistrer_reglages(reglages_par_defaut(), contexte);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.erreur(), StartsWith("Répertoire de configuration non créé : "));
    // Only the shape of the system part is checked here, without a given error number.
    EXPECT_THAT(r.erreur(), HasSubstr("(os error "));
    // Frees the name so that the folder can be created by what follows.
    std::filesystem::remove(dossier);

    // A folder in place of the settings file: it is not read, so it is not
    // replaced.
    ecrire_texte(fichier / "dedans", "");
    // The save reads the present file before writing anything. As that read fails, it stops there,
    // which is why no temporary file is left behind.
    r = enregistrer_reglages(defauts_avec([](Reglages& r) { r.threads = 9; }), contexte);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erreur(), "Lecture impossible : Is a directory (os error 21)");
    EXPECT_TRUE(provisoires().empty());
    // The folder holds a file, so a plain remove would fail.
    std::filesystem::remove_all(fichier);

    // A folder where nothing can be created: the temporary file cannot be
    // written.
    ASSERT_TRUE(enregistrer_reglages(reglages_par_defaut(), contexte).ok());
    {
        // The flag stops even a process run as root, which permission bits would not. Setting it
        // takes a privilege and a file system that supports it, so a refusal skips the rest of the
        // test instead of failing it.
        if (!rendre_immuable(dossier, true)) GTEST_SKIP() << "attribut immuable refusé ici";
        // Must live in this inner block: the flag has to be off before the next block creates
        // files in the folder. As a destructor does the work, it also runs when an ASSERT leaves
        // the function early.
        LibererImmuable liberer(dossier);
        r = enregistrer_reglages(defauts_avec([](Reglages& r) { r.threads = 9; }), contexte);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.erreur(), "Écriture impossible : Operation not permitted (os error 1)");
    }
    // The failed save asked for 9 threads. The file still has the defaults, because the new text
    // goes to a temporary file first and not into the settings file.
    EXPECT_EQ(lire_texte(fichier), FICHIER_DEFAUTS);

    // A settings file that cannot be replaced: the new text stays in the
    // temporary file, and the next save removes it.
    {
        // This time only the file is locked. The folder still accepts a new file, so writing the
        // temporary one succeeds and the replacement is the step that fails, with a message of its
        // own.
        if (!rendre_immuable(fichier, true)) GTEST_SKIP() << "attribut immuable refusé ici";
        LibererImmuable liberer(fichier);
        r = enregistrer_reglages(defauts_avec([](Reglages& r) { r.threads = 9; }), contexte);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.erreur(), "Enregistrement impossible : Operation not permitted (os error 1)");
    }
    EXPECT_EQ(lire_texte(fichier), FICHIER_DEFAUTS);
    // ASSERT and not EXPECT, because the next line takes element 0 and would read past the end of
    // an empty vector.
    ASSERT_EQ(provisoires().size(), 1u);
    EXPECT_THAT(lire_texte(provisoires()[0]), HasSubstr("\"threads\": 9,"));
    ASSERT_TRUE(enregistrer_reglages(reglages_par_defaut(), contexte).ok());
    EXPECT_TRUE(provisoires().empty());
}

// Saving over a file that cannot be decoded would lose what the user wrote in it, so the save
// first moves it aside. The two contents fail for different reasons: a value out of range, and a
// byte that is not UTF-8.
TEST_F(FichierReglages, FichierIndecodableMisDeCoteAvantRemplacement) {
    const std::string casses[] = {
        R"({"threads": -1, "vocabulary": ["Ivorel"]})",
        "{\"vocabulary\": [\"\xff\"]}",
    };
    // The second copy never replaces the first: it takes the next free name.
    const std::filesystem::path copies[] = {invalide, dossier / "reglages.2.json.invalide"};
    // The second turn breaks the file again while the first copy still exists, which forces a new
    // name: reglages.json.invalide, then reglages.2.json.invalide.
    for (int i = 0; i < 2; ++i) {
        ecrire_texte(fichier, casses[i]);
        ASSERT_TRUE(enregistrer_reglages(reglages_par_defaut(), contexte).ok());
        EXPECT_EQ(lire_texte(fichier), FICHIER_DEFAUTS);
    }
    // Checked after both saves, so that a second save overwriting the first copy would be seen.
    // The bytes must be those of the broken files, unchanged.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(lire_texte(copies[i]), casses[i]);
    // A file that decodes is simply replaced.
    std::filesystem::remove(invalide);
    // The old copies have to go first, otherwise the existence check below would find one of them
    // and say nothing about the last save.
    std::filesystem::remove(copies[1]);
    ASSERT_TRUE(enregistrer_reglages(reglages_par_defaut(), contexte).ok());
    EXPECT_FALSE(std::filesystem::exists(invalide));
}

// Eight threads each add ten words to the same file. If two of them read the same state before
// either wrote, one word would be lost, so reading, changing and saving must happen as one step in
// modifier_reglages.
TEST_F(FichierReglages, ModificationsConcurrentesToutesGardees) {
    constexpr int FILS = 8, TOURS = 10;
    std::vector<std::thread> fils;
    for (int f = 0; f < FILS; ++f)
        fils.emplace_back([&, f] {
            for (int t = 0; t < TOURS; ++t) {
                // The words differ from one another, such as "3-7" for turn 7 of thread 3. The
                // change is given as a function so that it is applied to the state just read and
                // not to an older copy.
                auto r = modifier_reglages(
                    [&](Reglages& r) { r.vocabulary.push_back(std::to_string(f) + "-" + std::to_string(t)); }, contexte);
                EXPECT_TRUE(r.ok()) << r.erreur();
            }
        });
    // The threads must be joined before the file is read, and before the vector goes away:
    // destroying a thread that is still joinable ends the program.
    for (auto& f : fils) f.join();
    Reglages final = charger_reglages(contexte);
    // The default vocabulary is empty, so 8 times 10 gives 80 words. Only the number is checked,
    // since their order depends on how the threads interleave.
    EXPECT_EQ(final.vocabulary.size(), static_cast<std::size_t>(FILS * TOURS));
}



}  // namespace

// ------------------------------------------------------------ decoding text

namespace decodage {

// attendu decides the kind of case: set, the text must decode to the defaults with that change;
// null, it must be refused. Build rows with reussi and refus, which keep this rule.
struct CasDecodage {
    const char* nom;
    std::string texte;
    Modification attendu;     // success: applied to the defaults
    std::string erreur = {};  // failure: the message, up to the position
    // The end of the message, apart from its beginning so that the wording between the two need
    // not be written in full.
    std::string position = {};
};
void PrintTo(const CasDecodage& cas, std::ostream* os) { *os << cas.nom; }

// The default modification does nothing but is not null. A null one would turn the row into an
// expected refusal.
CasDecodage reussi(const char* nom, std::string texte, Modification attendu = [](Reglages&) {}) {
    return {nom, std::move(texte), std::move(attendu)};
}
CasDecodage refus(const char* nom, std::string texte, std::string erreur, std::string position) {
    return {nom, std::move(texte), nullptr, std::move(erreur), std::move(position)};
}

class DecodageTexte : public testing::TestWithParam<CasDecodage> {};

// Calls the decoder directly, without a file and without normalising, so the values are compared
// just as they were read.
TEST_P(DecodageTexte, ReglesStrictes) {
    const auto& cas = GetParam();
    auto r = decoder_reglages(std::string_view(cas.texte));
    if (cas.attendu) {
        ASSERT_TRUE(r.ok()) << r.erreur();
        EXPECT_EQ(*r, defauts_avec(cas.attendu));
    } else {
        // The streamed part is evaluated only when the assertion fails, that is when r does hold a
        // value, so dereferencing it there is valid. It shows what was decoded by mistake.
        ASSERT_FALSE(r.ok()) << texte_reglages_compact(*r);
        // An empty beginning or end matches any message; a row that leaves both empty checks the
        // refusal alone.
        EXPECT_THAT(r.erreur(), StartsWith(cas.erreur));
        EXPECT_THAT(r.erreur(), testing::EndsWith(cas.position));
    }
}

// The defaults in the array form, with one element more.
std::string trente_elements() {
    std::string compact = texte_reglages_compact(reglages_par_defaut());
    std::string tableau = "[";
    // Kept in a variable because items() refers to the object it is called on. Written in the loop
    // head, the parsed temporary could be destroyed before the first turn.
    auto valeurs = Json::parse(compact);
    // The keys are dropped, since the array form knows a setting by its position. The comma left
    // after the last value is closed by the 0 added on return: 29 settings and one more make 30.
    for (const auto& [cle, valeur] : valeurs.items()) tableau += valeur.dump() + ",";
    return tableau + "0]";
}

// The column is that of the last character of the faulty value: in {"threads": -1} the minus sign
// is at 13 and the digit at 14, so the message says 14. Unknown keys are skipped even when
// repeated, and keys are case-sensitive, so "Threads" is unknown; a known key given twice is
// refused. The parser is strict: comments, a trailing comma, a byte order mark or text after the
// value are errors.
INSTANTIATE_TEST_SUITE_P(
    Cas, DecodageTexte,
    testing::Values(
        reussi("objet_vide", "{}"), reussi("tableau_vide", "[]"), reussi("blancs_autour", " \t\r\n{}\n "),
        reussi("pas_de_bornes", R"({"threads": 100, "temperature": -0.5})",
               [](Reglages& r) {
                   // The decoder checks types and not ranges, so 100 stays here, while loading the
                   // same value from a file gives 64.
                   r.threads = 100;
                   r.temperature = -0.5f;
               }),
        reussi("u32_maximum", R"({"threads": 4294967295})", [](Reglages& r) { r.threads = 4294967295u; }),
        reussi("reel_depuis_entier", R"({"temperature": 1, "silence_threshold": 0.01})",
               [](Reglages& r) {
                   // An integer is accepted for a real setting. The reverse does not hold: 4.0 is
                   // refused for threads, although its value is whole.
                   r.temperature = 1;
                   r.silence_threshold = 0.01f;
               }),
        reussi("reel_hors_f32_infini", R"({"silence_threshold": 1e40, "temperature": -1e40})",
               [](Reglages& r) {
                   // 1e40 is beyond the largest float, about 3.4e38, but within a double, so it is
                   // read and narrows to infinity. Normalising brings it back to a bound later.
                   r.silence_threshold = std::numeric_limits<float>::infinity();
                   r.temperature = -std::numeric_limits<float>::infinity();
               }),
        reussi("cles_inconnues", R"({"x": [1, {"y": null}], "x": 2, "Threads": "a", "threads": 8})",
               [](Reglages& r) { r.threads = 8; }),
        reussi("echappements", R"({"hotkey": "\u00e9\n\"", "vocabulary": ["", "a\/b"]})",
               [](Reglages& r) {
                   r.hotkey = "é\n\"";
                   r.vocabulary = {"", "a/b"};
               }),
        reussi("substitutions_deux_formes",
               R"({"substitutions": [["a", "b"], ["c", "d", true],
                   {"to": "y", "from": "x", "extra": [1], "extra": 2},
                   {"from": "", "to": "z", "case_sensitive": true}]})",
               [](Reglages& r) {
                   // In array form the third element may be left out and then means false. In
                   // object form the keys come in any order, and the unknown "extra" is ignored
                   // although it appears twice.
                   r.substitutions = {{"a", "b", false}, {"c", "d", true}, {"x", "y", false}, {"", "z", true}};
               }),
        reussi("forme_tableau", R"(["a", "b"])",
               [](Reglages& r) {
                   // A short array fills the first settings and leaves the others at their
                   // defaults. A substitution is stricter: an array with a single element is
                   // refused.
                   r.hotkey = "a";
                   r.microphone = "b";
               }),
        refus("u32_negatif", R"({"threads": -1})", "invalid value: integer `-1`, expected u32",
              " at line 1 column 14"),
        refus("u32_moins_zero", R"({"threads": -0})", "invalid value: integer `0`, expected u32",
              " at line 1 column 14"),
        refus("u32_reel_entier", R"({"threads": 4.0})", "invalid type: floating point `4.0`, expected u32",
              " at line 1 column 15"),
        refus("u32_exposant", R"({"threads": 1e3})", "invalid type: floating point `1e3`, expected u32",
              " at line 1 column 15"),
        refus("u32_trop_grand", R"({"threads": 4294967296})", "invalid value: integer `4294967296`, expected u32",
              " at line 1 column 22"),
        refus("u32_chaine", R"({"threads": "4"})", "invalid type: string \"4\", expected u32",
              " at line 1 column 15"),
        refus("position_multiligne", "{\n  \"model\": \"medium\",\n  \"threads\": -1\n}",
              "invalid value: integer `-1`", " at line 3 column 15"),
        refus("texte_null", R"({"hotkey": null})", "invalid type: null, expected a string", ""),
        refus("booleen_entier", R"({"start_beep": 1})", "invalid type: integer `1`, expected a boolean", ""),
        refus("reel_chaine", R"({"temperature": "0"})", "invalid type: string \"0\", expected f32", ""),
        refus("reel_hors_f64", R"({"silence_threshold": 1e400})", "number overflow parsing '1e400'", " at line 1 column 27"),
        refus("reel_hors_f64_cle_inconnue", R"({"x": 1e400})", "", ""),
        refus("liste_pas_tableau", R"({"vocabulary": "mot"})", "invalid type: string \"mot\", expected a sequence",
              ""),
        refus("liste_element", R"({"vocabulary": ["a", 1]})", "invalid type: integer `1`, expected a string", ""),
        refus("liste_objet", R"({"substitutions": {}})", "invalid type: map, expected a sequence", ""),
        refus("champ_double", R"({"threads": 1, "threads": 1})", "duplicate field `threads`", ""),
        refus("champ_double_substitution", R"({"substitutions": [{"from": "a", "from": "b", "to": ""}]})",
              "duplicate field `from`", ""),
        refus("substitution_sans_from_ni_to", R"({"substitutions": [{}]})", "missing field `from`", ""),
        refus("substitution_sans_to", R"({"substitutions": [{"from": "a"}]})", "missing field `to`", ""),
        refus("substitution_scalaire", R"({"substitutions": ["a"]})",
              "invalid type: string \"a\", expected struct Substitution", ""),
        refus("substitution_casse_chaine", R"({"substitutions": [["a", "b", "oui"]]})",
              "invalid type: string \"oui\", expected a boolean", ""),
        refus("substitution_un_element", R"({"substitutions": [["a"]]})",
              "invalid length 1, expected struct Substitution with 3 elements", ""),
        refus("substitution_quatre_elements", R"({"substitutions": [["a", "b", true, 1]]})",
              "invalid length 4, expected fewer elements in array", ""),
        refus("trente_elements", trente_elements(), "invalid length 30, expected fewer elements in array", ""),
        refus("racine_nombre", "5", "invalid type: integer `5`, expected struct Reglages", " at line 1 column 1"),
        refus("racine_null", "null", "invalid type: null, expected struct Reglages", ""),
        refus("texte_apres", "{} x", "syntax error while parsing value - invalid literal", " at line 1 column 4"),
        refus("second_objet", "{}{}", "syntax error", ""), refus("vide", "", "syntax error", ""),
        refus("blancs_seuls", " \n", "syntax error", ""), refus("bom", "\xEF\xBB\xBF{}", "syntax error", ""),
        refus("virgule_finale", R"({"threads": 1,})", "syntax error", ""),
        refus("commentaire", "{} // note", "syntax error", ""),
        refus("chaine_pas_utf8", "{\"x\": \"\xff\"}", "syntax error", ""),
        refus("surrogat_isole", R"({"hotkey": "\ud800"})", "syntax error", "")),
    [](const testing::TestParamInfo<CasDecodage>& info) { return std::string(info.param.nom); });

}  // namespace decodage
