// services-essai: aucun
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "coeur/contexte_programme.hpp"
#include "coeur/moteur.hpp"
#include "coeur/reglages.hpp"
#include "support/dossier_temporaire.hpp"
#include "support/moteur_factice.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace ivorel;
using ivorel::plateforme::EnvironnementFixe;
using ivorel::test::DossierTemporaire;
using ivorel::test::ecrire_texte;

namespace {

// These three references are bound by position, so reordering the catalogue changes which variant
// each test uses. Entry 0 also has a role of its own: it is the fallback that MoteurCourant
// expects when the choice cannot be used.
const VarianteMoteur& CPU = CATALOGUE_MOTEURS[0];
const VarianteMoteur& NVIDIA = CATALOGUE_MOTEURS[1];
const VarianteMoteur& AMD_INTEL = CATALOGUE_MOTEURS[2];

// A std::string copy, so the marker cases can append to the digest or cut it short.
const std::string EMPREINTE_NVIDIA(NVIDIA.empreinte);

// A computer in a folder: the program at app/ivorel (its engine in
// app/moteur), the roaming and local data folders, and a Windows folder.
class Machine : public ::testing::Test {
protected:
    // Filled in the constructor, so the tests of the derived Sonde fixture get it too. PATH is
    // fixed because the probe test compares the child's PATH in full, and the host's own value
    // would make that result vary.
    Machine() {
        env.definir("APPDATA", (dossier / "itinerant").string());
        env.definir("LOCALAPPDATA", (dossier / "local").string());
        env.definir("SystemRoot", (dossier / "windows").string());
        env.definir("PATH", "/usr/bin:/bin");
    }

    // The second argument stands for the path of the running program. The fixture creates no file
    // there: only the path matters, as the embedded engine's folder and the folder added to the
    // child's PATH are both worked out from it.
    ContexteProgramme sys() const { return contexte_programme(env, dossier / "app" / "ivorel"); }
    // The same with the engine catalog `moteurs`.
    ContexteProgramme sys(std::span<const VarianteMoteur> moteurs) const {
        // The context refers to the caller's catalogue without copying it, as the address
        // comparisons in MoteurCourant show, so that catalogue must outlive the returned context.
        ContexteProgramme contexte = sys();
        contexte.moteurs = moteurs;
        return contexte;
    }
    fs::path dossier_embarque() const { return dossier / "app" / "moteur"; }
    // Each downloaded variant has a folder of its own, named by its identifier, under the local
    // data folder. It is therefore lost when LOCALAPPDATA is, unlike the embedded one.
    fs::path dossier_telecharge(const VarianteMoteur& v) const {
        return dossier / "local" / IDENTIFIANT_APPLICATION / "moteurs" / std::string(v.identifiant);
    }
    fs::path dossier_variante(const VarianteMoteur& v) const {
        return v.embarque ? dossier_embarque() : dossier_telecharge(v);
    }

    // The stand-in engine as the variant's program, answering "--help" with
    // `aide` on standard error, and its marker holding `marque`.
    fs::path installer(const VarianteMoteur& v, const std::string& aide = "",
                       std::optional<std::string> marque = std::nullopt) {
        fs::path programme = ivorel::test::installer_moteur_factice(dossier_variante(v), {{"aide", {{"stderr", aide}}}});
        // Only a downloaded variant gets a marker; for an embedded one `marque` is ignored. Left
        // out, it defaults to the catalogue's digest, which makes a variant with a known digest
        // count as installed.
        if (!v.embarque) ecrire_texte(dossier_variante(v) / "installe.empreinte", marque.value_or(std::string(v.empreinte)));
        return programme;
    }

    // Saves through the program's own code, so the tests read back a file in its real format. The
    // context here has no executable path, as saving needs only the environment. A failed
    // ASSERT_TRUE leaves this helper but does not stop the calling test.
    void choisir(const std::string& compute) {
        Reglages r = reglages_par_defaut();
        r.compute = compute;
        ASSERT_TRUE(enregistrer_reglages(r, contexte_programme(env)).ok());
    }

    // Two bytes are not a loadable library, so the detection under test must rest on the file
    // being there and not on loading it.
    void poser_nvcuda() { ecrire_texte(dossier / "windows" / "System32" / "nvcuda.dll", "MZ"); }

    DossierTemporaire dossier;
    EnvironnementFixe env;
};

// Keeps the order and any repeats, so comparing with its result checks the order of the list as
// well as its content.
std::vector<std::string> identifiants(const std::vector<EtatMoteur>& etats) {
    std::vector<std::string> ids;
    for (const auto& e : etats) ids.push_back(e.identifiant);
    return ids;
}

}  // namespace

// --- The PATH of the engine's child process ---------------------------------

