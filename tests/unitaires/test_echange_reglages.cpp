// services-essai: aucun
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "coeur/contexte_programme.hpp"
#include "coeur/echange_reglages.hpp"
#include "plateforme/environnement.hpp"
#include "support/dossier_temporaire.hpp"
#include "support/reglages_test.hpp"

using namespace ivorel;
using ivorel::plateforme::EnvironnementFixe;
using ivorel::test::defauts_avec;
using ivorel::test::DossierTemporaire;
using ivorel::test::Modification;
using ivorel::test::REPONSE_DEFAUTS;
using ivorel::test::ecrire_texte;
using ivorel::test::lire_texte;
using testing::HasSubstr;
using testing::Not;

namespace {

// ------------------------------------------------------------ decoding a value

struct CasValeur {
    // It becomes the suffix of the generated test name, so it must be unique in the list and use
    // only letters, digits and underscores; googletest rejects other names.
    const char* nom;
    Json valeur;
    Modification attendu;     // success: applied to the defaults
    std::string erreur = {};  // failure: the whole message
};
void PrintTo(const CasValeur& cas, std::ostream* os) { *os << cas.nom; }

// Without a third argument the modification does nothing, so the value has to decode to the
// untouched defaults. The function is still set, and that is what marks the case as a success.
CasValeur accepte(const char* nom, Json valeur, Modification attendu = [](Reglages&) {}) {
    return {nom, std::move(valeur), std::move(attendu)};
}
// The null modification makes `attendu` test as false, which sends the case down the failure
// branch of the test.
CasValeur refuse(const char* nom, Json valeur, std::string erreur) {
    return {nom, std::move(valeur), nullptr, std::move(erreur)};
}

// Builds the positional form of the record with one element too many: the values of the default
// reply, then an extra 0. The expected message counts 30 elements, so the defaults supply 29.
// Adding a field to the record changes that count and the message of the `trente_elements` case
// with it.
Json trente_elements() {
    Json tableau = Json::array();
    const Json defauts = Json::parse(REPONSE_DEFAUTS);
    // The keys are dropped and each value keeps a type its field accepts, so the length is the
    // only thing left to refuse.
    for (const auto& [cle, valeur] : defauts.items()) tableau.push_back(valeur);
    tableau.push_back(0);
    return tableau;
}

class DecodageValeur : public testing::TestWithParam<CasValeur> {};

// Runs each case in one of two ways: a success is compared with the whole record, so a field
// changed by accident fails too, and a refusal is compared with the whole message.
TEST_P(DecodageValeur, NombresJugesParLeurForme) {
    const auto& cas = GetParam();
    auto r = decoder_reglages(cas.valeur);
    if (cas.attendu) {
        // The assertion has to stop the test here, since the next line dereferences the result.
        ASSERT_TRUE(r.ok()) << r.erreur();
        EXPECT_EQ(*r, defauts_avec(cas.attendu));
    } else {
        ASSERT_FALSE(r.ok()) << texte_reglages_compact(*r);
        EXPECT_EQ(r.erreur(), cas.erreur);
    }
}

// An integer is accepted for a real field, but a number written as a real is refused for an
// integer field even when it is whole: `4.0` fails, and `1e3` is reported as `1000.0`. 4294967296
// is 2^32, one more than a u32 can hold. 1e39 is beyond the largest float, about 3.4e38, and
// decodes to infinity instead of failing.
INSTANTIATE_TEST_SUITE_P(
    Cas, DecodageValeur,
    testing::Values(
        accepte("objet_vide", Json::object()), accepte("tableau_vide", Json::array()),
        accepte("inconnue_tableau", Json::parse(R"({"threads": 8, "inconnue": [1, {"a": null}]})"),
                [](Reglages& r) { r.threads = 8; }),
        accepte("threads_4", Json::parse(R"({"threads": 4})")),
        accepte("pas_normalise", Json::parse(R"({"threads": 0, "hotkey": ""})"),
                [](Reglages& r) {
                    // Decoding keeps out-of-range values as they are. They are corrected on
                    // writing, where EcrireRepondLeRecordEnregistre sees the same 0 become 1 and
                    // the empty hotkey become Ctrl+Alt+Space.
                    r.threads = 0;
                    r.hotkey = "";
                }),
        accepte("reel_depuis_entiers", Json::parse(R"({"temperature": 1, "silence_threshold": -1})"),
                [](Reglages& r) {
                    r.temperature = 1;
                    r.silence_threshold = -1;
                }),
        accepte("reel_infini", Json::parse(R"({"silence_threshold": 1e39})"),
                [](Reglages& r) { r.silence_threshold = std::numeric_limits<float>::infinity(); }),
        accepte("deux_chaines", Json::parse(R"(["a", "b"])"),
                [](Reglages& r) {
                    // An array fills the fields by position, and the fields after its last element
                    // keep their defaults.
                    r.hotkey = "a";
                    r.microphone = "b";
                }),
        accepte("substitution_tableau", Json::parse(R"({"substitutions": [["a", "b"], {"from": "c", "to": "d"}]})"),
                [](Reglages& r) { r.substitutions = {{"a", "b", false}, {"c", "d", false}}; }),
        refuse("threads_4_5", Json::parse(R"({"threads": 4.5})"), "invalid type: floating point `4.5`, expected u32"),
        refuse("threads_4_0", Json::parse(R"({"threads": 4.0})"), "invalid type: floating point `4.0`, expected u32"),
        refuse("threads_double", Json{{"threads", 4.0}}, "invalid type: floating point `4.0`, expected u32"),
        refuse("threads_1e3", Json::parse(R"({"threads": 1e3})"),
               "invalid type: floating point `1000.0`, expected u32"),
        refuse("threads_negatif", Json::parse(R"({"threads": -1})"), "invalid value: integer `-1`, expected u32"),
        refuse("threads_2_32", Json::parse(R"({"threads": 4294967296})"),
               "invalid value: integer `4294967296`, expected u32"),
        refuse("threads_chaine", Json::parse(R"({"threads": "4"})"), "invalid type: string \"4\", expected u32"),
        refuse("raccourci_null", Json::parse(R"({"hotkey": null})"), "invalid type: null, expected a string"),
        refuse("trente_elements", trente_elements(), "invalid length 30, expected fewer elements in array"),
        refuse("substitution_quatre", Json::parse(R"({"substitutions": [["a", "b", false, 1]]})"),
               "invalid length 4, expected fewer elements in array"),
        refuse("substitution_sans_to", Json::parse(R"({"substitutions": [{"from": "a"}]})"), "missing field `to`"),
        refuse("racine_chaine", Json("x"), "invalid type: string \"x\", expected struct Reglages")),
    [](const testing::TestParamInfo<CasValeur>& info) { return std::string(info.param.nom); });

// ------------------------------------------------------------ replies

TEST(ReponseReglages, CompacteDansLOrdreDesChamps) {
    EXPECT_EQ(commandes::reglages_par_defaut().valeur(), REPONSE_DEFAUTS);
    auto avec_listes = repondre_reglages(defauts_avec([](Reglages& r) {
        r.substitutions = {{"a", "b", false}};
        r.vocabulary = {"x"};
    }));
    EXPECT_THAT(*avec_listes,
                HasSubstr(R"("substitutions":[{"from":"a","to":"b","case_sensitive":false}],"vocabulary":["x"],)"));
    // A failure passes through unchanged, so the caller receives the original message and not a
    // reply text.
    auto message = repondre_reglages(echec("Variable APPDATA absente."));
    ASSERT_FALSE(message.ok());
    EXPECT_EQ(message.erreur(), "Variable APPDATA absente.");
}

// ------------------------------------------------------------ commands

class CommandesReglages : public testing::Test {
protected:
    // Must stay declared before the members below: their initialisers use it, and members are
    // initialised in declaration order.
    DossierTemporaire tmp;
    EnvironnementFixe env{{{"APPDATA", tmp.chemin().string()}}};
    std::filesystem::path fichier = tmp / IDENTIFIANT_APPLICATION / "reglages.json";
    std::filesystem::path invalide = tmp / IDENTIFIANT_APPLICATION / "reglages.json.invalide";

