// services-essai: aucun
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coeur/texte.hpp"

using namespace ivorel;

namespace {

// "⍽" in the tables below stands for the no-break space.
std::string nb(std::string texte) {
    // The mark is one character but several bytes in UTF-8, so it is compared as a substring and
    // skipped by its whole size, while other bytes are copied one by one. A match cannot begin in
    // the middle of another character, because a UTF-8 lead byte never appears there.
    std::string sortie;
    const std::string marque = "⍽";
    for (std::size_t i = 0; i < texte.size();) {
        if (texte.compare(i, marque.size(), marque) == 0) {
            sortie += "\u00A0";
            i += marque.size();
        } else {
            sortie += texte[i++];
        }
    }
    return sortie;
}

// Braces fill the fields by position, so the parameters keep the order of the structure: the text
// to find, its replacement, then the case flag.
Substitution sub(std::string from, std::string to, bool case_sensitive) {
    return Substitution{std::move(from), std::move(to), case_sensitive};
}

}  // namespace

TEST(Unicode, DecodageAvecPertes) {
    // The literal after \xFF is split because a hexadecimal escape takes in every hex digit that
    // follows, and "b" is one. The row with a NUL gives its length of 3, since construction from a
    // bare literal would stop at "a". For the surrogate, ED may not be followed by A0, so each of
    // the three bytes is replaced on its own.
    const struct {
        std::string octets;
        std::string attendu;
    } cas[] = {
        {"Bonjour à tous", "Bonjour à tous"},
        {"a\xFF" "b", "a\uFFFD" "b"},
        {"\xE2\x82", "\uFFFD"},                    // cut-off sequence: one replacement
        {"\xC0\xAF", "\uFFFD\uFFFD"},              // overlong form: two ill-formed bytes
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},    // UTF-16 surrogate encoded in UTF-8
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // outside the BMP, valid
        {"\uFFFD", "\uFFFD"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.octets);
        EXPECT_EQ(decoder_avec_pertes(c.octets), c.attendu);
    }
}

TEST(Unicode, RognerSelonWhiteSpace) {
    // Both ends lose Unicode spaces as well as ASCII ones; the next check shows that inner runs
    // stay as they are.
    EXPECT_EQ(rogner("\u3000\t Loire \u00A0\u2029\r\n"), "Loire");
    EXPECT_EQ(rogner("  a  b  "), "a  b");
    EXPECT_EQ(rogner(" \u0085\u1680\u202F "), "");
    // The zero-width space does not have the White_Space property.
    EXPECT_EQ(rogner("\u200Bx\u200B"), "\u200Bx\u200B");
}

TEST(Unicode, CasseComplete) {
    EXPECT_EQ(minuscules("ÉTÉ à PARIS"), "été à paris");
    EXPECT_EQ(minuscules("İ"), "i\u0307");  // one character becomes two
    EXPECT_EQ(minuscules("ΟΔΟΣ ΟΔΟΣ"), "οδος οδος");  // final sigma
    EXPECT_EQ(minuscules("I"), "i");  // no Turkish rule, whatever the locale
    EXPECT_EQ(majuscules("ßeta"), "SSETA");
    // Characters are code points, not bytes: "été" takes five bytes and counts 3, and the
    // four-byte sequence below counts 1.
    EXPECT_EQ(nombre_caracteres("été"), 3u);
    EXPECT_EQ(nombre_caracteres("\xF0\x9F\x98\x80"), 1u);
    EXPECT_EQ(nombre_caracteres(""), 0u);
}

TEST(Unicode, DecoupageEnLignes) {
    // A line feed ends a line rather than separating two, so "a\n" gives one line and "a\n\n"
    // gives "a" and an empty one. A carriage return is dropped only just before a line feed, and
    // other spaces are kept.
    const struct {
        std::string texte;
        std::vector<std::string> lignes;
    } cas[] = {
        {"", {}},
        {"\n", {""}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\n\n", {"a", ""}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\n", {"a\rb"}},  // a lone carriage return stays in its line
        {"\r\n a \r\n\r\n  b\n", {"", " a ", "", "  b"}},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.texte);
        EXPECT_EQ(decouper_lignes(c.texte), c.lignes);
    }
}

