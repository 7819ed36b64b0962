// services-essai: aucun
// ctest-etiquettes: fils
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "coeur/contexte_programme.hpp"
#include "coeur/historique.hpp"
#include "plateforme/environnement.hpp"
#include "support/attribut_immuable.hpp"
#include "support/dossier_temporaire.hpp"

namespace fs = std::filesystem;
using namespace ivorel;

namespace {

// Tests the history store on real files: strict loading, the exact text it writes, appending under
// a size limit, clearing, and adds and clears that run at once. Tests on the fixture get a
// temporary folder, reached through LOCALAPPDATA in an injected environment, and build a context
// from it for each call. They usually put raw bytes on disk, call the store, then compare both the
// loaded entries and the bytes left behind. Expected bytes often come from serialiser_historique
// itself, so one test pins its output literally, and the others lean on that. The threaded tests
// at the end check that no add is lost and no cleared entry returns.
std::uint64_t horloge() {
    // Rounds down to whole seconds, the unit in which the append test compares an entry's time.
    return static_cast<std::uint64_t>(
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// A temporary local data folder given through an injected environment.
class Historique : public ::testing::Test {
protected:
    // The variable must be set before a test calls contexte(). The folder is made here because
    // fs::create_directory(fichier()) needs an existing parent and provisoires() would throw on a
    // missing folder.
    void SetUp() override {
        env_.definir("LOCALAPPDATA", racine_.chemin().string());
        fs::create_directories(dossier());
    }

    fs::path dossier() const { return racine_ / "org.falmorex.ivorel.desktop"; }
    // The extension goes after the full name: ".partiel" gives historique.json.partiel, not
    // historique.partiel.
    fs::path fichier(const char* extension = "") const { return dossier() / ("historique.json" + std::string(extension)); }

    // The temporary files of writes beside the history file.
    std::vector<fs::path> provisoires() const {
        std::vector<fs::path> trouves;
        for (const auto& e : fs::directory_iterator(dossier())) {
            const std::string n = e.path().filename().string();
            // Matches numbered names such as historique.12-3.json.partiel and also plain
            // historique.json.partiel, where the prefix and the suffix share the same dot.
            if (n.starts_with("historique.") && n.ends_with(".json.partiel")) trouves.push_back(e.path());
        }
        return trouves;
    }

    static void ecrire(const fs::path& chemin, const std::string& contenu) { test::ecrire_texte(chemin, contenu); }
    static std::string lire(const fs::path& chemin) { return test::lire_texte(chemin); }

    // GoogleTest builds a new fixture object for each test, so files left by one test are not seen
    // by the next.
    test::DossierTemporaire racine_;
    plateforme::EnvironnementFixe env_;
    // The program's context over this environment.
    ContexteProgramme contexte() const { return contexte_programme(env_); }
};

// Builds a list in file order, newest first, with times counting down: {"b", "a"} gives {100, "b"}
// and {99, "a"}. The time is unsigned, so with the default start a list must stay within 101
// entries or it wraps.
std::vector<Entree> entrees(std::initializer_list<const char*> textes, std::uint64_t premier_at = 100) {
    std::vector<Entree> liste;
    for (const char* texte : textes) liste.push_back({premier_at--, texte});
    return liste;
}

}  // namespace

// Loading is all or nothing: one bad element empties the whole result, even when a valid one comes
// before it. In the negative time case [5,"b"] is well formed, yet nothing is returned. The caller
// therefore cannot tell a rejected file from an empty one by the list alone.
TEST_F(Historique, LectureStricte) {
    using L = std::vector<Entree>;
    struct Cas {
        const char* nom;
        std::string contenu;
        L attendu;
    };
    // The same two entries are expected from each accepted layout: objects, [at, text] pairs, and
    // a mix of both.
    const L deux{{5, "b"}, {3, "a"}};
    const Cas cas[] = {
        {"fichier vide", "", {}},
        {"seulement des blancs", " \n\t\r ", {}},
        {"liste vide", "[]", {}},
        {"objets", R"([{"at":5,"text":"b"},{"at":3,"text":"a"}])", deux},
        {"blancs autour", "\n [ {\"at\" : 5 , \"text\" : \"b\"} ,{\"at\":3,\"text\":\"a\"}]\r\n\t", deux},
        {"clés inversées et clés en plus",
         R"([{"x":{"y":[1,{"z":null}]},"text":"b","w":[],"at":5,"x":true},{"text":"a","at":3}])", deux},
        {"paires", R"([[5,"b"],[3,"a"]])", deux},
        {"formes mêlées", R"([[5,"b"],{"at":3,"text":"a"}])", deux},
        {"échappements", R"([{"at":0,"text":"\u00e9\n\"\\\/\ud83d\ude00"}])", {{0, "\xc3\xa9\n\"\\/\xf0\x9f\x98\x80"}}},
        {"plus grand at", R"([{"at":18446744073709551615,"text":""}])", {{18446744073709551615u, ""}}},
        {"marque d'ordre d'octets", "\xEF\xBB\xBF[[5,\"b\"],[3,\"a\"]]", {}},
        {"suivi d'autre chose", R"([[5,"b"],[3,"a"]] [])", {}},
        {"virgule finale", R"([[5,"b"],[3,"a"],])", {}},
        {"at négatif", R"([[5,"b"],{"at":-1,"text":"a"}])", {}},
        {"at avec fraction", R"([[5,"b"],{"at":3.0,"text":"a"}])", {}},
        {"at avec exposant", R"([[5,"b"],{"at":3e0,"text":"a"}])", {}},
        {"at trop grand", R"([{"at":18446744073709551616,"text":"a"}])", {}},
        {"at en texte", R"([{"at":"3","text":"a"}])", {}},
        {"text nul", R"([[5,"b"],{"at":3,"text":null}])", {}},
        {"sans at", R"([[5,"b"],{"text":"a"}])", {}},
        {"sans text", R"([{"at":3}])", {}},
        {"at deux fois", R"([{"at":3,"text":"a","at":4}])", {}},
        {"text deux fois", R"([{"at":3,"text":"a","text":"b"}])", {}},
        {"paire trop courte", R"([[5]])", {}},
        {"paire trop longue", R"([[5,"b",1]])", {}},
        {"paire à l'envers", R"([["b",5]])", {}},
        {"élément simple", R"([[5,"b"],7])", {}},
        {"objet au lieu d'une liste", R"({"at":5,"text":"b"})", {}},
        {"UTF-8 invalide", "[[5,\"\xC3\x28\"]]", {}},
        {"tronqué", R"([[5,"b"],[3,)", {}},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        ecrire(fichier(), c.contenu);
        EXPECT_EQ(charger_historique(contexte()), c.attendu);
    }
}