TEST(PathEnfant, RegleAvecLesSeparateursWindows) {
    const std::string dossier = "C:\\Program Files\\Ivorel";
    const struct {
        const char* nom;
        std::string path;
        std::string attendu;
    } cas[] = {
        {"déjà listé, autre casse ASCII et barres finales", "C:\\Windows;c:\\PROGRAM FILES\\ivorel\\\\\\;D:\\x",
         "C:\\Windows;c:\\PROGRAM FILES\\ivorel\\\\\\;D:\\x"},
        {"déjà listé seul", dossier, dossier},
        {"entre guillemets", "\"C:\\Program Files\\Ivorel\"", dossier + ";\"C:\\Program Files\\Ivorel\""},
        {"espace autour", " C:\\Program Files\\Ivorel", dossier + "; C:\\Program Files\\Ivorel"},
        {"barres obliques", "C:/Program Files/Ivorel", dossier + ";C:/Program Files/Ivorel"},
        {"préfixe seulement", "C:\\Program Files\\Ivorel2", dossier + ";C:\\Program Files\\Ivorel2"},
        {"entrées vides", ";;C:\\Windows;", dossier + ";;;C:\\Windows;"},
        {"vide", "", dossier},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        // A folder already listed leaves the text untouched; otherwise it goes in front with a
        // separator. Entries match without regard to ASCII case or trailing separators, so
        // "c:\PROGRAM FILES\ivorel\\\" counts as listed. Quotation marks, spaces and forward
        // slashes are not normalised, so those entries count as different. An empty PATH gives the
        // folder alone, with no separator after it, while empty entries inside a longer PATH are
        // kept.
        EXPECT_EQ(path_enfant(c.path, dossier, ';', '\\'), c.attendu);
    }
}

TEST(PathEnfant, CasseNonAsciiEtBarreFinaleDuDossier) {
    // Only ASCII letters are compared regardless of case.
    EXPECT_EQ(path_enfant("C:\\élan", "C:\\Élan", ';', '\\'), "C:\\Élan;C:\\élan");
    // The accented letter is the same on both sides here; only L, A and N differ in case, so the
    // entry matches and nothing is added.
    EXPECT_EQ(path_enfant("C:\\ÉLAN\\", "C:\\Élan", ';', '\\'), "C:\\ÉLAN\\");
    // The folder goes in front as it was given, its trailing "\" included.
    EXPECT_EQ(path_enfant("C:\\Windows", "C:\\Ivorel\\", ';', '\\'), "C:\\Ivorel\\;C:\\Windows");
    // Trailing separators are ignored on the folder's side of the comparison too: "C:\IVOREL"
    // matches "C:\Ivorel\".
    EXPECT_EQ(path_enfant("C:\\IVOREL;C:\\Windows", "C:\\Ivorel\\", ';', '\\'), "C:\\IVOREL;C:\\Windows");
}

TEST(PathEnfant, RegleAvecLesSeparateursLinux) {
    // The same function with other separators: ASCII case is still ignored, so "/OPT/Ivorel//"
    // counts as "/opt/ivorel" even though Linux tells the two apart.
    EXPECT_EQ(path_enfant("/usr/bin:/OPT/Ivorel//", "/opt/ivorel", ':', '/'), "/usr/bin:/OPT/Ivorel//");
    EXPECT_EQ(path_enfant("/usr/bin:/bin", "/opt/ivorel", ':', '/'), "/opt/ivorel:/usr/bin:/bin");
    // On Linux ";" and "\" are ordinary characters.
    EXPECT_EQ(path_enfant("/opt/ivorel\\", "/opt/ivorel", ':', '/'), "/opt/ivorel:/opt/ivorel\\");
}

TEST(CommandeMoteur, PathDuProcessusEnfant) {
    // Deliberately in another folder than the running program: the expected "/opt/ivorel" shows
    // that the program's folder goes into PATH, not the engine's.
    const fs::path programme = "/donnees/moteurs/x/whisper-cli.exe";
    const struct {
        const char* nom;
        std::optional<std::string> path;
        // Either the running program's path or the error met while looking for it; the error must
        // not prevent the command from being built.
        Resultat<fs::path> executable;
        std::optional<std::string> attendu;  // none: PATH left to the inherited one
    } cas[] = {
        {"dossier ajouté", "/usr/bin:/bin", fs::path("/opt/ivorel/ivorel"), "/opt/ivorel:/usr/bin:/bin"},
        {"déjà listé", "/usr/bin:/opt/ivorel/", fs::path("/opt/ivorel/ivorel"), "/usr/bin:/opt/ivorel/"},
        {"PATH absent", std::nullopt, fs::path("/opt/ivorel/ivorel"), "/opt/ivorel"},
        {"PATH vide", "", fs::path("/opt/ivorel/ivorel"), "/opt/ivorel"},
        {"PATH pas UTF-8", "/usr/\xff", fs::path("/opt/ivorel/ivorel"), "/opt/ivorel"},
        {"dossier pas UTF-8", "/bin", fs::path("/opt/\xff/ivorel"), "/opt/\xEF\xBF\xBD:/bin"},
        {"exécutable introuvable", "/bin", echec("No such file or directory (os error 2)"), std::nullopt},
        {"exécutable sans dossier", "/bin", fs::path("ivorel"), std::nullopt},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        EnvironnementFixe env;
        // An unset PATH and an empty one are separate inputs with the same outcome, the program's
        // folder alone.
        if (c.path) env.definir("PATH", *c.path);
        auto commande = commande_moteur(programme, contexte_programme(env, c.executable));
        EXPECT_EQ(commande.programme, programme.string());
        EXPECT_TRUE(commande.arguments.empty());
        if (c.attendu) {
            // The whole map is compared, so PATH must be the only variable overridden. A PATH that
            // isn't UTF-8 is dropped entirely, whereas a folder that isn't keeps its place with
            // the bad byte replaced: \xff becomes the three bytes EF BF BD.
            EXPECT_EQ(commande.variables, (std::map<std::string, std::string>{{"PATH", *c.attendu}}));
        } else {
            // Without a known folder, as for the bare name "ivorel", there is nothing to add and
            // the child inherits PATH unchanged.
            EXPECT_TRUE(commande.variables.empty());
        }
    }
}

