// services-essai: affichage dossiers
// Typing into real windows of the test display: a GTK application of another
// process and xterm.
// ctest-etiquettes: fils
// verrou-ctest: ecran
#include <gtest/gtest.h>

#include "doubles/application_sans_ecran.hpp"
#include "application/dictee.hpp"
#include "plateforme/linux/bureau/bureau.hpp"
#include "plateforme/fenetres.hpp"
#include "plateforme/saisie.hpp"
#include "support/dossier_temporaire.hpp"
#include "support/fenetre_cible.hpp"

using namespace std::chrono_literals;
using ivorel::plateforme::fenetres_systeme;
using ivorel::plateforme::saisie_systeme;
using ivorel::test::FenetreCible;

namespace {

// Accents, guillemets with no-break spaces (U+00A0) and a narrow no-break
// space (U+202F) before "!", the typographic apostrophe, a dash, the euro
// sign, a ligature, an emoji with a skin tone and one joined by U+200D.
const std::string PHRASE =
    "«\u00a0Déjà l’été\u202f!\u00a0» Ça coûte 12\u00a0€ — naïf, Œuvre ½ ; 👍🏽 et 👩\u200d💻.";

class Saisie : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ivorel::test::environnement_bureau()) GTEST_SKIP() << "pas d'affichage X11";
    }

    // A target window in front, ready to receive keys.
    std::unique_ptr<FenetreCible> cible_au_premier_plan(const std::string& titre) {
        auto cible = std::make_unique<FenetreCible>(titre);
        EXPECT_TRUE(cible->prete());
        EXPECT_TRUE(fenetres_systeme().ramener(cible->fenetre()));
        return cible;
    }
};

bool majuscules_verrouillees() {
    return ivorel::test::sortie_commande("xset q").find("Caps Lock:   on") != std::string::npos;
}

}  // namespace

TEST_F(Saisie, UnePhraseFrancaiseArriveExacteDansUneApplication) {
    auto cible = cible_au_premier_plan("saisie-phrase");
    auto r = saisie_systeme().saisir(PHRASE, 0ms);
    ASSERT_TRUE(r.ok()) << r.erreur();
    EXPECT_EQ(cible->attendre_texte(PHRASE), PHRASE);
}

// The state of the keyboard left by the push-to-talk shortcut or by the user
// must not change the text typed.
TEST_F(Saisie, LesModificateursEtLeVerrouillageNeChangentPasLeTexte) {
    struct Cas {
        const char* nom;
        const char* avant;
        const char* apres;
    };
    const Cas cas[] = {
        {"Ctrl encore enfoncé", "xdotool keydown Control_L", "xdotool keyup Control_L"},
        {"Ctrl et Alt encore enfoncés", "xdotool keydown Control_L keydown Alt_L", "xdotool keyup Alt_L keyup Control_L"},
        {"verrouillage des majuscules", "xdotool key Caps_Lock", "xdotool key Caps_Lock"},
    };
    auto cible = cible_au_premier_plan("saisie-modificateurs");
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        cible->vider();
        ASSERT_EQ(ivorel::test::commande(c.avant), 0);
        bool verrou_avant = majuscules_verrouillees();
        auto r = saisie_systeme().saisir(PHRASE, 0ms);
        // Caps Lock is given back as it was.
        EXPECT_EQ(majuscules_verrouillees(), verrou_avant);
        ivorel::test::commande(c.apres);
        ASSERT_TRUE(r.ok()) << r.erreur();
        EXPECT_EQ(cible->attendre_texte(PHRASE), PHRASE);
    }
}

TEST_F(Saisie, LesCaracteresDeControle) {
    struct Cas {
        std::string texte, recu;
    };
    const Cas cas[] = {
        {"ligne 1\nligne 2\n", "ligne 1\nligne 2\n"},
        {"a\r\nb", "a\nb"},
        {"a\rb\r", "a\nb\n"},
        {"col\tonne", "col\tonne"},
        {std::string("a\x01") + "b\x1b" + "c\x7f" + "d", "abcd"},
    };
    auto cible = cible_au_premier_plan("saisie-controle");
    for (const auto& c : cas) {
        cible->vider();
        auto r = saisie_systeme().saisir(c.texte, 0ms);
        ASSERT_TRUE(r.ok()) << r.erreur();
        EXPECT_EQ(cible->attendre_texte(c.recu), c.recu);
    }
}

// The dictation's typing step reports what the X server refused, and why.
TEST_F(Saisie, LeRefusDuServeurXArriveAvecSaRaison) {
    auto cible = cible_au_premier_plan("saisie-raison");
    ivorel::cadre::Montage m;
    m.plateforme.saisie = &saisie_systeme();
    ivorel::cadre::ApplicationSansEcran app(std::move(m), ivorel::ContexteApplication{});
    auto r = ivorel::saisir_texte(app, "abc\xff", 0ms);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erreur(), "Saisie impossible : le texte n'est pas de l'UTF-8 valide.");
}