// Loading has no error channel here: a missing file, a path that cannot be read as a file and an
// environment without the variable all give an empty list. Appending and clearing do report the
// missing variable, as later tests check.
TEST_F(Historique, FichierAbsentOuIllisible) {
    EXPECT_TRUE(charger_historique(contexte()).empty());
    // A directory under the file's name makes the read fail even when the tests run as root, which
    // a permission change would not.
    fs::create_directory(fichier());
    EXPECT_TRUE(charger_historique(contexte()).empty());
    EXPECT_TRUE(charger_historique(contexte_programme(plateforme::EnvironnementFixe())).empty());
}

// The size limit belongs to appending, not to loading, so a long file is returned whole. The times
// rise from 0 to 249, against the usual newest-first order, which also shows that loading keeps
// the file's order and does not sort.
TEST_F(Historique, LectureSansLimiteDeNombre) {
    std::string contenu = "[";
    // The comma goes before each pair except the first, because a trailing comma would make the
    // whole file load as empty.
    for (int i = 0; i < 250; ++i) contenu += (i ? "," : "") + std::string("[") + std::to_string(i) + ",\"t\"]";
    ecrire(fichier(), contenu + "]");
    const auto lues = charger_historique(contexte());
    ASSERT_EQ(lues.size(), 250u);
    EXPECT_EQ(lues.front().at, 0u);
    EXPECT_EQ(lues.back().at, 249u);
}

TEST(HistoriqueFormat, DeuxEspacesEtEchappements) {
    const std::string attendu =
        "[\n"
        "  {\n"
        "    \"at\": 1700000001,\n"
        "    \"text\": \"guillemet \\\" barre \\\\ / tab \\t ligne \\n unité \\u001f été\"\n"
        "  },\n"
        "  {\n"
        "    \"at\": 0,\n"
        "    \"text\": \"\"\n"
        "  }\n"
        "]";
    EXPECT_EQ(serialiser_historique({{1700000001, "guillemet \" barre \\ / tab \t ligne \n unité \x1f été"}, {0, ""}}),
              attendu);
}