// --- The back-end probe --------------------------------------------------------

TEST(NomsBackEnds, ReglesDesLignes) {
    const struct {
        const char* nom;
        std::string texte;
        std::vector<std::string> attendu;
    } cas[] = {
        {"ligne du chargeur", "load_backend: loaded CPU backend from /m/libggml-cpu.so\n", {"CPU"}},
        {"espaces et deux mots", "load_backend: loaded    Vulkan  backend", {"Vulkan"}},
        {"espace Unicode après le préfixe", "load_backend: loaded \u00a0\u2003CUDA x", {"CUDA"}},
        {"rognée, fin de ligne Windows", " \t load_backend: loaded CUDA backend \r\nsuite", {"CUDA"}},
        {"20 octets seulement", "load_backend: loaded", {}},
        {"préfixe sans espace", "load_backend: loadedCPU", {}},
        {"ggml_ coupé au deux-points", "ggml_vulkan: Found 1 Vulkan devices:", {"vulkan"}},
        {"ggml_ coupé au souligné", "ggml_cuda_init: found 1 CUDA devices", {"cuda"}},
        {"ggml_ sans deux-points ni souligné", "ggml_metal", {"metal"}},
        {"ggml_ coupé au premier des deux", "ggml_a:b_c\nggml_d_e:f", {"a", "d"}},
        {"sixième caractère deux-points ou souligné", "ggml_:x\nggml__x\nggml_", {}},
        {"ggml_ après des espaces", "   ggml_sycl: x", {"sycl"}},
        {"autres lignes", "usage: whisper-cli [options]\nggml is fast\n  -h, --help\n", {}},
        {"noms répétés", "load_backend: loaded CPU a\nggml_CPU_x\nload_backend: loaded CPU b", {"CPU"}},
        {"casses différentes, ordre d'apparition",
         "ggml_cuda_init: x\nload_backend: loaded CUDA backend\nload_backend: loaded CPU backend", {"cuda", "CUDA", "CPU"}},
        {"vide", "", {}},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        // Lines are trimmed first. After "load_backend: loaded" there must be white space, Unicode
        // spaces included, and the next word is the name. After "ggml_" the name runs to the first
        // ":" or "_", so "ggml_a:b_c" gives "a" and "ggml_d_e:f" gives "d"; an empty name is
        // dropped. Repeats are removed by exact text in order of appearance, which is why "cuda"
        // and "CUDA" both stay.
        EXPECT_EQ(noms_back_ends(c.texte), c.attendu);
    }
}

class Sonde : public Machine {
protected:
    std::vector<std::string> sonder(const Json& aide, std::chrono::milliseconds limite = LIMITE_SONDE) {
        Json controles = {{"aide", aide}, {"journal", (dossier / "journal").string()}};
        return sonder_moteur(ivorel::test::installer_moteur_factice(dossier / "moteur", controles), sys(), limite);
    }
};

TEST_F(Sonde, LitErreursPuisSortie) {
    const std::string ff = ivorel::test::en_hex("\xff");
    const struct {
        const char* nom;
        Json aide;
        std::vector<std::string> attendu;
    } cas[] = {
        {"erreurs avant sortie",
         {{"stdout", "load_backend: loaded B x\n"}, {"stderr", "load_backend: loaded A x\n"}, {"stdout_d_abord", true}},
         {"A", "B"}},
        // The last line of standard error without its line break continues
        // on the first line of standard output.
        {"erreurs sans fin de ligne", {{"stderr", "load_backend: loaded CP"}, {"stdout", "U backend\n"}}, {"CPU"}},
        {"octets pas UTF-8", {{"stderr_hex", ff + ivorel::test::en_hex("\nggml_vulkan: x\nload_backend: loaded C") + ff}},
         {"vulkan", "C\uFFFD"}},
        {"statut non nul", {{"stderr", "load_backend: loaded CPU x\n"}, {"code", 1}}, {"CPU"}},
        {"grande sortie", {{"stderr", "ligne de l'aide\n"}, {"stderr_fois", 20000}, {"stdout", "ggml_cuda: x"}}, {"cuda"}},
        {"rien", Json::object(), {}},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        // Standard error is read ahead of standard output whichever was written first, and the two
        // are joined with nothing between them: "loaded CP" and "U backend" give "CPU". Decoding
        // comes before the name is cut out, so a bad byte ends up in it as U+FFFD. Exit code 1
        // discards nothing. The large case writes 16 x 20000 = 320000 bytes, more than a default
        // Linux pipe holds, so the output must be drained while the engine runs or it would block.
        EXPECT_EQ(sonder(c.aide), c.attendu);
    }
    // One run per probe, with "--help" alone, and the program's folder in PATH.
    auto runs = ivorel::test::lire_journal(dossier / "journal");
    // Stops the test if the count is wrong, as the next lines index the first run.
    ASSERT_EQ(runs.size(), std::size(cas));
    EXPECT_EQ(runs[0]["arguments"], Json::array({"--help"}));
    EXPECT_EQ(runs[0]["PATH"], (dossier / "app").string() + ":/usr/bin:/bin");
}

