// services-essai: aucun
#include "application/archive.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "support/archive_test.hpp"
#include "support/dossier_temporaire.hpp"
#include "support/processus_test.hpp"

namespace fs = std::filesystem;
using namespace ivorel;
using ivorel::test::DossierTemporaire;
using ivorel::test::EntreeZip;
using ivorel::test::lire_texte;

namespace {

CheminSur relatif(std::vector<std::string> composants) { return CheminSur{"", std::move(composants)}; }

TEST(CheminSur, NomsLusCommeCheminsWindows) {
    struct Cas {
        std::string nom;
        std::optional<CheminSur> attendu;
    };
    const std::vector<Cas> cas{
        {"Release/whisper-cli.exe", relatif({"Release", "whisper-cli.exe"})},
        {"Release\\lib\\a.dll", relatif({"Release", "lib", "a.dll"})},
        {"./Release/x.exe", relatif({"Release", "x.exe"})},
        {"Release/sub/../x.exe", relatif({"Release", "x.exe"})},
        {"/Release/x.exe", relatif({"Release", "x.exe"})},
        {"C:\\Release\\x.exe", relatif({"Release", "x.exe"})},
        {"C:Release/x.exe", relatif({"Release", "x.exe"})},
        {"\\\\serveur\\partage\\Release\\x.exe", relatif({"Release", "x.exe"})},
        {"\\\\?\\C:\\Release\\x.exe", relatif({"Release", "x.exe"})},
        {"Release//x.exe", relatif({"Release", "x.exe"})},
        {"Release/", relatif({"Release"})},
        {".", relatif({})},
        {"a/C:/x", CheminSur{"C:", {"x"}}},
        {"a/C:/..", CheminSur{"C:", {}}},
        {"../x.dll", std::nullopt},
        {"Release/../../x.dll", std::nullopt},
        {"..\\x.dll", std::nullopt},
        {"C:\\..\\x.dll", std::nullopt},
        {std::string("Release/a\0b", 11), std::nullopt},
    };
    for (const Cas& c : cas) EXPECT_EQ(chemin_sur(c.nom), c.attendu) << c.nom;
}

TEST(CheminSur, PrefixeComparePartiesEntieres) {
    const auto release = composants_prefixe("Release/");
    EXPECT_EQ(release, composants_prefixe("Release"));
    EXPECT_EQ(retirer_prefixe(relatif({"Release", "lib", "a.dll"}), release), relatif({"lib", "a.dll"}));
    EXPECT_EQ(retirer_prefixe(relatif({"Release"}), release), relatif({}));
    EXPECT_EQ(retirer_prefixe(relatif({"ReleaseNotes.txt"}), release), std::nullopt);
    EXPECT_EQ(retirer_prefixe(relatif({"release", "x.dll"}), release), std::nullopt);
    EXPECT_EQ(retirer_prefixe(CheminSur{"C:", {"Release", "x"}}, release), std::nullopt);
    EXPECT_EQ(retirer_prefixe(CheminSur{"C:", {"x"}}, {}), (CheminSur{"C:", {"x"}}));
}

// An archive in a fresh folder, a target folder inside it and a sibling
// folder that no entry may ever reach.
class Extraction : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(cible());
        fs::create_directories(dehors());
    }
    fs::path archive() const { return dossier_ / "moteur.zip"; }
    fs::path cible() const { return dossier_ / "moteurs" / "variante"; }
    fs::path dehors() const { return dossier_ / "moteurs" / "dehors"; }

    Resultat<void> extraire(const std::vector<EntreeZip>& entrees, std::string_view prefixe) {
        test::ecrire_zip(archive(), entrees);
        return extraire_archive(archive(), cible(), prefixe);
    }

    // Every regular file under the test folder, except the archive.
    std::vector<std::string> fichiers() const {
        std::vector<std::string> noms;
        for (const auto& e : fs::recursive_directory_iterator(dossier_.chemin()))
            if (e.is_regular_file() && e.path() != archive())
                noms.push_back(fs::relative(e.path(), dossier_.chemin()).generic_string());
        std::sort(noms.begin(), noms.end());
        return noms;
    }

    DossierTemporaire dossier_;
};