// The new entry counts towards the limit, so at most history_size - 1 old ones survive. With limit
// 2 and e, d, c, b, a on disk, the result is "nouveau", "e": a file already over the limit is cut
// down in one append.
TEST_F(Historique, AjoutLePlusRecentEnTeteDansLaLimite) {
    struct Cas {
        const char* nom;
        std::vector<Entree> avant;
        std::uint32_t history_size;
        std::vector<std::string> textes_apres;
    };
    const Cas cas[] = {
        {"sans fichier", {}, 3, {"nouveau"}},
        {"sous la limite", entrees({"b", "a"}), 3, {"nouveau", "b", "a"}},
        {"à la limite, le plus ancien part", entrees({"c", "b", "a"}), 3, {"nouveau", "c", "b"}},
        {"au-delà de la limite", entrees({"e", "d", "c", "b", "a"}), 2, {"nouveau", "e"}},
        {"limite d'une entrée", entrees({"a"}), 1, {"nouveau"}},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        // Removing a file that does not exist is not an error, so the first case passes here too.
        fs::remove(fichier());
        if (!c.avant.empty()) ecrire(fichier(), serialiser_historique(c.avant));

        // Reading the clock on both sides of the call brackets the entry's time without a fake
        // clock. The bounds are inclusive because all three values often fall in the same second.
        const std::uint64_t avant = horloge();
        const auto ajout = ajouter_historique("nouveau", c.history_size, contexte());
        const std::uint64_t apres = horloge();
        ASSERT_TRUE(ajout.ok()) << ajout.erreur();

        const auto lues = charger_historique(contexte());
        std::vector<std::string> textes;
        for (const Entree& e : lues) textes.push_back(e.text);
        EXPECT_EQ(textes, c.textes_apres);
        // Stops before lues[0] is read, which would be undefined on an empty list.
        ASSERT_FALSE(lues.empty());
        EXPECT_GE(lues[0].at, avant);
        EXPECT_LE(lues[0].at, apres);
        // Old entries move down by one place with both time and text intact: lues[1] must equal
        // avant[0].
        for (std::size_t i = 1; i < lues.size(); ++i) EXPECT_EQ(lues[i], c.avant[i - 1]);
        EXPECT_EQ(lire(fichier()), serialiser_historique(lues));
        EXPECT_FALSE(fs::exists(fichier(".partiel")));
    }
}

// A limit of zero means that no history is kept: the file is deleted, and the text just passed in
// is not stored either.
TEST_F(Historique, AjoutAvecTailleZeroEfface) {
    ecrire(fichier(), serialiser_historique(entrees({"a"})));
    ASSERT_TRUE(ajouter_historique("nouveau", 0, contexte()).ok());
    EXPECT_FALSE(fs::exists(fichier()));
    // Nothing to delete is still a success.
    EXPECT_TRUE(ajouter_historique("nouveau", 0, contexte()).ok());
}

TEST_F(Historique, AjoutCreeLesDossiersManquants) {
    fs::remove_all(dossier());
    ASSERT_TRUE(ajouter_historique("premier", 5, contexte()).ok());
    ASSERT_EQ(charger_historique(contexte()).size(), 1u);
}