    // The reply of `lire_reglages` and what it wrote on the error stream.
    std::pair<std::string, std::string> lire(const plateforme::Environnement& e) {
        // The capture has to begin before the call and end right after it; googletest allows only
        // one capture of a stream at a time.
        testing::internal::CaptureStderr();
        auto reponse = commandes::lire_reglages(contexte_programme(e));
        std::string erreurs = testing::internal::GetCapturedStderr();
        // An EXPECT, because ASSERT macros cannot be used in a function that returns a value.
        EXPECT_TRUE(reponse.ok());
        return {reponse.valeur(), erreurs};
    }
};

TEST_F(CommandesReglages, EcrireRepondLeRecordEnregistre) {
    // Three values that decode but are out of range: each must come back corrected in the reply,
    // the infinite threshold as 1.0.
    auto decode = decoder_reglages(Json::parse(R"({"threads": 0, "silence_threshold": 1e39, "hotkey": ""})"));
    ASSERT_TRUE(decode.ok()) << decode.erreur();
    auto reponse = commandes::ecrire_reglages(*decode, contexte_programme(env));
    ASSERT_TRUE(reponse.ok()) << reponse.erreur();
    EXPECT_THAT(*reponse, HasSubstr(R"("hotkey":"Ctrl+Alt+Space",)"));
    EXPECT_THAT(*reponse, HasSubstr(R"("silence_threshold":1.0,)"));
    EXPECT_THAT(*reponse, HasSubstr(R"("threads":1,)"));
    // Reading the file back gives the same text, so the reply shows what was saved and not what
    // was sent.
    EXPECT_EQ(lire(env).first, *reponse);

    // Without APPDATA writing is an error, whereas reading in the same situation falls back to the
    // defaults.
    auto sans_dossier = commandes::ecrire_reglages(reglages_par_defaut(), contexte_programme(EnvironnementFixe()));
    ASSERT_FALSE(sans_dossier.ok());
    EXPECT_EQ(sans_dossier.erreur(), "Variable APPDATA absente.");
}

TEST_F(CommandesReglages, LireSansFichierNiVariable) {
    EXPECT_EQ(lire(env), std::make_pair(std::string(REPONSE_DEFAUTS), std::string()));
    // Reading must not create the settings folder as a side effect.
    EXPECT_FALSE(std::filesystem::exists(fichier.parent_path()));
    // A missing variable still gives the defaults, but leaves one line on the error stream; a
    // missing file leaves none.
    EXPECT_EQ(lire(EnvironnementFixe()),
              std::make_pair(std::string(REPONSE_DEFAUTS), std::string("Variable APPDATA absente.\n")));
}

TEST_F(CommandesReglages, LireGardeLesFichiersQuiSeLisent) {
    struct Cas {
        std::string contenu;
        const char* dans_la_reponse;
    };
    const Cas cas[] = {
        {"{}", R"("threads":4,)"},
        {R"({"threads": 500})", R"("threads":64,)"},
        {"{\"microphone\": \"\xff\", \"threads\": 8}", R"("threads":4,)"},  // not UTF-8: defaults, silently
    };
    for (const auto& c : cas) {
        ecrire_texte(fichier, c.contenu);
        auto [reponse, erreurs] = lire(env);
        EXPECT_THAT(reponse, HasSubstr(c.dans_la_reponse));
        EXPECT_EQ(erreurs, "");
        // The correction exists only in the reply: 500 threads are answered as 64 while the file
        // still says 500.
        EXPECT_EQ(lire_texte(fichier), c.contenu);
        EXPECT_FALSE(std::filesystem::exists(invalide));
    }
}

TEST_F(CommandesReglages, LireMetDeCoteUnFichierIndecodable) {
    // One text has a value that its field refuses, the other names the same key twice; both count
    // as undecodable.
    for (const std::string contenu : {R"({"threads": -1, "vocabulary": ["Ivorel"]})", R"({"model": "a", "model": "b"})"}) {
        // Occupies the first name for a set-aside file, which forces the program to choose the
        // numbered one.
        ecrire_texte(invalide, "plus ancien");
        ecrire_texte(fichier, contenu);
        auto [reponse, erreurs] = lire(env);
        EXPECT_EQ(reponse, REPONSE_DEFAUTS);
        // Decodes the same text directly to obtain the reason, so the expected line follows the
        // decoder's own wording.
        auto lu = decoder_reglages(std::string_view(contenu));
        EXPECT_EQ(erreurs, "Settings file is invalid (" + lu.erreur() + "), falling back to defaults\n");
        EXPECT_FALSE(std::filesystem::exists(fichier));
        // The earlier copy stays; this one takes the next free name.
        EXPECT_EQ(lire_texte(invalide), "plus ancien");
        EXPECT_EQ(lire_texte(tmp / IDENTIFIANT_APPLICATION / "reglages.2.json.invalide"), contenu);
        // Frees the numbered name, so that the second text is set aside under it as well.
        std::filesystem::remove(tmp / IDENTIFIANT_APPLICATION / "reglages.2.json.invalide");

        // The bad file is gone by now, so a second read is the plain case of a missing file:
        // defaults and no message.
        auto [encore, silence] = lire(env);
        EXPECT_EQ(encore, REPONSE_DEFAUTS);
        EXPECT_EQ(silence, "");
    }
}

}  // namespace