TEST_F(Extraction, SeulsLesFichiersSousLePrefixeSontEcritsSansLui) {
    auto r = extraire({{"Release/", ""},
                       {"Release/whisper-cli.exe", "programme"},
                       {"Release/lib/a.dll", "bibliotheque", false, false, true},
                       {"ReleaseNotes.txt", "notes"},
                       {"release/x.dll", "autre casse"},
                       {"docs/readme.md", "doc"},
                       {"./Release/vide.txt", ""},
                       {"C:\\Release\\lecteur.exe", "lecteur"},
                       {"Release/sub/../double.txt", "premier"},
                       {"Release/double.txt", "second"}},
                      "Release/");
    ASSERT_TRUE(r) << r.erreur();
    EXPECT_EQ(fichiers(), (std::vector<std::string>{"moteurs/variante/double.txt", "moteurs/variante/lecteur.exe",
                                                     "moteurs/variante/lib/a.dll", "moteurs/variante/vide.txt",
                                                     "moteurs/variante/whisper-cli.exe"}));
    EXPECT_EQ(lire_texte(cible() / "whisper-cli.exe"), "programme");
    EXPECT_EQ(lire_texte(cible() / "lib" / "a.dll"), "bibliotheque");
    EXPECT_EQ(lire_texte(cible() / "double.txt"), "second");
    EXPECT_EQ(fs::file_size(cible() / "vide.txt"), 0u);
}

TEST_F(Extraction, PrefixeVideEcritToutEtHorsPrefixeRienNEstEcrit) {
    ASSERT_TRUE(extraire({{"a/b/c.txt", "c"}, {"d.txt", "d"}, {"vide/", ""}}, ""));
    EXPECT_EQ(fichiers(), (std::vector<std::string>{"moteurs/variante/a/b/c.txt", "moteurs/variante/d.txt"}));
    EXPECT_FALSE(fs::exists(cible() / "vide"));

    fs::remove_all(cible());
    fs::create_directories(cible());
    ASSERT_TRUE(extraire({{"docs/a.txt", "a"}, {"b.txt", "b"}}, "Release/"));
    EXPECT_TRUE(fichiers().empty());
}

// Hostile archives: each is refused with its message, the files written
// before the faulty entry stay, and nothing lands outside the target.
TEST_F(Extraction, ArchivesHostilesRefusees) {
    struct Cas {
        std::string description;
        std::vector<EntreeZip> entrees;
        std::string prefixe;
        std::string message;
        std::vector<std::string> ecrits;
    };
    const std::vector<Cas> cas{
        {"remontee", {{"Release/ok.txt", "ok"}, {"../dehors/x.dll", "x"}}, "Release/",
         "L'archive contient un chemin dangereux : ../dehors/x.dll", {"moteurs/variante/ok.txt"}},
        {"remontee hors prefixe", {{"Release/../../dehors/x.dll", "x"}}, "Release/",
         "L'archive contient un chemin dangereux : Release/../../dehors/x.dll", {}},
        {"barres inverses", {{"..\\..\\dehors\\x.dll", "x"}}, "",
         "L'archive contient un chemin dangereux : ..\\..\\dehors\\x.dll", {}},
        {"racine puis remontee", {{"/../dehors/x.dll", "x"}}, "",
         "L'archive contient un chemin dangereux : /../dehors/x.dll", {}},
        {"lecteur au milieu", {{"a/C:/x", "x"}}, "", "Chemin hors du répertoire cible : a/C:/x", {}},
        {"remontee apres le prefixe", {{"Release/a/../../../x", "x"}}, "Release/",
         "L'archive contient un chemin dangereux : Release/a/../../../x", {}},
        {"fichier au nom du prefixe", {{"Release", "x"}}, "Release/", "Écriture impossible : ", {}},
        {"dossier sous un fichier", {{"a", "fichier"}, {"a/b", "x"}}, "", "Répertoire non créé : ",
         {"moteurs/variante/a"}},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.description);
        fs::remove_all(cible());
        fs::create_directories(cible());
        auto r = extraire(c.entrees, c.prefixe);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.erreur().substr(0, c.message.size()), c.message);
        EXPECT_EQ(fichiers(), c.ecrits);
    }
}