TEST_F(Sonde, MoteurQuiNeDemarrePas) {
    // Written as a plain text file without execute permission. Its content looks like a valid
    // answer, so an empty result shows that the file is run and not read.
    ecrire_texte(dossier / "pas_executable", "load_backend: loaded CPU x\n");
    EXPECT_EQ(sonder_moteur(dossier / "absent", sys()), std::vector<std::string>{});
    // A missing program and one that cannot be executed give the same result, an empty list and
    // not an error.
    EXPECT_EQ(sonder_moteur(dossier / "pas_executable", sys()), std::vector<std::string>{});
}

// An engine that never ends is killed at the bound and counts as one that
// could not start, whatever it printed before.
TEST_F(Sonde, MoteurQuiNeFinitPasEstTueALaLimite) {
    auto debut = std::chrono::steady_clock::now();
    // The engine prints a valid line and then hangs, so the empty result expected below shows that
    // output received before the kill is thrown away.
    Json controles = {{"aide", {{"stderr", "load_backend: loaded CPU x\n"}}}, {"bloque", true}};
    auto noms = sonder_moteur(ivorel::test::installer_moteur_factice(dossier / "moteur", controles), sys(), 2s);
    EXPECT_EQ(noms, std::vector<std::string>{});
    // The probe is given 2 s; the wide margin up to 10 s allows for a slow machine while still
    // catching a probe that waits for the engine to end.
    EXPECT_LT(std::chrono::steady_clock::now() - debut, 10s);
}

// --- Folders, installation, current variant -----------------------------------

TEST_F(Machine, DossiersDesVariantes) {
    EXPECT_EQ(*dossier_moteur(CPU, sys()), dossier_embarque());
    EXPECT_EQ(*executable_moteur(CPU, sys()), dossier_embarque() / "whisper-cli.exe");
    // The marker's path is defined for the embedded variant too, although
    // VarianteEmbarqueeInstallee shows it counts as installed without one.
    EXPECT_EQ(*chemin_marque_moteur(CPU, sys()), dossier_embarque() / "installe.empreinte");
    for (const auto* v : {&NVIDIA, &AMD_INTEL}) {
        EXPECT_EQ(*dossier_moteur(*v, sys()), dossier_telecharge(*v));
        EXPECT_EQ(*executable_moteur(*v, sys()), dossier_telecharge(*v) / "whisper-cli.exe");
        EXPECT_EQ(*chemin_marque_moteur(*v, sys()), dossier_telecharge(*v) / "installe.empreinte");
    }
}

TEST(DossierMoteur, Messages) {
    EnvironnementFixe sans_local;  // no LOCALAPPDATA, XDG_DATA_HOME or HOME
    const struct {
        const char* nom;
        const VarianteMoteur& variante;
        Resultat<fs::path> executable;
        std::string message;
    } cas[] = {
        {"exécutable introuvable", CPU, echec("No such file or directory (os error 2)"),
         "Exécutable courant introuvable : No such file or directory (os error 2)"},
        {"exécutable sans dossier", CPU, fs::path("ivorel"), "Répertoire de l'exécutable introuvable."},
        {"LOCALAPPDATA absente", NVIDIA, fs::path("/opt/ivorel"), "Variable LOCALAPPDATA absente."},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        const ContexteProgramme sys = contexte_programme(sans_local, c.executable);
        // The program's path and the marker's path both depend on the folder, so all three calls
        // must pass on the folder's error word for word.
        for (const auto& r : {dossier_moteur(c.variante, sys), executable_moteur(c.variante, sys),
                              chemin_marque_moteur(c.variante, sys)}) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.erreur(), c.message);
        }
        // The yes-or-no question has no room for an error: a folder that cannot be determined
        // simply means "not installed".
        EXPECT_FALSE(moteur_installe(c.variante, sys));
    }
}