TEST(PostTraitement, Substitutions) {
    // Rules run in list order, each on the result of the one before: "un" becomes "deux", then
    // "trois", but with the rules swapped it stops at "deux". Within one rule the scan goes left
    // to right and never rereads what it wrote, so "aaa" with "aa" to "b" gives "ba". An empty
    // search text changes nothing. Without case, a text holding "İ", whose lower case is two
    // characters, comes back whole, even its "gps".
    const struct {
        const char* nom;
        std::string texte;
        std::vector<Substitution> regles;
        std::string attendu;
    } cas[] = {
        {"sans casse", "Le Gps et le gps", {sub("gps", "GPS", false)}, "Le GPS et le GPS"},
        {"avec casse", "Le Gps et le gps", {sub("gps", "GPS", true)}, "Le Gps et le GPS"},
        {"sans chevauchement, sans casse", "aaa", {sub("aa", "b", false)}, "ba"},
        {"sans chevauchement, avec casse", "aaa", {sub("aa", "b", true)}, "ba"},
        {"remplacement non relu", "ab", {sub("a", "aa", false)}, "aab"},
        {"enchaînées", "un", {sub("un", "deux", false), sub("deux", "trois", false)}, "trois"},
        {"ordre inverse", "un", {sub("deux", "trois", false), sub("un", "deux", false)}, "deux"},
        {"from vide", "texte", {sub("", "X", false), sub("", "X", true)}, "texte"},
        {"to vide", "euh bon euh", {sub("euh", "", false)}, " bon "},
        {"accents sans casse", "Un ÉTÉ chaud", {sub("été", "hiver", false)}, "Un hiver chaud"},
        {"casse hors motif gardée", "ÀB àb", {sub("b", "c", false)}, "Àc àc"},
        {"İ sans casse : inchangé", "İstanbul gps", {sub("gps", "GPS", false)}, "İstanbul gps"},
        {"İ avec casse : appliqué", "İstanbul gps", {sub("gps", "GPS", true)}, "İstanbul GPS"},
        {"motif plus long que le texte", "ab", {sub("abc", "x", false)}, "ab"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        EXPECT_EQ(appliquer_substitutions(c.texte, c.regles), c.attendu);
    }
}

TEST(PostTraitement, MajusculeInitiale) {
    // The first letter is raised even after digits, spaces or guillemets, and nothing after it
    // changes: "ça" stays lower case although it follows a full stop.
    const struct {
        std::string texte;
        std::string attendu;
    } cas[] = {
        {"3 pommes", "3 Pommes"},
        {"ßeta", "SSeta"},
        {"123", "123"},
        {"", ""},
        {"« éclair »", "« Éclair »"},
        {"ǆungla", "Ǆungla"},  // the upper-case form, not the title-case one
        {"ŉ", "\u02BCN"},        // one character, two in capitals
        {"bonjour. ça va", "Bonjour. ça va"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.texte);
        EXPECT_EQ(majuscule_initiale(c.texte), c.attendu);
    }
}

TEST(PostTraitement, TypographieFrancaise) {
    // A run of marks gets a single no-break space in front, replacing any spaces there, when a
    // space, a closing sign or the end follows. That leaves "12:30", "C:\\Users" and "Note :voir"
    // alone, as well as marks that open the text. The space before "»" changes at the end of the
    // text but not before a comma.
    const struct {
        std::string texte;
        std::string attendu;
    } cas[] = {
        {"Bonjour ! Ça va ?", "Bonjour⍽! Ça va⍽?"},
        {"Quoi?!", "Quoi⍽?!"},
        {"Super!!", "Super⍽!!"},
        {"!!", "!!"},
        {"Attention:", "Attention⍽:"},
        {"Oui; non", "Oui⍽; non"},
        {"a  !", "a⍽!"},
        {"a ⍽ ?", "a⍽?"},
        {"a⍽!", "a⍽!"},
        {"Il est 12:30", "Il est 12:30"},
        {"C:\\Users", "C:\\Users"},
        {"Note :voir", "Note :voir"},
        {"Vu: oui", "Vu⍽: oui"},
        {"(vraiment?)", "(vraiment⍽?)"},
        {"dit \"quoi?\"", "dit \"quoi⍽?\""},
        {"fin !\n", "fin⍽!\n"},
        {"« oui », dit-il", "«⍽oui », dit-il"},
        {"« oui »", "«⍽oui⍽»"},
        {"«", "«"},
        {"«mot", "«⍽mot"},
        {"« ", "«⍽"},
        {"?", "?"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.texte);
        // Both sides go through nb, so a row can also put a no-break space in its input; "a⍽!"
        // must come back unchanged, not doubled.
        EXPECT_EQ(typographie_francaise(nb(c.texte)), nb(c.attendu));
    }
}

TEST(PostTraitement, ChaineEtTexteASaisir) {
    // The same settings object serves the whole test, so each step inherits whatever the previous
    // one left and resets only what it needs.
    Reglages r;
    r.auto_capitalize = true;
    r.french_typography = true;
    EXPECT_EQ(texte_traite("« bonjour »", r), nb("«⍽Bonjour⍽»"));

    r.substitutions = {sub("gps", "GPS", false)};
    r.auto_capitalize = false;
    // With capitals off, "GPS" can only come from the substitution, and the no-break space shows
    // that typography ran as well.
    EXPECT_EQ(texte_traite("gps ?", r), nb("GPS⍽?"));

    r.auto_capitalize = true;
    r.french_typography = false;
    r.substitutions = {sub("euh", "", false)};
    // A rule may remove the whole text; capitalization then has no letter to raise and the result
    // stays empty.
    const std::string vide = texte_traite("euh", r);
    EXPECT_EQ(vide, "");

    const struct {
        bool leading_space;
        bool auto_enter;
        std::string traite;
        std::string attendu;
    } cas[] = {
        {false, false, "Bonjour", "Bonjour"},
        {true, false, "Bonjour", " Bonjour"},
        {false, true, "Bonjour", "Bonjour\n"},
        {true, true, "Bonjour", " Bonjour\n"},
        {true, true, "", "\n"},  // an emptied text gets no leading space
        {true, false, "", ""},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.attendu);
        // Only these two flags vary here; the text is passed as already processed.
        r.leading_space = c.leading_space;
        r.auto_enter = c.auto_enter;
        EXPECT_EQ(texte_a_saisir(c.traite, r), c.attendu);
    }
}