// An entry that cannot be written is named in the message, after the fixed
// phrase and before the system's reason, so that the user can tell which
// file of the archive stood in the way. A folder that its user may not
// write stops nobody as root: that case runs its extraction in a child
// process as nobody, on a tree that is nobody's.
TEST_F(Extraction, UneEntreeRefuseeEstNommee) {
    struct Cas {
        std::string description;
        std::vector<EntreeZip> entrees;
        std::string prefixe;
        std::string message;
        bool dossier_protege = false;  // the folder `protege` in the target, r-x for its owner
    };
    const std::vector<Cas> cas{
        {"fichier sur un dossier", {{"lib/a.dll", "a"}, {"lib", "x"}}, "",
         "Écriture impossible : l'entrée lib : Is a directory (os error 21)"},
        {"fichier au nom du prefixe", {{"Release", "x"}}, "Release/",
         "Écriture impossible : l'entrée Release : Is a directory (os error 21)"},
        {"dossier a la place d'un fichier", {{"a", "fichier"}, {"a/b", "x"}}, "",
         "Répertoire non créé : l'entrée a/b : Not a directory (os error 20)"},
        {"dossier protege en ecriture", {{"protege/x.dll", "x"}}, "",
         "Écriture impossible : l'entrée protege/x.dll : Permission denied (os error 13)", true},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.description);
        fs::remove_all(cible());
        fs::create_directories(cible());
        test::ecrire_zip(archive(), c.entrees);
        if (!c.dossier_protege) {
            auto r = extraire_archive(archive(), cible(), c.prefixe);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.erreur(), c.message);
            continue;
        }
        constexpr uid_t PERSONNE = 65534;
        const bool root = ::geteuid() == 0;
        fs::create_directories(cible() / "protege");
        if (root) {
            ::chmod(dossier_.chemin().c_str(), 0755);
            for (const auto& e : fs::recursive_directory_iterator(dossier_.chemin()))
                ASSERT_EQ(::lchown(e.path().c_str(), PERSONNE, PERSONNE), 0) << e.path();
        }
        fs::permissions(cible() / "protege", fs::perms::owner_read | fs::perms::owner_exec);
        const auto message = test::texte_d_un_enfant([&] {
            if (root && (::setgroups(0, nullptr) != 0 || ::setresgid(PERSONNE, PERSONNE, PERSONNE) != 0 ||
                         ::setresuid(PERSONNE, PERSONNE, PERSONNE) != 0))
                return std::string("droits gardés");
            const auto r = extraire_archive(archive(), cible(), c.prefixe);
            return r ? std::string("extraite") : r.erreur();
        });
        ASSERT_TRUE(message) << "l'extraction n'a pas fini";
        EXPECT_EQ(*message, c.message);
        fs::permissions(cible() / "protege", fs::perms::owner_all);
    }
}

// Names holding a NUL byte, written byte for byte (no zip library writes
// them): refused wherever they lie, in the name field or in the Unicode path
// field, although the reader shows the first with a space and the second cut
// at the NUL.
TEST_F(Extraction, NomsAvecNulRefuses) {
    using test::EntreeZipBrute;
    struct Cas {
        std::string description;
        std::vector<EntreeZipBrute> entrees;
        std::string message;
        std::vector<std::string> ecrits;
    };
    const std::vector<Cas> cas{
        {"nul dans le nom",
         {{"Release/ok.txt", "ok", {}}, {std::string("Release/x.dll\0../../dehors/x.dll", 32), "x", {}}},
         "L'archive contient un chemin dangereux : Release/x.dll ../../dehors/x.dll", {"moteurs/variante/ok.txt"}},
        {"nul hors du prefixe", {{std::string("docs/a\0b", 8), "x", {}}},
         "L'archive contient un chemin dangereux : docs/a b", {}},
        {"nul dans le nom unicode", {{"Release/u.dll", "x", std::string("Release/u.dll\0evil", 18)}},
         "L'archive contient un chemin dangereux : Release/u.dll", {}},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.description);
        fs::remove_all(cible());
        fs::create_directories(cible());
        test::ecrire_zip_brut(archive(), c.entrees);
        auto r = extraire_archive(archive(), cible(), "Release/");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.erreur(), c.message);
        EXPECT_EQ(fichiers(), c.ecrits);
    }

    // The same writer without NUL: the Unicode name is the one the reader
    // gives, and it is extracted.
    fs::remove_all(cible());
    fs::create_directories(cible());
    test::ecrire_zip_brut(archive(), {{"Release/a.txt", "a", {}}, {"Release/b.txt", "b", "Release/é.txt"}});
    auto r = extraire_archive(archive(), cible(), "Release/");
    ASSERT_TRUE(r) << r.erreur();
    EXPECT_EQ(fichiers(), (std::vector<std::string>{"moteurs/variante/a.txt", "moteurs/variante/é.txt"}));
}

TEST_F(Extraction, NomsAbsolusRestentDansLaCible) {
    // Names that, taken as they stand, would name the sibling folder.
    const std::string absolu = (dehors() / "absolu.dll").string();
    const std::string partage = "\\\\serveur\\partage\\partage.dll";
    ASSERT_TRUE(extraire({{absolu, "a"}, {partage, "p"}}, ""));
    EXPECT_TRUE(fs::is_empty(dehors()));
    const std::string sans_racine = fs::path(absolu).relative_path().generic_string();
    EXPECT_EQ(fichiers(), (std::vector<std::string>{"moteurs/variante/partage.dll", "moteurs/variante/" + sans_racine}));
}