TEST(DossierMoteur, ExecutableCourantParDefaut) {
    const plateforme::EnvironnementFixe env;
    // With no executable given, the context has to find the running program by itself, which here
    // is this test binary.
    auto dossier = dossier_moteur(CPU, contexte_programme(env));
    ASSERT_TRUE(dossier.ok()) << dossier.erreur();
    EXPECT_EQ(*dossier, fs::path(IVOREL_DOSSIER_OUTILS) / "moteur");  // beside this test program
}

TEST_F(Machine, VarianteTelechargeeInstallee) {
    const struct {
        const char* nom;
        std::optional<std::string> marque;  // none: no marker file
        bool programme;
        bool installe;
    } cas[] = {
        {"empreinte", EMPREINTE_NVIDIA, true, true},
        {"empreinte et fin de ligne", EMPREINTE_NVIDIA + "\n", true, true},
        {"espaces autour", " \t" + EMPREINTE_NVIDIA + "\r\n\n", true, true},
        {"autre empreinte", std::string(64, 'a'), true, false},
        {"empreinte en majuscules", "AF520DDD034D985B55DFEEA3E465ED93653BA2AEE1A55E865033EDC548C272A7", true, false},
        {"empreinte tronquée", EMPREINTE_NVIDIA.substr(0, 63), true, false},
        {"marque pas UTF-8", EMPREINTE_NVIDIA + "\n\xff", true, false},
        {"marque vide", "", true, false},
        {"sans marque", std::nullopt, true, false},
        {"sans programme", EMPREINTE_NVIDIA, false, false},
    };
    const fs::path d = dossier_telecharge(NVIDIA);
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        // Each case starts from an empty folder; otherwise the marker of an earlier case would
        // still be there for "sans marque".
        fs::remove_all(d);
        fs::create_directories(d);
        // An empty file is enough: the check looks for a file of that name and does not try to run
        // it.
        if (c.programme) ecrire_texte(d / "whisper-cli.exe", "");
        if (c.marque) ecrire_texte(d / "installe.empreinte", *c.marque);
        // Both the program and the marker are needed. The marker is compared with the digest after
        // trimming white space, and the rest must be identical: upper case, 63 characters, or a
        // stray \xff after the line break all count as not installed.
        EXPECT_EQ(moteur_installe(NVIDIA, sys()), c.installe);
    }
}

TEST_F(Machine, DossiersALaPlaceDesFichiers) {
    const fs::path d = dossier_telecharge(NVIDIA);
    // The folder bears the program's name and the marker is right, so only the test for a regular
    // file can reject it. The second half swaps the roles, with a real program file and a folder
    // in place of the marker.
    fs::create_directories(d / "whisper-cli.exe");
    ecrire_texte(d / "installe.empreinte", EMPREINTE_NVIDIA);
    EXPECT_FALSE(moteur_installe(NVIDIA, sys()));
    fs::remove_all(d);
    ecrire_texte(d / "whisper-cli.exe", "");
    fs::create_directories(d / "installe.empreinte");
    EXPECT_FALSE(moteur_installe(NVIDIA, sys()));
}

TEST_F(Machine, VarianteEmbarqueeInstallee) {
    const fs::path d = dossier_embarque();
    // The steps below build on one another in the same folder, so their order matters.
    EXPECT_FALSE(moteur_installe(CPU, sys())) << "rien";
    fs::create_directories(d / "whisper-cli.exe");
    EXPECT_FALSE(moteur_installe(CPU, sys())) << "un dossier du nom du programme";
    fs::remove_all(d);
    ecrire_texte(dossier / "ailleurs" / "programme", "");
    // remove_all has deleted the engine's folder itself, and a link cannot be created in a folder
    // that doesn't exist.
    fs::create_directories(d);
    fs::create_symlink(dossier / "ailleurs" / "programme", d / "whisper-cli.exe");
    EXPECT_TRUE(moteur_installe(CPU, sys())) << "un lien vers un fichier, sans marque";
    // Deletes only the target. The link keeps its name in the engine's folder, so the last check
    // tells a name that exists from a file that can be reached.
    fs::remove(dossier / "ailleurs" / "programme");
    EXPECT_FALSE(moteur_installe(CPU, sys())) << "un lien cassé";
}

// The Vulkan archive is not published: its digest is empty, and an empty
// marker must not make it count as installed.
TEST_F(Machine, VarianteSansEmpreinteConnueJamaisInstallee) {
    // The test means something only while this variant has no digest and no URL; once an archive
    // is published, it stops here.
    ASSERT_TRUE(AMD_INTEL.empreinte.empty());
    ASSERT_TRUE(AMD_INTEL.url.empty());
    // Each of these markers is empty once trimmed and so equal to the empty digest. A plain
    // comparison would accept it, hence the need for a known digest first.
    for (const std::string marque : {"", "\n", " "}) {
        installer(AMD_INTEL, "", marque);
        EXPECT_FALSE(moteur_installe(AMD_INTEL, sys()));
    }
}