// The steps share one folder and build on each other, so their order matters. Each one makes a
// different stage of the append fail: finding the folder, creating it, writing the temporary file,
// reading the old history, and putting the new file in place.
TEST_F(Historique, EchecsDeLAjout) {
    const plateforme::EnvironnementFixe sans_variable;
    auto ajout = ajouter_historique("x", 5, contexte_programme(sans_variable));
    ASSERT_FALSE(ajout.ok());
    EXPECT_EQ(ajout.erreur(), "Variable LOCALAPPDATA absente.");

    // A file where the local data folder should be.
    plateforme::EnvironnementFixe sur_un_fichier;
    sur_un_fichier.definir("LOCALAPPDATA", (racine_ / "fichier").string());
    ecrire(racine_ / "fichier", "");
    ajout = ajouter_historique("x", 5, contexte_programme(sur_un_fichier));
    ASSERT_FALSE(ajout.ok());
    EXPECT_TRUE(ajout.erreur().starts_with("Répertoire non créé : ")) << ajout.erreur();

    // A folder where nothing can be created: the temporary file cannot be
    // written, and the history is untouched.
    const std::string ancien = serialiser_historique(entrees({"a"}));
    ecrire(fichier(), ancien);
    // Without this first append, the lock file would have to be created inside the immutable
    // folder, and the failure would come from there instead of from the temporary file.
    ASSERT_TRUE(ajouter_historique("a", 5, contexte()).ok());  // the lock file exists from now on
    // The append above changed the file, so the old content is put back for the comparison after
    // the block.
    ecrire(fichier(), ancien);
    {
        // Setting the immutable attribute needs a privilege and a file system that supports it.
        // The skip leaves the whole test, so the steps below do not run either.
        if (!test::rendre_immuable(fichier().parent_path(), true)) GTEST_SKIP() << "attribut immuable refusé ici";
        // The guard is tied to this block because the steps after it must be able to change the
        // folder again, also when an assertion leaves the block early.
        test::LibererImmuable liberer(fichier().parent_path());
        ajout = ajouter_historique("x", 5, contexte());
        ASSERT_FALSE(ajout.ok());
        EXPECT_EQ(ajout.erreur(), "Historique non écrit : Operation not permitted (os error 1)");
    }
    EXPECT_EQ(lire(fichier()), ancien);

    // A folder in place of the file is not read, so not replaced.
    fs::remove(fichier());
    fs::create_directories(fichier() / "dedans");
    ajout = ajouter_historique("x", 5, contexte());
    ASSERT_FALSE(ajout.ok());
    EXPECT_EQ(ajout.erreur(), "Lecture impossible : Is a directory (os error 21)");
    fs::remove_all(fichier());

    // A file that cannot be replaced: the temporary file stays, and the
    // next append removes it.
    ecrire(fichier(), ancien);
    {
        // This time the attribute is on the file, not its folder. A temporary file can still be
        // created beside it, but renaming over an immutable file is refused, so the error is "non
        // posé" rather than "non écrit".
        if (!test::rendre_immuable(fichier(), true)) GTEST_SKIP() << "attribut immuable refusé ici";
        test::LibererImmuable liberer(fichier());
        ajout = ajouter_historique("x", 5, contexte());
        ASSERT_FALSE(ajout.ok());
        EXPECT_EQ(ajout.erreur(), "Historique non posé : Operation not permitted (os error 1)");
    }
    EXPECT_EQ(lire(fichier()), ancien);
    // Must be fatal, since the next line takes element 0.
    ASSERT_EQ(provisoires().size(), 1u);
    // The leftover already holds the new entry, which shows that the write was finished and only
    // the replacement failed.
    EXPECT_TRUE(lire(provisoires()[0]).find("\"text\": \"x\"") != std::string::npos);
    ASSERT_TRUE(ajouter_historique("y", 5, contexte()).ok());
    EXPECT_TRUE(provisoires().empty());
}

TEST_F(Historique, Effacer) {
    // Nothing to delete is a success.
    EXPECT_TRUE(effacer_historique(contexte()).ok());

    // The file goes, and with it the copies of the same texts: a temporary
    // file left by an interrupted write and a file kept aside.
    ecrire(fichier(), serialiser_historique(entrees({"a"})));
    ecrire(fichier(".partiel"), serialiser_historique(entrees({"a"})));
    // Both naming patterns are planted, with and without a number in the middle, because clearing
    // has to find copies under either.
    ecrire(dossier() / "historique.12-3.json.partiel", serialiser_historique(entrees({"a"})));
    ecrire(fichier(".invalide"), "[{\"at\":-1}]");
    ecrire(dossier() / "historique.2.json.invalide", "[{\"at\":-2}]");
    ASSERT_TRUE(effacer_historique(contexte()).ok());
    EXPECT_FALSE(fs::exists(fichier()));
    EXPECT_TRUE(provisoires().empty());
    EXPECT_FALSE(fs::exists(fichier(".invalide")));
    EXPECT_FALSE(fs::exists(dossier() / "historique.2.json.invalide"));
    EXPECT_TRUE(charger_historique(contexte()).empty());

    const auto sans_variable = effacer_historique(contexte_programme(plateforme::EnvironnementFixe()));
    ASSERT_FALSE(sans_variable.ok());
    EXPECT_EQ(sans_variable.erreur(), "Variable LOCALAPPDATA absente.");

    // The directory is given a child so that it cannot be removed as an empty one. Clearing must
    // then report the failure and not delete the contents recursively.
    fs::create_directories(fichier() / "dedans");
    const auto refuse = effacer_historique(contexte());
    ASSERT_FALSE(refuse.ok());
    EXPECT_EQ(refuse.erreur(), "Historique non effacé : Directory not empty (os error 39)");
}