TEST_F(Saisie, UnTexteQuiNEstPasDeLUtf8EstRefuseSansRienTaper) {
    auto cible = cible_au_premier_plan("saisie-invalide");
    auto r = saisie_systeme().saisir("abc\xff", 0ms);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erreur(), "Saisie impossible : le texte n'est pas de l'UTF-8 valide.");
    ASSERT_TRUE(saisie_systeme().saisir("x", 0ms).ok());
    EXPECT_EQ(cible->attendre_texte("x"), "x");
}

// Characters bound once to a spare keycode stay bound: the same sentence
// typed again changes the keyboard mapping no more.
TEST_F(Saisie, LesLiaisonsSontGardeesDUnTexteALAutre) {
    auto cible = cible_au_premier_plan("saisie-cache");
    const std::string texte = "Ωmega ∑ ≠ ∞ ★";
    ASSERT_TRUE(saisie_systeme().saisir(texte, 0ms).ok());
    auto apres_premier = saisie_systeme().remappages();
    ASSERT_TRUE(saisie_systeme().saisir(texte, 0ms).ok());
    EXPECT_EQ(saisie_systeme().remappages(), apres_premier);
    EXPECT_EQ(cible->attendre_texte(texte + texte), texte + texte);
}

// More distinct missing characters than the keyboard has spare keycodes:
// keycodes are rebound along the way, and every character still arrives.
TEST_F(Saisie, PlusDeCaracteresQueDeTouchesLibres) {
    auto cible = cible_au_premier_plan("saisie-nombreux");
    std::string texte;
    for (char32_t p = U'α'; p <= U'ω'; p++) {
        if (p == U'ς') continue;
        char utf8[4] = {static_cast<char>(0xc0 | (p >> 6)), static_cast<char>(0x80 | (p & 0x3f))};
        texte += utf8;
    }
    for (char32_t p = 0x4e00; p < 0x4e00 + 40; p++) {
        char utf8[4] = {static_cast<char>(0xe0 | (p >> 12)), static_cast<char>(0x80 | ((p >> 6) & 0x3f)),
                        static_cast<char>(0x80 | (p & 0x3f))};
        texte += utf8;
    }
    auto avant = saisie_systeme().remappages();
    ASSERT_TRUE(saisie_systeme().saisir(texte, 0ms).ok());
    EXPECT_GE(saisie_systeme().remappages() - avant, 64u);
    EXPECT_EQ(cible->attendre_texte(texte), texte);
}

TEST_F(Saisie, LaPauseSuitChaqueCaractereDernierCompris) {
    auto cible = cible_au_premier_plan("saisie-pause");
    auto debut = std::chrono::steady_clock::now();
    ASSERT_TRUE(saisie_systeme().saisir("abcde", 40ms).ok());
    EXPECT_GE(std::chrono::steady_clock::now() - debut, 5 * 40ms);
    EXPECT_EQ(cible->attendre_texte("abcde"), "abcde");
}

TEST_F(Saisie, UnePhraseFrancaiseArriveExacteDansXterm) {
    ivorel::test::DossierTemporaire dossier;
    auto fichier = dossier / "recu.txt", pret = dossier / "pret.txt";
    // A first line, of keys the layout has, tells when the terminal handles
    // keys as they come: a terminal still busy starting could read the
    // phrase's keys only after their keycodes were bound to later characters.
    ivorel::test::ProcessusTest xterm({"xterm", "-T", "saisie-xterm", "-e", "sh", "-c",
                                       "IFS= read -r p; printf '%s' \"$p\" > " + pret.string() +
                                           "; IFS= read -r l; printf '%s' \"$l\" > " + fichier.string()},
                                      {"LC_ALL=C.UTF-8"});
    std::string id;
    ASSERT_TRUE(ivorel::test::attendre_que([&] {
        id = ivorel::test::sortie_commande("xdotool search --onlyvisible --name '^saisie-xterm$' 2>/dev/null");
        return !id.empty();
    }));
    // The window manager gives the new window the focus once it has taken it
    // in charge; typing before would go elsewhere.
    ASSERT_TRUE(ivorel::test::attendre_que(
        [&] { return ivorel::test::sortie_commande("xdotool getactivewindow 2>/dev/null") == id; }));
    ASSERT_TRUE(fenetres_systeme().ramener(std::stoull(id)));
    ASSERT_TRUE(saisie_systeme().saisir("pret\n", 0ms).ok());
    ASSERT_TRUE(ivorel::test::attendre_que([&] { return ivorel::test::lire_texte(pret) == "pret"; }));
    // With the pause a user gives a program slow to read its keys: the
    // terminal reads them in batches, and a batch that holds a keycode's new
    // binding translates the keys sent before it with that binding.
    auto r = saisie_systeme().saisir(PHRASE + "\n", 10ms);
    ASSERT_TRUE(r.ok()) << r.erreur();
    ASSERT_TRUE(xterm.attendre_fin().has_value());
    EXPECT_EQ(ivorel::test::lire_texte(fichier), PHRASE);
}
