// services-essai: aucun
// The engine's initial prompt and the texts of the dictation preconditions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coeur/transcription.hpp"

using namespace ivorel;

namespace {

// The count n is of copies, not bytes: repete("é", 300) is 300 characters long but holds 600
// bytes, which is what the budget test relies on. With n at 0 the result is empty.
std::string repete(const std::string& motif, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += motif;
    return s;
}

// Builds settings from just the two lists that feed the prompt. Each target becomes one
// substitution whose source is "x", because the cases vary only the targets. Leaving out the
// second argument adds no substitution at all.
Reglages avec(std::vector<std::string> vocabulaire, std::vector<std::string> cibles = {}) {
    Reglages r;
    r.vocabulary = std::move(vocabulaire);
    for (auto& c : cibles) r.substitutions.push_back(Substitution{"x", std::move(c), false});
    return r;
}

}  // namespace

TEST(TermesSubstitutions, SeulesLesCiblesQuiRessemblentADesTermes) {
    // One capital and 39 small letters make exactly 40 ASCII characters in a single word, so only
    // the length rule can decide this case; one more "b" makes 41 and tips it over.
    const std::string quarante = "A" + repete("b", 39);
    const std::vector<std::string> cibles = {
        "Mont Saint-Michel",  // kept
        "rendez-vous",        // no capital
        "A B C D",            // four words
        "A B C",              // three words: kept
        "  NASA  ",           // kept, trimmed
        quarante,             // 40 characters: kept
        quarante + "b",       // 41 characters
        "Ève",                // an accented capital counts
        "\u3000\u00A0",       // blank
        "",
        "12:30",  // no upper-case character
    };
    std::vector<Substitution> subs;
    // The source text and the flag are the same for each entry, so the outcome depends on the
    // target alone.
    for (const auto& c : cibles) subs.push_back(Substitution{"peu importe", c, true});
    // Comparing whole vectors also pins the order of the input and the trimming: "  NASA  " must
    // come back as "NASA", in third place.
    EXPECT_EQ(termes_substitutions(subs),
              (std::vector<std::string>{"Mont Saint-Michel", "A B C", "NASA", quarante, "Ève"}));
}

TEST(InviteInitiale, TermesRognesSansDoublons) {
    const struct {
        const char* nom;
        Reglages reglages;
        std::optional<std::string> attendu;
    } cas[] = {
        {"vocabulaire", avec({"  Loire ", "loire", "", "Lyon"}), "Loire, Lyon"},
        {"le vocabulaire passe avant les cibles", avec({"Paris"}, {"PARIS"}), "Paris"},
        {"cibles après le vocabulaire", avec({"Lyon"}, {"rendez-vous", "  NASA  ", "Mont Saint-Michel"}),
         "Lyon, NASA, Mont Saint-Michel"},
        {"minuscules complètes", avec({"ΟΔΟΣ"}, {"Οδος"}), "ΟΔΟΣ"},
        {"rien d'utilisable", avec({" ", "\t"}, {"rendez-vous", "A B C D"}), std::nullopt},
        {"rien du tout", avec({}), std::nullopt},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        // An optional is compared, so a prompt with nothing usable has to be absent; an empty
        // string would not pass.
        EXPECT_EQ(invite_initiale(c.reglages), c.attendu);
    }
}

TEST(InviteInitiale, BudgetDeSixCentsCaracteres) {
    // Counted in characters, not bytes: "é" is two bytes in UTF-8.
    const std::string t300 = repete("é", 300);
    // The separator ", " uses up the budget too: 300 + 2 + 298 is exactly 600, so both terms fit.
    const std::string t298 = repete("a", 298);
    // One character more than t298, so 300 + 2 + 299 is 601 and the term is refused. The "ccc"
    // behind it would fit (300 + 2 + 3 = 305) but is expected to be left out as well: the first
    // term that doesn't fit ends the list instead of being skipped.
    const std::string t299 = repete("b", 299);
    const struct {
        const char* nom;
        std::vector<std::string> termes;
        std::optional<std::string> attendu;
    } cas[] = {
        {"300 + 2 + 298 = 600 : les deux", {t300, t298}, t300 + ", " + t298},
        {"300, 299, 3 : seul le premier", {t300, t299, "ccc"}, t300},
        {"un terme de 601 : rien", {repete("é", 601)}, std::nullopt},
        {"un terme de 600 : accepté", {repete("é", 600)}, repete("é", 600)},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        EXPECT_EQ(invite_initiale(avec(c.termes)), c.attendu);
    }
}

TEST(ErreurPrealable, TextesFrancais) {
    const struct {
        ErreurPrealable erreur;
        std::string texte;
    } cas[] = {
        {{ErreurPrealable::ModeleInconnu, "Small"},
         "Le mod\u00e8le \u00ab Small \u00bb n'existe pas. Choisissez-en un dans les r\u00e9glages."},
        {{ErreurPrealable::ModeleInconnu, ""},
         "Le mod\u00e8le \u00ab  \u00bb n'existe pas. Choisissez-en un dans les r\u00e9glages."},
        {{ErreurPrealable::ModeleNonTelecharge, "medium"},
         "Le mod\u00e8le \u00ab medium \u00bb n'est pas t\u00e9l\u00e9charg\u00e9. Ouvrez les r\u00e9glages pour "
         "l'installer."},
        {{ErreurPrealable::AucunMoteur, ""}, "Aucun programme de transcription n'est disponible sur ce syst\u00e8me."},
        {{ErreurPrealable::MoteurNonInstalle, ""},
         "Le programme de transcription n'est pas install\u00e9. Ouvrez les r\u00e9glages pour l'installer."},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.texte);
        // The model's name goes in as given: "Small" keeps its capital, and an empty name leaves
        // two spaces between the quotation marks.
        EXPECT_EQ(texte_erreur_prealable(c.erreur), c.texte);
    }
}