TEST_F(Machine, MoteurCourant) {
    EXPECT_EQ(moteur_courant(sys()).identifiant, "windows-x64-cpu") << "sans fichier de réglages";
    // A variant that is not available is never the one in use.
    for (const auto& v : CATALOGUE_MOTEURS) {
        choisir(std::string(v.identifiant));
        // Addresses are compared, so the function must return the catalogue's own entry. A saved
        // choice that is not available gives entry 0, as with the AMD and Intel variant.
        EXPECT_EQ(&moteur_courant(sys()), v.disponible ? &v : &CATALOGUE_MOTEURS[0]);
    }
    // Only the given catalog counts: a variant outside it gives its first.
    const std::array<VarianteMoteur, 2> autres{CATALOGUE_MOTEURS[1], CATALOGUE_MOTEURS[0]};
    EXPECT_EQ(&moteur_courant(sys(autres)), &autres[0]) << "choix hors du catalogue";
    choisir("windows-x64-cpu");
    EXPECT_EQ(&moteur_courant(sys(autres)), &autres[1]);
    // Cut off in the middle of the object, so it cannot be parsed; the fallback must then be the
    // same as with no settings file.
    ecrire_texte(dossier / "itinerant" / IDENTIFIANT_APPLICATION / "reglages.json", "{\"compute\": ");
    EXPECT_EQ(moteur_courant(sys()).identifiant, "windows-x64-cpu") << "fichier illisible";
}

TEST_F(Machine, BibliothequesDuSysteme) {
    EXPECT_EQ(dll_presentes(sys()), std::vector<std::string>{});
    poser_nvcuda();
    EXPECT_EQ(dll_presentes(sys()), std::vector<std::string>{"nvcuda.dll"});

    // SystemRoot unset or not Unicode: "C:\Windows" then System32 (a
    // relative folder here, so nothing is found unless the current folder
    // holds it).
    for (std::optional<std::string> racine : {std::optional<std::string>(), std::optional<std::string>("/\xff")}) {
        EnvironnementFixe sans;
        if (racine) sans.definir("SystemRoot", *racine);
        // Checked before changing folder: the fallback path is relative on Linux, so nothing is
        // found from the usual current folder.
        EXPECT_EQ(dll_presentes(contexte_programme(sans)), std::vector<std::string>{});
        fs::path avant = fs::current_path();
        // On Linux ":" and "\" are ordinary characters in a file name, so "C:\Windows" is one
        // folder created inside the temporary one.
        ecrire_texte(dossier / "C:\\Windows" / "System32" / "nvcuda.dll", "MZ");
        fs::current_path(dossier.chemin());
        auto trouvees = dll_presentes(contexte_programme(sans));
        // The current folder belongs to the whole process, so it is put back before the result is
        // checked, and later tests start from where they expect.
        fs::current_path(avant);
        fs::remove_all(dossier / "C:\\Windows");
        EXPECT_EQ(trouvees, std::vector<std::string>{"nvcuda.dll"});
    }
}

TEST(MoteurPropose, SelectionBibliothequeTrouvee) {
    const struct {
        const VarianteMoteur& variante;
        std::vector<std::string> trouvees;
        std::string selection;
        bool propose;
    } cas[] = {
        {NVIDIA, {}, "windows-x64-cpu", false},
        {NVIDIA, {"nvcuda.dll"}, "windows-x64-cpu", true},
        {NVIDIA, {"NVCUDA.DLL"}, "windows-x64-cpu", true},
        {NVIDIA, {"nvcuda.dl"}, "windows-x64-cpu", false},
        {NVIDIA, {}, "windows-x64-nvidia", true},
        {NVIDIA, {}, "Windows-x64-nvidia", false},
        {CPU, {}, "windows-x64-nvidia", true},
        {AMD_INTEL, {}, "", true},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(std::string(c.variante.identifiant) + " / " + c.selection);
        // A variant is offered when it needs no library, when its library was found, or when it is
        // already selected. The library's name is compared whole but without regard to case
        // ("NVCUDA.DLL" counts, "nvcuda.dl" doesn't), while the selection must match exactly, so
        // "Windows-x64-nvidia" is not enough.
        EXPECT_EQ(moteur_propose(c.variante, c.trouvees, c.selection), c.propose);
    }
}

TEST_F(Machine, VariantesProposees) {
    const std::vector<std::string> sans_nvidia = {"windows-x64-cpu", "windows-x64-amd-intel"};
    const std::vector<std::string> toutes = {"windows-x64-cpu", "windows-x64-nvidia", "windows-x64-amd-intel"};
    EXPECT_EQ(identifiants(etat_moteurs(sys())), sans_nvidia);
    // Chosen but without its library: the variant stays in the list so that the user can still see
    // the current choice.
    choisir("windows-x64-nvidia");
    EXPECT_EQ(identifiants(etat_moteurs(sys())), toutes);
    // Going back to the processor variant removes the first reason, so only the library added next
    // can explain the three entries.
    choisir("windows-x64-cpu");
    poser_nvcuda();
    EXPECT_EQ(identifiants(etat_moteurs(sys())), toutes);
}

// --- Status records ----------------------------------------------------------