// A history that is a symbolic link to a file kept elsewhere stays a link
// when cleared: the file it names is emptied, the copies of its texts
// beside that file go, and the next entry goes to that file again.
TEST_F(Historique, EffacerUnLienVideSonFichierEtGardeLeLien) {
    const fs::path ailleurs = racine_ / "ailleurs" / "vrai.json";
    ecrire(ailleurs, serialiser_historique(entrees({"a", "b"})));
    // The copies are named after the link's target, vrai, so clearing has to resolve the link
    // before it looks for them.
    ecrire(ailleurs.parent_path() / "vrai.12-3.json.partiel", serialiser_historique(entrees({"a"})));
    ecrire(ailleurs.parent_path() / "vrai.json.invalide", "[{\"at\":-1}]");
    fs::create_symlink(ailleurs, fichier());
    ASSERT_TRUE(effacer_historique(contexte()).ok());
    ASSERT_TRUE(fs::is_symlink(fichier()));
    EXPECT_EQ(fs::read_symlink(fichier()), ailleurs);
    // The target is rewritten as an empty list instead of being deleted, which would leave the
    // link dangling.
    EXPECT_EQ(lire(ailleurs), "[]");
    // Exactly one entry may remain, vrai.json itself, so both copies are gone and clearing has
    // left no file of its own there.
    EXPECT_EQ(std::distance(fs::directory_iterator(ailleurs.parent_path()), fs::directory_iterator()), 1);
    EXPECT_TRUE(charger_historique(contexte()).empty());

    ASSERT_TRUE(ajouter_historique("c", 5, contexte()).ok());
    EXPECT_TRUE(fs::is_symlink(fichier()));
    ASSERT_EQ(charger_historique(contexte()).size(), 1u);
    EXPECT_EQ(charger_historique(contexte())[0].text, "c");
}

// An append rewrites the file from what it could load, so content that loads as empty would be
// destroyed. Anything unreadable is first kept under .invalide, including the still valid
// "garde-moi" entry. Blank content holds nothing to keep and is simply replaced.
TEST_F(Historique, FichierIllisibleMisDeCoteAvantLAjout) {
    struct Cas {
        const char* nom;
        std::string contenu;
        bool mis_de_cote;
    };
    const Cas cas[] = {
        {"une entrée invalide", R"([{"at":5,"text":"garde-moi"},{"at":-1,"text":"a"}])", true},
        {"pas du JSON", "n'importe quoi", true},
        {"UTF-8 invalide", "[[5,\"\xC3\x28\"]]", true},
        {"vide", "", false},
        {"blancs", "  \n", false},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        // Without this, the copy from an earlier case would still be there when the blank cases
        // check that none was made.
        fs::remove(fichier(".invalide"));
        ecrire(fichier(), c.contenu);
        ASSERT_TRUE(ajouter_historique("nouveau", 5, contexte()).ok());
        ASSERT_EQ(charger_historique(contexte()).size(), 1u);
        EXPECT_EQ(charger_historique(contexte())[0].text, "nouveau");
        EXPECT_EQ(fs::exists(fichier(".invalide")), c.mis_de_cote);
        if (c.mis_de_cote) {
            // The copy must match the original bytes, invalid UTF-8 included, so it cannot be a
            // re-encoded version.
            EXPECT_EQ(lire(fichier(".invalide")), c.contenu);
        }
    }
}

// Each append reads, changes and rewrites the file, so two that overlap without locking would drop
// an entry. The 8 × 10 = 80 texts are all different ("3-7" is thread 3, turn 7) and stay under the
// limit of 100, so a set smaller than 80 can only mean a loss and not trimming.
TEST_F(Historique, AjoutsSimultanesSansPerte) {
    constexpr int FILS = 8, PAR_FIL = 10;
    std::vector<std::thread> fils;
    // Each thread writes to its own slot and the slots are read after the joins, so no mutex is
    // needed.
    std::vector<std::string> erreurs(FILS);
    for (int f = 0; f < FILS; ++f)
        fils.emplace_back([&, f] {
            for (int i = 0; i < PAR_FIL; ++i)
                if (auto ajout = ajouter_historique(std::to_string(f) + "-" + std::to_string(i), 100, contexte()); !ajout)
                    erreurs[f] = ajout.erreur();
        });
    for (auto& t : fils) t.join();
    for (const auto& e : erreurs) EXPECT_EQ(e, "");

    std::set<std::string> textes;
    for (const Entree& e : charger_historique(contexte())) textes.insert(e.text);
    EXPECT_EQ(textes.size(), static_cast<std::size_t>(FILS * PAR_FIL));
}