TEST_F(Extraction, LienEcritCommeFichierOrdinaire) {
    // A link entry pointing outside, then a file "through" it.
    auto r = extraire({{"lien", dehors().string(), true}, {"lien/evade.txt", "x"}}, "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erreur().rfind("Répertoire non créé : ", 0), 0u) << r.erreur();
    EXPECT_FALSE(fs::is_symlink(cible() / "lien"));
    EXPECT_EQ(lire_texte(cible() / "lien"), dehors().string());
    EXPECT_TRUE(fs::is_empty(dehors()));
}

// What lands on disk of the permission bits an archive records: those of an
// archive made on Unix, less setuid, setgid, sticky and write for group and
// others, with read for the owner (who must be able to read every file
// back); rw-r--r-- where none are recorded (an archive made on Windows, a
// link entry). The folders are their owner's to read, write and search,
// whatever an archive's directory entry says. Under the usual umask 022.
TEST_F(Extraction, DroitsDesEntreesSansCeQuiEstDangereux) {
    const mode_t umask_avant = ::umask(022);
    struct Cas {
        const char* nom;
        EntreeZip entree;
        fs::perms droits;
    };
    const auto perms = [](unsigned bits) { return static_cast<fs::perms>(bits); };
    const Cas cas[] = {
        {"exécutable", {"a", "x", false, false, false, 0755}, perms(0755)},
        {"ordinaire", {"b", "x", false, false, false, 0644}, perms(0644)},
        {"privé", {"c", "x", false, false, false, 0600}, perms(0600)},
        {"setuid", {"d", "x", false, false, false, 04755}, perms(0755)},
        {"setgid", {"e", "x", false, false, false, 02755}, perms(0755)},
        {"sticky et écrit par tous", {"f", "x", false, false, false, 01777}, perms(0755)},
        {"écrit par tous", {"g", "x", false, false, false, 0666}, perms(0644)},
        {"sans mode (Windows)", {"h", "x", false, false, false, std::nullopt, true}, perms(0644)},
        {"mode nul", {"i", "x", false, false, false, 0}, perms(0644)},
        {"lien", {"j", "cible", true}, perms(0644)},
        {"par défaut de libzip", {"k", "x"}, perms(0644)},
        {"écrit seulement par son propriétaire", {"l", "x", false, false, false, 0200}, perms(0600)},
        {"lu seulement par les autres", {"m", "x", false, false, false, 0044}, perms(0444)},
        {"exécuté seulement par son propriétaire", {"n", "x", false, false, false, 0100}, perms(0500)},
        {"dans un dossier en lecture seule", {"lecture-seule/o", "x", false, false, false, 0640}, perms(0640)},
    };
    std::vector<EntreeZip> entrees{{"lecture-seule/", "", false, false, false, S_IFDIR | 0500}};
    for (const auto& c : cas) entrees.push_back(c.entree);
    auto r = extraire(entrees, "");
    ::umask(umask_avant);
    ASSERT_TRUE(r) << r.erreur();
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        const fs::file_status statut = fs::symlink_status(cible() / c.entree.nom);
        EXPECT_TRUE(fs::is_regular_file(statut));
        EXPECT_EQ(statut.permissions(), c.droits) << std::oct << static_cast<unsigned>(statut.permissions());
    }
    const fs::perms dossier = fs::symlink_status(cible() / "lecture-seule").permissions();
    EXPECT_EQ(dossier & fs::perms::owner_all, fs::perms::owner_all) << std::oct << static_cast<unsigned>(dossier);
    EXPECT_EQ(dossier & (fs::perms::group_write | fs::perms::others_write), fs::perms::none);
}