TEST_F(Machine, AccelerationConfirmee) {
    const struct {
        const char* nom;
        const VarianteMoteur& variante;
        std::string aide;                  // what the engine prints for "--help"
        std::optional<std::string> marque;  // none: the catalog digest
        bool demarre;
        bool installe;
        std::vector<std::string> chargee;
        // No value means the question does not arise, because the variant has no acceleration or
        // was not probed. False means the probe ran or was attempted and did not show the expected
        // back-end.
        std::optional<bool> confirmee;
    } cas[] = {
        {"sans accélération", CPU, "load_backend: loaded CPU x\nggml_cuda: y\n", {}, true, true, {"CPU", "cuda"}, {}},
        {"étiquette en minuscules", NVIDIA, "load_backend: loaded cuda backend\n", {}, true, true, {"cuda"}, true},
        {"autre back-end seulement", NVIDIA, "load_backend: loaded CPU backend\n", {}, true, true, {"CPU"}, false},
        {"rien de chargé", NVIDIA, "", {}, true, true, {}, false},
        {"moteur qui ne démarre pas", NVIDIA, "", {}, false, true, {}, false},
        {"pas installé : pas sondé", NVIDIA, "load_backend: loaded CUDA x\n", std::string(64, '0'), true, false, {}, {}},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        fs::path programme = installer(c.variante, c.aide, c.marque);
        // Without execute permission the probe cannot start, yet the file is still there. The
        // variant therefore stays installed, and its acceleration is reported as false, not
        // unknown.
        if (!c.demarre) fs::permissions(programme, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                                        fs::perm_options::remove);
        EtatMoteur e = etat_moteur(c.variante, sys());
        EXPECT_EQ(e.installe, c.installe);
        EXPECT_EQ(e.acceleration_chargee, c.chargee);
        // The expected label is compared without regard to case: "cuda" confirms the NVIDIA
        // variant, while "CPU" alone does not.
        EXPECT_EQ(e.acceleration_confirmee, c.confirmee);
        // The path is reported even when the variant does not count as installed.
        EXPECT_EQ(e.chemin, programme.string());
        // Several cases use the same NVIDIA folder, so the program without execute permission and
        // the wrong marker have to go before the next one.
        fs::remove_all(dossier_variante(c.variante));
    }
}

TEST_F(Machine, ActifMemeSansInstallation) {
    choisir("windows-x64-nvidia");
    auto etats = etat_moteurs(sys());
    // Three entries although nvcuda.dll is missing, since the NVIDIA variant is the selected one.
    // The size is asserted first because the lines below index the list.
    ASSERT_EQ(etats.size(), 3u);
    EXPECT_FALSE(etats[0].actif);
    EXPECT_TRUE(etats[1].actif);
    EXPECT_FALSE(etats[1].installe);
    EXPECT_EQ(etats[1].acceleration_confirmee, std::nullopt);
}

// The Vulkan variant, whose archive this build does not know, is listed as
// not available, with why in the user's words, and is never the one in use,
// even when the settings name it.
TEST_F(Machine, VarianteSansArchiveConnueIndisponible) {
    choisir("windows-x64-amd-intel");
    // The marker written here is the catalogue's digest, which is empty, so the variant does not
    // count as installed. It is then not probed, and the Vulkan line it would print must not
    // appear in the list of back-ends.
    installer(AMD_INTEL, "load_backend: loaded Vulkan x\n");
    auto etats = etat_moteurs(sys());
    ASSERT_EQ(identifiants(etats), (std::vector<std::string>{"windows-x64-cpu", "windows-x64-amd-intel"}));
    const EtatMoteur& amd = etats[1];
    EXPECT_FALSE(amd.disponible);
    EXPECT_EQ(amd.indisponible_parce_que,
              "Pas encore disponible dans cette version d'Ivorel : le programme de transcription pour ces cartes "
              "n'a pas encore été publié.");
    EXPECT_FALSE(amd.actif);
    EXPECT_FALSE(amd.installe);
    EXPECT_TRUE(amd.acceleration_chargee.empty());
    // The choice on disk names a variant that cannot be used, so the processor variant has to be
    // shown as active in its place.
    EXPECT_TRUE(etats[0].actif);
}

TEST_F(Machine, SansLocalAppData) {
    installer(CPU, "load_backend: loaded CPU x\n");
    // Everything but LOCALAPPDATA that the lookup needs is still given. The embedded engine is
    // found from the program's own path, so the processor variant must go on working while the
    // downloaded ones lose their folder.
    EnvironnementFixe sans_local(
        {{"APPDATA", (dossier / "itinerant").string()}, {"SystemRoot", (dossier / "windows").string()}});
    const ContexteProgramme s = contexte_programme(sans_local, dossier / "app" / "ivorel");
    for (const auto* v : {&NVIDIA, &AMD_INTEL}) {
        EtatMoteur e = etat_moteur(*v, s);
        // The folder's error does not reach the record: it turns into an empty path and "not
        // installed".
        EXPECT_EQ(e.chemin, "");
        EXPECT_FALSE(e.installe);
    }
    EtatMoteur cpu = etat_moteur(CPU, s);
    EXPECT_TRUE(cpu.installe);
    EXPECT_TRUE(cpu.actif);
    EXPECT_EQ(cpu.acceleration_chargee, std::vector<std::string>{"CPU"});
    EXPECT_EQ(cpu.chemin, (dossier_embarque() / "whisper-cli.exe").string());
}