TEST_F(Historique, EffacementPendantLesAjouts) {
    // The flag is atomic because two threads use it at once. The error string is a plain one: the
    // clearing thread alone writes it, and it is read after that thread is joined.
    std::atomic<bool> fini = false;
    std::string erreur_effacement;
    std::thread effaceur([&] {
        while (!fini)
            if (auto e = effacer_historique(contexte()); !e) erreur_effacement = e.erreur();
    });
    std::vector<std::thread> fils;
    std::vector<std::string> erreurs(4);
    for (int f = 0; f < 4; ++f)
        fils.emplace_back([&, f] {
            for (int i = 0; i < 50; ++i)
                if (auto ajout = ajouter_historique("t", 100, contexte()); !ajout) erreurs[f] = ajout.erreur();
        });
    for (auto& t : fils) t.join();
    // Set after the adders are joined, so that clearing goes on for as long as any of them is
    // still adding.
    fini = true;
    effaceur.join();

    EXPECT_EQ(erreur_effacement, "");
    for (const auto& e : erreurs) EXPECT_EQ(e, "");
    EXPECT_TRUE(provisoires().empty());
    // Whatever finished last, the file is absent or whole.
    if (fs::exists(fichier())) {
        // A file cut short would load as an empty list, and writing that list out again would not
        // give back the same bytes.
        EXPECT_EQ(lire(fichier()), serialiser_historique(charger_historique(contexte())));
    }
}

// A clear that runs among adds is never lost: each round the file holds the
// round's old entries, four threads add new ones while one clears, and once
// all have returned no old entry has come back (an add that read the file
// before the clear does not write it back after), every call succeeded and
// the file is absent or whole.
TEST_F(Historique, UnEffacementParmiLesAjoutsNEstJamaisPerdu) {
    // A round has at most 2 old and 4 × 3 = 12 new entries, far below the limit of 100. An old
    // entry that wrongly came back therefore cannot be hidden by trimming.
    constexpr int TOURS = 200, AJOUTS = 4, PAR_FIL = 3;
    for (int tour = 0; tour < TOURS; ++tour) {
        // The round number in the texts keeps entries of one round from being mistaken for those
        // of another.
        const std::string ancien = "ancien " + std::to_string(tour), nouveau = "nouveau " + std::to_string(tour);
        ecrire(fichier(), serialiser_historique({{1, ancien}, {2, ancien}}));
        std::atomic<int> prets = 0;
        std::atomic<bool> partez = false;
        // One slot per adding thread, plus a last one, at index AJOUTS, for the clearing thread.
        std::vector<std::string> erreurs(AJOUTS + 1);
        // A starting gate: each thread reports in, then spins until the flag opens. The main
        // thread waits for all five, so the calls start close together and are likely to overlap,
        // instead of the first thread finishing before the last is created.
        auto depart = [&] {
            ++prets;
            while (!partez) std::this_thread::yield();
        };
        std::vector<std::thread> fils;
        for (int f = 0; f < AJOUTS; ++f)
            fils.emplace_back([&, f] {
                depart();
                for (int i = 0; i < PAR_FIL; ++i)
                    if (auto a = ajouter_historique(nouveau, 100, contexte()); !a) erreurs[f] = a.erreur();
            });
        fils.emplace_back([&] {
            depart();
            if (auto e = effacer_historique(contexte()); !e) erreurs[AJOUTS] = e.erreur();
        });
        while (prets < AJOUTS + 1) std::this_thread::yield();
        partez = true;
        // The joins come before the fatal assertions: leaving the test with a thread still
        // joinable would end the whole process.
        for (auto& t : fils) t.join();

        for (const auto& e : erreurs) ASSERT_EQ(e, "") << "tour " << tour;
        ASSERT_FALSE(fs::exists(fichier(".partiel"))) << "tour " << tour;
        // No file means that the clear came after the last add. That is a valid outcome with
        // nothing left to compare.
        if (!fs::exists(fichier())) continue;
        const auto liste = charger_historique(contexte());
        ASSERT_EQ(lire(fichier()), serialiser_historique(liste)) << "tour " << tour;
        for (const Entree& e : liste) ASSERT_EQ(e.text, nouveau) << "tour " << tour;
    }
}