// An entry that inflates to more than the archive's index gives it, deflated
// or stored: refused once that size is written, nothing past it, and the
// entries after it are not written.
TEST_F(Extraction, EntreeArreteeALaTailleDeSonIndex) {
    const std::string donnees = std::string(1 << 20, 'a') + "fin";
    for (const bool stocke : {false, true}) {
        SCOPED_TRACE(stocke ? "stockée" : "compressée");
        fs::remove_all(cible());
        fs::create_directories(cible());
        test::ecrire_zip(archive(), {{"avant.txt", "avant"},
                                     {"lib/grosse.dll", donnees, false, false, stocke},
                                     {"apres.txt", "après"}});
        test::changer_taille_indexee(archive(), "lib/grosse.dll", 1024);
        auto indexee = taille_extraite(archive(), "");
        ASSERT_TRUE(indexee) << indexee.erreur();
        EXPECT_EQ(*indexee, 1024u + 5 + std::string("après").size());

        auto r = extraire_archive(archive(), cible(), "");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.erreur(),
                  "Extraction interrompue : l'entrée lib/grosse.dll donne plus que les 1024 octets que l'index de "
                  "l'archive lui attribue.");
        EXPECT_EQ(lire_texte(cible() / "lib" / "grosse.dll"), donnees.substr(0, 1024));
        EXPECT_EQ(fichiers(),
                  (std::vector<std::string>{"moteurs/variante/avant.txt", "moteurs/variante/lib/grosse.dll"}));
    }
}

// The bytes an extraction would write, read from the archive's index before
// anything is written: the file entries under the prefix.
TEST_F(Extraction, TailleExtraiteSelonLIndex) {
    test::ecrire_zip(archive(), {{"Release/", ""},
                                 {"Release/a.dll", std::string(100000, 'a')},  // deflated to far less
                                 {"Release/lib/b.dll", std::string(500, 'b'), false, false, true},
                                 {"docs/c.txt", std::string(700, 'c')}});
    auto sous_prefixe = taille_extraite(archive(), "Release/");
    ASSERT_TRUE(sous_prefixe) << sous_prefixe.erreur();
    EXPECT_EQ(*sous_prefixe, 100500u);
    auto tout = taille_extraite(archive(), "");
    ASSERT_TRUE(tout) << tout.erreur();
    EXPECT_EQ(*tout, 101200u);
    EXPECT_TRUE(fichiers().empty());

    auto absente = taille_extraite(dossier_ / "absente.zip", "");
    ASSERT_FALSE(absente);
    EXPECT_EQ(absente.erreur().rfind("Archive illisible : ", 0), 0u) << absente.erreur();
    test::ecrire_texte(archive(), "ceci n'est pas une archive");
    auto invalide = taille_extraite(archive(), "");
    ASSERT_FALSE(invalide);
    EXPECT_EQ(invalide.erreur().rfind("Archive invalide : ", 0), 0u) << invalide.erreur();
}

TEST_F(Extraction, DonneesAbimees) {
    // A stored entry whose data no longer matches its CRC-32: the file is
    // written in full, then the check fails.
    test::ecrire_zip(archive(), {{"a.txt", "contenu intact", false, false, true}});
    std::string octets = lire_texte(archive());
    octets.replace(octets.find("intact"), 6, "abime!");
    test::ecrire_texte(archive(), octets);
    auto r = extraire_archive(archive(), cible(), "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erreur().rfind("Extraction interrompue : l'entrée a.txt : ", 0), 0u) << r.erreur();
    EXPECT_EQ(lire_texte(cible() / "a.txt"), "contenu abime!");

    // Cut in the middle: the central directory is gone.
    test::ecrire_texte(archive(), octets.substr(0, octets.size() / 2));
    r = extraire_archive(archive(), cible(), "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erreur().rfind("Archive invalide : ", 0), 0u) << r.erreur();
}

TEST_F(Extraction, EntreeChiffreeIllisibleMemeHorsPrefixe) {
    if (!zip_encryption_method_supported(ZIP_EM_AES_256, 1)) GTEST_SKIP() << "libzip sans chiffrement";
    auto r = extraire({{"docs/secret.txt", "x", false, true}, {"Release/a.txt", "a"}}, "Release/");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erreur().rfind("Entrée illisible : l'entrée docs/secret.txt : ", 0), 0u) << r.erreur();
    EXPECT_TRUE(fichiers().empty());
}

TEST_F(Extraction, ArchiveOuCibleAbsente) {
    auto r = extraire_archive(dossier_ / "absente.zip", cible(), "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erreur().rfind("Archive illisible : ", 0), 0u) << r.erreur();

    test::ecrire_texte(archive(), "ceci n'est pas une archive");
    for (const fs::path& c : {cible(), dossier_ / "inexistant"}) {
        r = extraire_archive(archive(), c, "");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.erreur().rfind("Archive invalide : ", 0), 0u) << r.erreur();
    }

    test::ecrire_zip(archive(), {{"a.txt", "a"}});
    r = extraire_archive(archive(), dossier_ / "inexistant", "");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erreur().rfind("Répertoire cible introuvable : ", 0), 0u) << r.erreur();
}

}  // namespace