TEST_F(Machine, CheminPasUtf8RemplaceParLeCaractereDeRemplacement) {
    const ContexteProgramme s = contexte_programme(env, dossier / "app\xff" / "ivorel");
    // The path in the record is text for display and JSON, so the single invalid byte becomes
    // U+FFFD. It can no longer be used to open the file.
    EXPECT_EQ(etat_moteur(CPU, s).chemin, dossier.chemin().string() + "/app\uFFFD/moteur/whisper-cli.exe");
}

TEST(JsonEtatMoteur, DouzeClesDansLOrdre) {
    EtatMoteur e;
    e.identifiant = "windows-x64-nvidia";
    e.nom = "Une carte graphique NVIDIA";
    // Picks one character for each escaping rule: quotation marks, a line break and the control
    // character U+0001 must be escaped, while "é" and "/" go through unchanged. The "/" also ends
    // the \x01 escape, as it is not a hexadecimal digit.
    e.description = "Ligne \"une\"\n\u00e9\x01/";
    e.taille_attendue = 674539285;
    e.installe = true;
    e.embarque = false;
    e.actif = true;
    e.acceleration_chargee = {"CUDA", "CPU"};
    e.disponible = true;
    e.indisponible_parce_que = "";
    e.chemin = "C:\\Users\\é\\whisper-cli.exe";
    const std::string debut =
        "{\"identifiant\":\"windows-x64-nvidia\",\"nom\":\"Une carte graphique NVIDIA\","
        "\"description\":\"Ligne \\\"une\\\"\\n\u00e9\\u0001/\",\"taille_attendue\":674539285,"
        "\"installe\":true,\"embarque\":false,\"actif\":true,\"acceleration_chargee\":[\"CUDA\",\"CPU\"],"
        "\"acceleration_confirmee\":";
    const std::string fin =
        ",\"disponible\":true,\"indisponible_parce_que\":\"\",\"chemin\":\"C:\\\\Users\\\\é\\\\whisper-cli.exe\"}";
    const struct {
        std::optional<bool> confirmee;
        const char* texte;
    } cas[] = {{std::nullopt, "null"}, {true, "true"}, {false, "false"}};
    for (const auto& c : cas) {
        e.acceleration_confirmee = c.confirmee;
        // Only the value between the two halves changes; an optional without a value is written as
        // null, and its key is not left out.
        EXPECT_EQ(serialiser_etat_moteur(e), debut + c.texte + fin);
    }
    // A record with nothing set still gives all twelve keys, so a reader of the JSON need not
    // handle absent ones.
    EtatMoteur vide;
    EXPECT_EQ(serialiser_etats_moteurs({vide}),
              "[{\"identifiant\":\"\",\"nom\":\"\",\"description\":\"\",\"taille_attendue\":0,\"installe\":false,"
              "\"embarque\":false,\"actif\":false,\"acceleration_chargee\":[],\"acceleration_confirmee\":null,"
              "\"disponible\":false,\"indisponible_parce_que\":\"\",\"chemin\":\"\"}]");
    EXPECT_EQ(serialiser_etats_moteurs({}), "[]");
}

TEST(CatalogueMoteurs, ValeursPubliees) {
    ASSERT_EQ(trouver_variante(CATALOGUE_MOTEURS, "windows-x64-nvidia"), &NVIDIA);
    // Identifiers are matched with their case, so a choice written in another case finds no
    // variant.
    EXPECT_EQ(trouver_variante(CATALOGUE_MOTEURS, "windows-x64-CPU"), nullptr);
    for (const auto& v : CATALOGUE_MOTEURS) {
        SCOPED_TRACE(v.identifiant);
        EXPECT_EQ(v.executable, "whisper-cli.exe");
        // A variant can be chosen exactly when it ships with the program or
        // its archive can be fetched and verified; otherwise it says why.
        EXPECT_EQ(v.disponible, v.embarque || !v.url.empty());
        // The explanation and the availability must agree both ways: no reason on an available
        // variant, and no unavailable one without a reason.
        EXPECT_EQ(v.indisponible_parce_que.empty(), v.disponible);
        // A downloaded variant is fetched over HTTPS and checked against a
        // SHA-256, or not offered for download at all yet.
        if (!v.embarque && !v.url.empty()) {
            EXPECT_EQ(v.url.substr(0, 8), "https://");
            EXPECT_EQ(v.empreinte.size(), 64u);
            EXPECT_EQ(v.empreinte.find_first_not_of("0123456789abcdef"), std::string_view::npos);
        }
        // URL and digest must be filled in together. An address without a digest would give a
        // download that can be neither checked nor counted as installed.
        EXPECT_EQ(v.url.empty(), v.empreinte.empty());
    }
}
