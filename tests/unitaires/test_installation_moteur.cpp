// services-essai: aucun
// ctest-etiquettes: fils
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <random>
#include <thread>

#include "doubles/application_sans_ecran.hpp"
#include "coeur/contexte_programme.hpp"
#include "application/installation_moteur.hpp"
#include "coeur/permutation_moteur.hpp"
#include "application/prechauffage.hpp"
#include "coeur/reglages.hpp"
#include "support/archive_test.hpp"
#include "support/essai_serveur.hpp"
#include "support/moteur_factice.hpp"
#include "support/processus_test.hpp"
#include "support/wav_silence.hpp"

namespace {

using namespace ivorel;
using namespace ivorel::test;
namespace fs = std::filesystem;
using Horloge = std::chrono::steady_clock;

const std::string MESSAGE_ABIMEE =
    "L'archive du moteur est abîmée : son empreinte ne correspond pas. Rien n'a été installé, vous pouvez relancer.";
const std::string MESSAGE_EMBARQUE = "Ce moteur est fourni avec Ivorel, il n'y a rien à installer.";
const std::string MESSAGE_NVCUDA = "Ce choix demande nvcuda.dll, qui n'est pas installée sur cet ordinateur.";
const std::string IDENTIFIANT = "windows-x64-nvidia";
// The lock file that every installation of the variant holds: it stays.
const std::string VERROU = IDENTIFIANT + ".verrou";
// The catalog size: deliberately unlike the size of any archive served.
constexpr std::uint64_t TAILLE_CATALOGUE = 674539285;

std::string octets_aleatoires(std::size_t n, unsigned graine) {
    std::mt19937 hasard(graine);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(hasard());
    return s;
}

// A computer in a folder (the program at app/ivorel, the data folders, a
// Windows folder) and a local HTTPS server for archives written by the tests.
class Installation : public EssaiServeurHttps {
protected:
    void SetUp() override {
        EssaiServeurHttps::SetUp();
        env_.definir("SystemRoot", (dossier_ / "windows").string());
        env_.definir("PATH", "/usr/bin:/bin");
    }

    // Writes the archive `nom` on the server and gives its SHA-256.
    static std::string servir(const std::string& nom, const std::vector<EntreeZip>& entrees) {
        ecrire_zip(fixtures_->chemin() / nom, entrees);
        return sha256_hex(lire_fichier(fixtures_->chemin() / nom));
    }

    // The NVIDIA entry of the catalog, its archive at `chemin` on the server.
    VarianteMoteur variante(const std::string& chemin, const std::string& empreinte, std::string_view prefixe = "Release/") {
        VarianteMoteur v = CATALOGUE_MOTEURS[1];
        v.url = adresse(chemin);
        v.empreinte = garder(empreinte);
        v.prefixe = prefixe;
        v.taille_attendue = TAILLE_CATALOGUE;
        return v;
    }
    ContexteProgramme sys() const { return contexte_programme(env_, dossier_ / "app" / "ivorel"); }

    fs::path moteurs() const { return dossier_ / "local" / IDENTIFIANT_APPLICATION / "moteurs"; }
    fs::path dossier() const { return moteurs() / IDENTIFIANT; }
    fs::path partiel() const { return moteurs() / (IDENTIFIANT + ".partiel"); }
    // The archive once verified, kept until its engine is in place.
    fs::path archive() const { return moteurs() / (IDENTIFIANT + ".archive"); }

    // An earlier installation, with a file that the new archives do not hold.
    void installation_precedente() {
        ecrire_texte(dossier() / "whisper-cli.exe", "ancien programme");
        ecrire_texte(dossier() / "lib" / "ancienne.dll", "ancienne");
        ecrire_texte(dossier() / "installe.empreinte", EMPREINTE_PRECEDENTE);
    }
    std::vector<std::string> fichiers(const fs::path& racine) const {
        std::vector<std::string> noms;
        if (!fs::exists(racine)) return noms;
        for (const auto& e : fs::recursive_directory_iterator(racine))
            if (!e.is_directory()) noms.push_back(fs::relative(e.path(), racine).generic_string());
        std::sort(noms.begin(), noms.end());
        return noms;
    }
    // The names directly in the engines folder (engine folders, partial files,
    // staging folders).
    std::vector<std::string> entrees_moteurs() const {
        std::vector<std::string> noms;
        for (const auto& e : fs::directory_iterator(moteurs())) noms.push_back(e.path().filename().string());
        std::sort(noms.begin(), noms.end());
        return noms;
    }

    struct Evenement {
        std::string identifiant;
        std::uint64_t recus, total;
    };
    std::vector<Evenement> evenements() const {
        std::vector<Evenement> r;
        for (const auto& e : app_.evenements()) {
            EXPECT_EQ(e.nom, "moteur-progression");
            auto j = Json::parse(e.charge_json);
            r.push_back({j["identifiant"], j["recus"], j["total"]});
        }
        return r;
    }

    static inline const std::string EMPREINTE_PRECEDENTE = std::string(64, 'a');
    static const std::vector<EntreeZip>& contenu_bon() {
        static const std::vector<EntreeZip> c{{"Release/", ""},
                                              {"Release/whisper-cli.exe", "nouveau programme"},
                                              {"Release/lib/ggml-cuda.dll", "cuda", false, false, true},
                                              {"LISEZMOI.txt", "hors du dossier Release"}};
        return c;
    }
};

TEST_F(Installation, BonneArchiveRemplaceLAncienneInstallation) {
    const std::string empreinte = servir("bon.zip", contenu_bon());
    installation_precedente();
    ecrire_texte(partiel(), "reste d'un essai précédent");
    VarianteMoteur v = variante("/bon.zip", empreinte);

    const auto debut = std::chrono::steady_clock::now();
    auto r = installer_moteur(app_, IDENTIFIANT, contexte_serveur(v));
    ASSERT_TRUE(r) << r.erreur();
    EXPECT_EQ(r->identifiant, IDENTIFIANT);
    EXPECT_TRUE(r->installe);
    EXPECT_EQ(r->chemin, (dossier() / "whisper-cli.exe").string());
    EXPECT_EQ(fichiers(dossier()), (std::vector<std::string>{"installe.empreinte", "lib/ggml-cuda.dll", "whisper-cli.exe"}));
    EXPECT_EQ(lire_texte(dossier() / "whisper-cli.exe"), "nouveau programme");
    EXPECT_EQ(lire_texte(dossier() / "lib" / "ggml-cuda.dll"), "cuda");
    EXPECT_EQ(lire_texte(dossier() / "installe.empreinte"), empreinte);
    EXPECT_TRUE(moteur_installe(v, sys()));
    // Neither the partial file nor a staging or set-aside folder is left.
    EXPECT_EQ(entrees_moteurs(), (std::vector<std::string>{IDENTIFIANT, VERROU}));
    ASSERT_EQ(serveur_->journal().size(), 1u);
    EXPECT_EQ(serveur_->journal()[0].range, std::nullopt);
    // A download shorter than the interval sends no progress event, and none
    // at the end. However slow this one was, a report during it came a whole
    // interval after the start or the previous one: none at its very start.
    const auto instants = app_.instants();
    for (std::size_t i = 0; i < instants.size(); ++i)
        EXPECT_GE(instants[i] - (i == 0 ? debut : instants[i - 1]), std::chrono::milliseconds(100)) << i;

    // Installing again downloads and installs again.
    ASSERT_TRUE(installer_moteur(app_, IDENTIFIANT, contexte_serveur(v)));
    EXPECT_EQ(serveur_->journal().size(), 2u);
    EXPECT_EQ(fichiers(dossier()), (std::vector<std::string>{"installe.empreinte", "lib/ggml-cuda.dll", "whisper-cli.exe"}));
}

// The program that an installation puts in place runs: the probe, the
// warm-up and a transcription in the console all start it, whether the
// archive marks it executable or records no mode at all (one made on
// Windows). The stand-in engine plays it, its controls beside it in the
// archive.
TEST_F(Installation, LeProgrammeInstalleSeLance) {
    const std::string engine = lire_texte(programme_moteur_factice());
    const fs::path journal = dossier_ / "journal-moteur.jsonl";
    const std::string controles = json_compact(Json{{"journal", journal.string()},
                                                    {"stdout", "Bonjour tout le monde.\n"},
                                                    {"aide", {{"stderr", "load_backend: loaded CUDA backend from x\n"}}}});
    ecrire_texte(dossier_ / "local" / IDENTIFIANT_APPLICATION / "modeles" / "ggml-small.bin", "modèle");
    ecrire_wav_silence(dossier_ / "dictee.wav");
    ASSERT_TRUE(modifier_reglages([](Reglages& r) { r.compute = IDENTIFIANT; }, sys()));
    struct Cas {
        const char* nom;
        EntreeZip programme;
    };
    const Cas cas[] = {
        {"exécutable dans l'archive", {"Release/whisper-cli.exe", engine, false, false, false, 0755}},
        {"archive sans mode", {"Release/whisper-cli.exe", engine, false, false, false, std::nullopt, true}},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        fs::remove(journal);
        const std::string nom = std::string("programme-") + (c.programme.sans_mode ? "windows" : "unix") + ".zip";
        const std::string empreinte = servir(nom, {c.programme, {"Release/moteur_factice.json", controles}});
        VarianteMoteur v = variante("/" + nom, empreinte);

        auto etat = installer_moteur(app_, IDENTIFIANT, contexte_serveur(v));
        ASSERT_TRUE(etat) << etat.erreur();
        EXPECT_TRUE(etat->installe);
        EXPECT_EQ(etat->acceleration_chargee, std::vector<std::string>{"CUDA"}) << "la sonde n'a pas lancé le programme";
        EXPECT_EQ(etat->acceleration_confirmee, true);

        auto prechauffe = prechauffer(IDENTIFIANT, contexte_serveur(v));
        ASSERT_TRUE(prechauffe) << prechauffe.erreur();
        EXPECT_TRUE(*prechauffe);

        ProcessusTest console({IVOREL_DOSSIER_OUTILS "/installateur_moteur", "transcrire", empreinte,
                               (dossier_ / "dictee.wav").string()},
                              {"LOCALAPPDATA=" + (dossier_ / "local").string(),
                               "APPDATA=" + (dossier_ / "itinerant").string()});
        EXPECT_EQ(console.attendre_ligne(""), "Bonjour tout le monde.");
        EXPECT_EQ(console.attendre_fin(), 0);

        // The probe, the warm-up and the transcription, each a run of the
        // installed program.
        const auto runs = lire_journal(journal);
        ASSERT_EQ(runs.size(), 3u);
        EXPECT_EQ(runs[0]["arguments"], Json::array({"--help"}));
        EXPECT_EQ(runs[1]["arguments"].size(), 6u);
        ASSERT_GE(runs[2]["arguments"].size(), 4u);
        EXPECT_EQ(runs[2]["arguments"][3], (dossier_ / "dictee.wav").string());
    }
}

// An archive whose digest is the catalog's but that does not hold the
// variant's program as a file (a release mistake: the program missing, or a
// folder under its name) is refused before the swap, with a message that
// names the program: the engine installed before stays with its marker, and
// still runs.
TEST_F(Installation, UneArchiveSansLeProgrammeGardeLeMoteurQuiMarche) {
    const std::string controles =
        json_compact(Json{{"aide", {{"stderr", "load_backend: loaded ANCIEN backend from x\n"}}}});
    const std::string empreinte_installee =
        servir("marche.zip", {{"Release/whisper-cli.exe", lire_texte(programme_moteur_factice()), false, false, false, 0755},
                              {"Release/moteur_factice.json", controles}});
    const VarianteMoteur installee = variante("/marche.zip", empreinte_installee);
    auto avant = installer_moteur(app_, IDENTIFIANT, contexte_serveur(installee));
    ASSERT_TRUE(avant) << avant.erreur();
    ASSERT_EQ(avant->acceleration_chargee, std::vector<std::string>{"ANCIEN"});

    struct Cas {
        const char* nom;
        std::vector<EntreeZip> entrees;
    };
    const Cas cas[] = {
        {"sans-programme.zip",
         {{"Release/", ""}, {"Release/lib/ggml-cuda.dll", "cuda"}, {"whisper-cli.exe", "hors du dossier Release"}}},
        {"dossier-programme.zip",
         {{"Release/whisper-cli.exe/ggml.dll", "dans un dossier"}, {"Release/lib/ggml-cuda.dll", "cuda"}}},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        const VarianteMoteur v = variante(std::string("/") + c.nom, servir(c.nom, c.entrees));
        auto r = installer_moteur(app_, IDENTIFIANT, contexte_serveur(v));
        ASSERT_FALSE(r) << "installé : " << r->installe;
        EXPECT_EQ(r.erreur(),
                  "L'archive du moteur ne contient pas le programme whisper-cli.exe. Rien n'a été installé.");
        EXPECT_EQ(fichiers(dossier()), (std::vector<std::string>{"installe.empreinte", "moteur_factice.json",
                                                                 "whisper-cli.exe"}));
        EXPECT_EQ(lire_texte(dossier() / "installe.empreinte"), empreinte_installee);
        EXPECT_TRUE(moteur_installe(installee, sys()));
        EXPECT_EQ(etat_moteur(installee, sys()).acceleration_chargee, std::vector<std::string>{"ANCIEN"})
            << "le moteur installé ne se lance plus";
        // No staging folder is left; the verified archive is kept, as after
        // every failure past its check.
        EXPECT_EQ(entrees_moteurs(), (std::vector<std::string>{IDENTIFIANT, IDENTIFIANT + ".archive", VERROU}));
        fs::remove(archive());
    }
}

TEST_F(Installation, PremiereInstallationAvecPrefixeVide) {
    const std::string empreinte = servir("plat.zip", {{"whisper-cli.exe", "programme"}, {"ggml/vulkan.dll", "v"}});
    VarianteMoteur v = variante("/plat.zip", empreinte, "");
    auto r = installer_moteur(app_, IDENTIFIANT, contexte_serveur(v));
    ASSERT_TRUE(r) << r.erreur();
    EXPECT_EQ(fichiers(dossier()), (std::vector<std::string>{"ggml/vulkan.dll", "installe.empreinte", "whisper-cli.exe"}));
    EXPECT_TRUE(moteur_installe(v, sys()));
}

// The modes an archive gives its entries, installed by an ordinary user: a
// file that only its owner may write, one without any mode, the program, and
// a file in a folder whose directory entry says r-x. Every file must be
// readable by its owner and every folder open to it, or the swap, which
// reads each file to flush it to the disk, fails. Root reads and writes
// whatever the modes say: run as root, the installation runs as nobody, in
// the helper program.
TEST_F(Installation, LesDroitsDeLArchiveNEmpechentPasLaPermutation) {
    const bool root = ::geteuid() == 0;
    if (root && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv absent";
    constexpr uid_t PERSONNE = 65534;
    const auto perms = [](unsigned bits) { return static_cast<fs::perms>(bits); };
    struct Cas {
        const char* nom;
        EntreeZip entree;
        fs::perms droits;  // of the installed file
    };
    const Cas cas[] = {
        {"programme", {"Release/whisper-cli.exe", "programme", false, false, false, 0755}, perms(0755)},
        {"écrit seulement par son propriétaire", {"Release/ecrit.dll", "e", false, false, false, 0200}, perms(0600)},
        {"sans aucun droit", {"Release/sans-droits.dll", "s", false, false, false, 0000}, perms(0644)},
        {"dans un dossier r-x", {"Release/lib/ggml.dll", "g", false, false, false, 0400}, perms(0400)},
    };
    std::vector<EntreeZip> entrees{{"Release/lib/", "", false, false, false, S_IFDIR | 0500}};
    for (const auto& c : cas) entrees.push_back(c.entree);
    const std::string empreinte = servir("droits.zip", entrees);
    installation_precedente();

    // The account's own data folders, and the server's authority where it
    // may read it.
    const fs::path autorite = dossier_ / "autorite.pem";
    fs::copy_file(serveur_->options_http().autorite_certificats, autorite);
    if (root) {
        ASSERT_EQ(::lchown(dossier_.chemin().c_str(), PERSONNE, PERSONNE), 0);
        for (const auto& e : fs::recursive_directory_iterator(dossier_.chemin()))
            ASSERT_EQ(::lchown(e.path().c_str(), PERSONNE, PERSONNE), 0) << e.path();
    }
    std::vector<std::string> arguments{IVOREL_DOSSIER_OUTILS "/installateur_moteur",
                                       "installer",
                                       serveur_->url("/droits.zip"),
                                       empreinte,
                                       std::to_string(fs::file_size(fixtures_->chemin() / "droits.zip")),
                                       autorite.string()};
    if (root)
        arguments.insert(arguments.begin(),
                         {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    ProcessusTest installation(arguments, {"LOCALAPPDATA=" + (dossier_ / "local").string(),
                                           "APPDATA=" + (dossier_ / "itinerant").string()});
    const std::optional<int> fin = installation.attendre_fin();
    ASSERT_FALSE(installation.lignes().empty());
    EXPECT_EQ(installation.lignes().back(), "ok");
    ASSERT_EQ(fin, std::optional<int>(0));

    EXPECT_TRUE(moteur_installe(variante("/droits.zip", empreinte), sys()));
    struct stat etat {};
    ASSERT_EQ(::stat((dossier() / "ecrit.dll").c_str(), &etat), 0);
    EXPECT_EQ(etat.st_uid, root ? PERSONNE : ::geteuid()) << "installé par un autre compte";
    EXPECT_EQ(fichiers(dossier()), (std::vector<std::string>{"ecrit.dll", "installe.empreinte", "lib/ggml.dll",
                                                             "sans-droits.dll", "whisper-cli.exe"}));
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        const fs::path chemin = dossier() / fs::path(c.entree.nom).lexically_relative("Release");
        const fs::perms droits = fs::symlink_status(chemin).permissions();
        EXPECT_EQ(droits, c.droits) << std::oct << static_cast<unsigned>(droits);
    }
    const fs::perms lib = fs::symlink_status(dossier() / "lib").permissions();
    EXPECT_EQ(lib & fs::perms::owner_all, fs::perms::owner_all) << std::oct << static_cast<unsigned>(lib);
    EXPECT_EQ(entrees_moteurs(), (std::vector<std::string>{IDENTIFIANT, VERROU}));
}

// A swap that fails (here a folder put where the new engine goes, between
// the two renames) keeps the verified archive: the next installation puts
// the engine in place from it without downloading it again. A kept archive
// that is no longer the catalog's (the catalog or the file changed) is
// downloaded again.
TEST_F(Installation, UnePermutationRateeSeReprendSansTelechargement) {
    const std::string empreinte = servir("bon.zip", contenu_bon());
    installation_precedente();
    VarianteMoteur v = variante("/bon.zip", empreinte);
    ContexteProgramme contexte = contexte_serveur(v);
    contexte.essais.pendant_etape = [&](EtapeInstallation etape) {
        if (etape == EtapeInstallation::permutation) ecrire_texte(dossier() / "obstacle", "x");
    };
    auto r = installer_moteur(app_, IDENTIFIANT, contexte);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.erreur().starts_with("Répertoire non créé : ")) << r.erreur();
    EXPECT_EQ(serveur_->journal().size(), 1u);
    fs::remove_all(dossier());

    r = installer_moteur(app_, IDENTIFIANT, contexte_serveur(v));
    ASSERT_TRUE(r) << r.erreur();
    EXPECT_EQ(serveur_->journal().size(), 1u) << "l'archive gardée a été téléchargée de nouveau";
    EXPECT_TRUE(r->installe);
    EXPECT_EQ(fichiers(dossier()), (std::vector<std::string>{"installe.empreinte", "lib/ggml-cuda.dll", "whisper-cli.exe"}));
    EXPECT_EQ(lire_texte(dossier() / "whisper-cli.exe"), "nouveau programme");
    EXPECT_EQ(entrees_moteurs(), (std::vector<std::string>{IDENTIFIANT, VERROU}));

    ecrire_texte(archive(), "une autre archive");
    r = installer_moteur(app_, IDENTIFIANT, contexte_serveur(v));
    ASSERT_TRUE(r) << r.erreur();
    EXPECT_EQ(serveur_->journal().size(), 2u);
    EXPECT_TRUE(moteur_installe(v, sys()));
    EXPECT_EQ(entrees_moteurs(), (std::vector<std::string>{IDENTIFIANT, VERROU}));
}

// Each failure: its message, the earlier installation kept whole with its
// marker, and what becomes of the partial file and of the verified archive.
TEST_F(Installation, EchecsGardentLeMoteurPrecedent) {
    const std::string bon = servir("bon.zip", contenu_bon());
    const std::string gros = servir("gros.zip", {{"Release/whisper-cli.exe", octets_aleatoires(600'000, 3), false, false, true}});
    const std::string hostile = servir("hostile.zip", {{"Release/whisper-cli.exe", "nouveau"}, {"Release/../../x.dll", "x"}});
    const std::string fuite = servir("fuite.zip", {{"Release/whisper-cli.exe", "nouveau"}, {"Release/a/../../../x", "x"}});
    {
        std::string octets = lire_texte(fixtures_->chemin() / "bon.zip");
        ecrire_texte(fixtures_->chemin() / "tronque.zip", octets.substr(0, octets.size() - 30));
    }
    const std::string tronque = sha256_hex(lire_fichier(fixtures_->chemin() / "tronque.zip"));
    // An entry indexed at 1 KiB that inflates to 1 MiB.
    ecrire_zip(fixtures_->chemin() / "debordant.zip", {{"Release/whisper-cli.exe", std::string(1 << 20, 'x')}});
    changer_taille_indexee(fixtures_->chemin() / "debordant.zip", "Release/whisper-cli.exe", 1024);
    const std::string debordant = sha256_hex(lire_fichier(fixtures_->chemin() / "debordant.zip"));
    const std::string avant = "reste d'un essai précédent";

    const std::string octets_gros = lire_texte(fixtures_->chemin() / "gros.zip");
    struct Cas {
        const char* nom;
        std::string chemin, empreinte;
        std::optional<std::string> partiel_avant;
        std::string message;  // exact, or its beginning when it ends with " : "
        std::optional<std::string> partiel_apres;
        std::uint64_t taille = TAILLE_CATALOGUE;
        // The verified archive, kept when what failed came after its check.
        std::optional<std::string> archive_apres = std::nullopt;
    };
    const auto servie = [](const char* nom) { return lire_texte(fixtures_->chemin() / nom); };
    const Cas cas[] = {
        // A server that sends more than the catalog's size of the archive,
        // even one whose digest is right: the head that says so fails at
        // once, the body that does not say so stops at that size.
        {"longueur annoncée trop grande", "/gros.zip", gros, avant,
         fmt::format("Téléchargement refusé : le serveur annonce {} octets, plus que les 100000 attendus.",
                     octets_gros.size()),
         std::nullopt, 100000},
        {"corps trop long sans longueur", "/gros.zip?sans_longueur=1", gros, avant,
         "Téléchargement arrêté : le serveur envoie plus que les 100000 octets attendus.", octets_gros.substr(0, 100000),
         100000},
        // Of the catalog's size and another digest: damaged, and removed.
        {"empreinte fausse", "/bon.zip", gros, avant, MESSAGE_ABIMEE, std::nullopt, servie("bon.zip").size()},
        {"coupure", "/gros.zip?coupure=300000", gros, avant, "Transfert interrompu : ",
         lire_texte(fixtures_->chemin() / "gros.zip").substr(0, 300000)},
        {"404 sans partiel", "/bon.zip?statut=404", bon, std::nullopt,
         "Téléchargement impossible : The requested URL returned error: 404", std::nullopt},
        // The partial file of an earlier attempt is never resumed: the next
        // installation removes it first, whatever becomes of it.
        {"404 avec partiel", "/bon.zip?statut=404", bon, avant,
         "Téléchargement impossible : The requested URL returned error: 404", std::nullopt},
        {"chemin dangereux", "/hostile.zip", hostile, avant,
         "L'archive contient un chemin dangereux : Release/../../x.dll", std::nullopt, TAILLE_CATALOGUE,
         servie("hostile.zip")},
        {"fuite après le préfixe", "/fuite.zip", fuite, std::nullopt,
         "L'archive contient un chemin dangereux : Release/a/../../../x", std::nullopt, TAILLE_CATALOGUE,
         servie("fuite.zip")},
        {"archive tronquée", "/tronque.zip", tronque, std::nullopt, "Archive invalide : ", std::nullopt,
         TAILLE_CATALOGUE, servie("tronque.zip")},
        {"entrée plus grande que son index", "/debordant.zip", debordant, std::nullopt,
         "Extraction interrompue : l'entrée Release/whisper-cli.exe donne plus que les 1024 octets que l'index de "
         "l'archive lui attribue.",
         std::nullopt, TAILLE_CATALOGUE, servie("debordant.zip")},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        fs::remove_all(moteurs());
        installation_precedente();
        if (c.partiel_avant) ecrire_texte(partiel(), *c.partiel_avant);
        VarianteMoteur v = variante(c.chemin, c.empreinte);
        v.taille_attendue = c.taille;

        auto r = installer_moteur(app_, IDENTIFIANT, contexte_serveur(v));
        ASSERT_FALSE(r);
        if (c.message.ends_with(" : "))
            EXPECT_TRUE(r.erreur().starts_with(c.message) && r.erreur().size() > c.message.size()) << r.erreur();
        else
            EXPECT_EQ(r.erreur(), c.message);

        EXPECT_EQ(fichiers(dossier()), (std::vector<std::string>{"installe.empreinte", "lib/ancienne.dll", "whisper-cli.exe"}));
        EXPECT_EQ(lire_texte(dossier() / "whisper-cli.exe"), "ancien programme");
        EXPECT_EQ(lire_texte(dossier() / "installe.empreinte"), EMPREINTE_PRECEDENTE);
        // Neither a staging nor a set-aside folder is left.
        std::vector<std::string> restes{IDENTIFIANT, VERROU};
        if (c.partiel_apres) {
            EXPECT_TRUE(lire_texte(partiel()) == *c.partiel_apres) << lire_texte(partiel()).size();
            restes.push_back(IDENTIFIANT + ".partiel");
        }
        if (c.archive_apres) {
            EXPECT_TRUE(lire_texte(archive()) == *c.archive_apres) << lire_texte(archive()).size();
            restes.push_back(IDENTIFIANT + ".archive");
        }
        std::sort(restes.begin(), restes.end());
        EXPECT_EQ(entrees_moteurs(), restes);
    }
    EXPECT_TRUE(serveur_->journal().size() == std::size(cas));
}

// An archive whose download ends short of its size, however the server ends
// it or announces it, or a part of it answered to a request for the whole:
// the message says the archive is incomplete, not damaged; what was received
// is the archive's own first bytes; the engine installed before stays whole;
// and the next installation puts the exact archive's engine in place.
TEST_F(Installation, UneArchiveCourteEstIncompleteEtNonAbimee) {
    const std::string programme = octets_aleatoires(600'000, 7);
    const std::string empreinte = servir("court.zip", {{"Release/whisper-cli.exe", programme, false, false, true}});
    const std::string octets = lire_texte(fixtures_->chemin() / "court.zip");
    const std::size_t moitie = octets.size() / 2;
    struct Cas {
        const char* nom;
        std::string requete;
        std::size_t recus;  // the archive's first bytes in the partial file afterwards
    };
    const Cas cas[] = {
        {"Content-Length plus court que l'archive", fmt::format("?longueur={}", moitie), moitie},
        {"corps fragmenté fini tôt", fmt::format("?fragmente={}", moitie), moitie},
        {"connexion fermée à mi-chemin", fmt::format("?sans_longueur=1&coupure={}", moitie), moitie},
        {"206 depuis le milieu sans plage demandée", fmt::format("?partie={}", moitie), 0},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        fs::remove_all(moteurs());
        installation_precedente();
        VarianteMoteur v = variante("/court.zip" + c.requete, empreinte);
        v.taille_attendue = octets.size();
        auto r = installer_moteur(app_, IDENTIFIANT, contexte_serveur(v));
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.erreur().starts_with(
            fmt::format("L'archive du moteur est incomplète : {} octets sur {} ", c.recus, octets.size())))
            << r.erreur();
        EXPECT_TRUE(r.erreur().ends_with(". Rien n'a été installé, vous pouvez relancer.")) << r.erreur();
        EXPECT_EQ(fichiers(dossier()), (std::vector<std::string>{"installe.empreinte", "lib/ancienne.dll", "whisper-cli.exe"}));
        EXPECT_EQ(lire_texte(dossier() / "whisper-cli.exe"), "ancien programme");
        EXPECT_EQ(lire_texte(dossier() / "installe.empreinte"), EMPREINTE_PRECEDENTE);
        if (c.recus > 0)
            EXPECT_TRUE(lire_texte(partiel()) == octets.substr(0, c.recus)) << lire_texte(partiel()).size();
        else
            EXPECT_FALSE(fs::exists(partiel()));

        VarianteMoteur entier = variante("/court.zip", empreinte);
        entier.taille_attendue = octets.size();
        auto ensuite = installer_moteur(app_, IDENTIFIANT, contexte_serveur(entier));
        ASSERT_TRUE(ensuite) << ensuite.erreur();
        EXPECT_TRUE(ensuite->installe);
        EXPECT_TRUE(lire_texte(dossier() / "whisper-cli.exe") == programme);
        EXPECT_EQ(entrees_moteurs(), (std::vector<std::string>{IDENTIFIANT, VERROU}));
    }
}

TEST_F(Installation, ProgressionAuPlusToutesLes100msAvecLaTailleDuCatalogue) {
    // About 1.5 s of transfer at 1 MB/s.
    const std::string empreinte =
        servir("lent.zip", {{"Release/whisper-cli.exe", octets_aleatoires(1'500'000, 5), false, false, true}});
    const std::uint64_t taille = fs::file_size(fixtures_->chemin() / "lent.zip");
    VarianteMoteur v = variante("/lent.zip?debit=1000000", empreinte);
    auto r = installer_moteur(app_, IDENTIFIANT, contexte_serveur(v));
    ASSERT_TRUE(r) << r.erreur();

    auto e = evenements();
    auto instants = app_.instants();
    ASSERT_GE(e.size(), 5u);
    for (std::size_t i = 0; i < e.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(e[i].identifiant, IDENTIFIANT);
        EXPECT_EQ(e[i].total, TAILLE_CATALOGUE);
        EXPECT_GT(e[i].recus, 0u);
        EXPECT_LE(e[i].recus, taille);
        if (i > 0) {
            EXPECT_LT(e[i - 1].recus, e[i].recus);
            EXPECT_GE(instants[i] - instants[i - 1], std::chrono::milliseconds(100));
        }
    }
}

TEST_F(Installation, DeuxInstallationsDuMemeMoteurUnSeulTransfert) {
    const std::string empreinte =
        servir("partage.zip", {{"Release/whisper-cli.exe", octets_aleatoires(600'000, 7), false, false, true}});
    VarianteMoteur v = variante("/partage.zip?debit=2000000", empreinte);
    auto premiere = std::async(std::launch::async, [&] { return installer_moteur(app_, IDENTIFIANT, contexte_serveur(v)); });
    ivorel::test::attendre_que([&] { return fs::exists(partiel()); });
    auto seconde = std::async(std::launch::async, [&] { return installer_moteur(app_, IDENTIFIANT, contexte_serveur(v)); });
    auto r1 = premiere.get();
    auto r2 = seconde.get();
    ASSERT_TRUE(r1) << r1.erreur();
    ASSERT_TRUE(r2) << r2.erreur();
    EXPECT_TRUE(r2->installe);
    EXPECT_EQ(serveur_->journal().size(), 1u);
    EXPECT_TRUE(moteur_installe(v, sys()));
}

// Another process installs the same variant (its lock held): this
// installation is refused at once, without a transfer, and the installed
// engine is left as it was.
TEST_F(Installation, UneInstallationParUnAutreProcessusEstRefuseeSansAttendre) {
    installation_precedente();
    VarianteMoteur v = variante("/bon.zip", EMPREINTE_PRECEDENTE);
    auto ailleurs = plateforme::essayer_verrouiller_fichier(moteurs() / VERROU);
    ASSERT_TRUE(ailleurs && ailleurs->has_value());
    const auto debut = std::chrono::steady_clock::now();
    auto r = installer_moteur(app_, IDENTIFIANT, contexte_serveur(v));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erreur(), "Un autre processus Ivorel installe déjà ce moteur. Attendez la fin de son installation.");
    EXPECT_LT(std::chrono::steady_clock::now() - debut, plateforme::ATTENTE_VERROU_MAXIMALE);
    EXPECT_TRUE(serveur_->journal().empty());
    EXPECT_EQ(lire_texte(dossier() / "whisper-cli.exe"), "ancien programme");
}

TEST_F(Installation, VarianteIndisponibleRefuseeSansRienCreer) {
    // The catalog's Vulkan archive has no known address or digest yet: the
    // variant says why it is not available, and both commands refuse it with
    // that text before anything is created or fetched.
    const VarianteMoteur& amd = CATALOGUE_MOTEURS[2];
    ASSERT_FALSE(amd.disponible);
    const ContexteProgramme ctx = contexte_serveur(CATALOGUE_MODELES, CATALOGUE_MOTEURS);
    auto i = installer_moteur(app_, std::string(amd.identifiant), ctx);
    ASSERT_FALSE(i);
    EXPECT_EQ(i.erreur(), amd.indisponible_parce_que);
    auto c = choisir_moteur(app_, std::string(amd.identifiant), ctx);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.erreur(), amd.indisponible_parce_que);
    EXPECT_FALSE(moteur_installe(amd, sys()));
    EXPECT_FALSE(fs::exists(dossier_ / "local"));
    EXPECT_EQ(charger_reglages(sys()).compute, "windows-x64-cpu");
    EXPECT_TRUE(serveur_->journal().empty());
}

// What an installation cut short at each of its stages leaves, and what the
// program's start makes of it: the leftovers gone, the engine there before
// (or the new one, once swapped in) installed, never neither. A variant
// whose installation another process runs (its lock held) is left alone.
TEST_F(Installation, LesRestesDUneInstallationCoupeeSontReparesAuDemarrage) {
    // Both engines carry the digest of this variant, so that either counts
    // as installed: they differ by their program.
    VarianteMoteur v = variante("/bon.zip", EMPREINTE_PRECEDENTE);
    const auto moteur = [&](const fs::path& dossier, const std::string& programme) {
        ecrire_texte(dossier / "whisper-cli.exe", programme);
        ecrire_texte(dossier / "lib" / "ggml.dll", "ggml");
        ecrire_texte(dossier / "installe.empreinte", EMPREINTE_PRECEDENTE);
    };
    const fs::path partiel_ = partiel(), nouveau = moteurs() / (IDENTIFIANT + ".nouveau"),
                   ancien = moteurs() / (IDENTIFIANT + ".ancien");
    struct Cas {
        const char* nom;
        std::function<void()> preparer;
        std::string programme;           // the variant's program afterwards ("" : none)
        std::vector<std::string> restes;  // the engines folder's names afterwards
        bool verrou_tenu = false;
    };
    const Cas cas[] = {
        {"pendant le téléchargement", [&] { moteur(dossier(), "A"); ecrire_texte(partiel_, "début"); }, "A",
         {IDENTIFIANT, VERROU}},
        {"pendant l'extraction",
         [&] {
             moteur(dossier(), "A");
             ecrire_texte(partiel_, "archive");
             ecrire_texte(nouveau / "whisper-cli.exe", "B à moitié");
         },
         "A", {IDENTIFIANT, VERROU}},
        {"entre les deux renommages", [&] { moteur(ancien, "A"); moteur(nouveau, "B"); }, "A", {IDENTIFIANT, VERROU}},
        {"pendant le retrait de l'ancien", [&] { moteur(dossier(), "B"); ecrire_texte(ancien / "lib" / "reste", "x"); },
         "B", {IDENTIFIANT, VERROU}},
        // Neither folder is known to be the better one.
        {"à côté d'un dossier incomplet",
         [&] {
             ecrire_texte(dossier() / "whisper-cli.exe", "sans marque");
             moteur(ancien, "A");
         },
         "sans marque", {IDENTIFIANT, IDENTIFIANT + ".ancien", VERROU}},
        {"installation en cours ailleurs", [&] { moteur(dossier(), "A"); ecrire_texte(partiel_, "en cours"); }, "A",
         {IDENTIFIANT, IDENTIFIANT + ".partiel", VERROU}, true},
        // A verified archive is kept for the next installation, unless its
        // engine is the one installed (cut before the archive's removal).
        {"archive vérifiée à côté d'un moteur non installé",
         [&] {
             ecrire_texte(dossier() / "whisper-cli.exe", "sans marque");
             ecrire_texte(archive(), "archive");
         },
         "sans marque", {IDENTIFIANT, IDENTIFIANT + ".archive", VERROU}},
        {"archive vérifiée du moteur installé", [&] { moteur(dossier(), "B"); ecrire_texte(archive(), "archive"); },
         "B", {IDENTIFIANT, VERROU}},
        // Nothing to mend: not even the lock file is made.
        {"rien à réparer", [&] { moteur(dossier(), "A"); }, "A", {IDENTIFIANT}},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        fs::remove_all(moteurs());
        c.preparer();
        std::optional<plateforme::VerrouFichier> ailleurs;
        if (c.verrou_tenu) ailleurs = plateforme::essayer_verrouiller_fichier(moteurs() / VERROU).valeur();
        ASSERT_EQ(ailleurs.has_value(), c.verrou_tenu);
        reparer_installations_moteurs(contexte_serveur(v));
        EXPECT_EQ(entrees_moteurs(), c.restes);
        EXPECT_EQ(lire_texte(dossier() / "whisper-cli.exe"), c.programme);
    }
}

// The next installation mends first, whatever becomes of it: here the
// engine set aside by a cut swap is back in place although the new archive
// cannot be fetched.
TEST_F(Installation, LInstallationSuivanteRepareDAbord) {
    installation_precedente();
    fs::rename(dossier(), moteurs() / (IDENTIFIANT + ".ancien"));
    ecrire_texte(moteurs() / (IDENTIFIANT + ".nouveau") / "whisper-cli.exe", "nouveau programme");
    ecrire_texte(partiel(), "archive");
    VarianteMoteur v = variante("/bon.zip?statut=404", EMPREINTE_PRECEDENTE);
    auto r = installer_moteur(app_, IDENTIFIANT, contexte_serveur(v));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erreur(), "Téléchargement impossible : The requested URL returned error: 404");
    EXPECT_EQ(entrees_moteurs(), (std::vector<std::string>{IDENTIFIANT, VERROU}));
    EXPECT_TRUE(moteur_installe(v, sys()));
    EXPECT_EQ(lire_texte(dossier() / "whisper-cli.exe"), "ancien programme");
}

// The three variants: the processor one shipped with the program, the NVIDIA
// one served locally, the Vulkan one of the catalog.
class ChoixMoteur : public Installation {
protected:
    void SetUp() override {
        Installation::SetUp();
        empreinte_ = servir("bon.zip", contenu_bon());
        nvidia_ = variante("/bon.zip", empreinte_);
        catalogue_ = {CATALOGUE_MOTEURS[0], nvidia_, CATALOGUE_MOTEURS[2]};
    }
    ContexteProgramme ctx() const { return contexte_serveur(CATALOGUE_MODELES, catalogue_); }
    std::string compute() const { return charger_reglages(sys()).compute; }
    void choisir(const std::string& id) {
        ASSERT_TRUE(modifier_reglages([&](Reglages& r) { r.compute = id; }, sys()));
    }
    fs::path programme_embarque() const { return dossier_ / "app" / "moteur" / "whisper-cli.exe"; }
    void poser_nvcuda() { ecrire_texte(dossier_ / "windows" / "System32" / "nvcuda.dll", "MZ"); }
    static std::vector<std::string> actifs(const std::vector<EtatMoteur>& etats) {
        std::vector<std::string> ids;
        for (const auto& e : etats)
            if (e.actif) ids.push_back(e.identifiant);
        return ids;
    }

    std::string empreinte_;
    VarianteMoteur nvidia_{};
    std::array<VarianteMoteur, 3> catalogue_{};
};

TEST_F(ChoixMoteur, IdentifiantsInconnus) {
    for (const char* id : {"inconnu", "Windows-x64-nvidia", "windows-x64-nvidia ", ""}) {
        SCOPED_TRACE(id);
        auto c = choisir_moteur(app_, id, ctx());
        ASSERT_FALSE(c);
        EXPECT_EQ(c.erreur(), "Choix inconnu");
        auto i = installer_moteur(app_, id, ctx());
        ASSERT_FALSE(i);
        EXPECT_EQ(i.erreur(), "Moteur inconnu");
    }
    auto i = installer_moteur(app_, "windows-x64-cpu", ctx());
    ASSERT_FALSE(i);
    EXPECT_EQ(i.erreur(), MESSAGE_EMBARQUE);
    EXPECT_FALSE(fs::exists(dossier_ / "local"));
    EXPECT_FALSE(fs::exists(dossier_ / "app"));
    EXPECT_FALSE(fs::exists(dossier_ / "itinerant"));
    EXPECT_TRUE(serveur_->journal().empty());
}

TEST_F(ChoixMoteur, VarianteNvidiaSelonLaBibliothequeSysteme) {
    auto r = choisir_moteur(app_, IDENTIFIANT, ctx());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erreur(), MESSAGE_NVCUDA);
    EXPECT_TRUE(serveur_->journal().empty());
    EXPECT_EQ(compute(), "windows-x64-cpu");

    poser_nvcuda();
    r = choisir_moteur(app_, IDENTIFIANT, ctx());
    ASSERT_TRUE(r) << r.erreur();
    EXPECT_EQ(serveur_->journal().size(), 1u);
    EXPECT_EQ(compute(), IDENTIFIANT);
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ(actifs(*r), (std::vector<std::string>{IDENTIFIANT}));
    EXPECT_TRUE((*r)[1].installe);

    // Installed already: only the settings change.
    choisir("windows-x64-amd-intel");
    serveur_->vider_journal();
    r = choisir_moteur(app_, IDENTIFIANT, ctx());
    ASSERT_TRUE(r) << r.erreur();
    EXPECT_TRUE(serveur_->journal().empty());
    EXPECT_EQ(compute(), IDENTIFIANT);
}

TEST_F(ChoixMoteur, VarianteDuProcesseur) {
    choisir("windows-x64-amd-intel");
    auto r = choisir_moteur(app_, "windows-x64-cpu", ctx());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erreur(), MESSAGE_EMBARQUE);
    EXPECT_EQ(compute(), "windows-x64-amd-intel");

    ecrire_texte(programme_embarque(), "programme");
    r = choisir_moteur(app_, "windows-x64-cpu", ctx());
    ASSERT_TRUE(r) << r.erreur();
    EXPECT_EQ(compute(), "windows-x64-cpu");
    // Without nvcuda.dll and not chosen, the NVIDIA variant is not offered.
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].identifiant, "windows-x64-cpu");
    EXPECT_TRUE((*r)[0].installe && (*r)[0].actif);
    EXPECT_TRUE(serveur_->journal().empty());
}

TEST_F(ChoixMoteur, InstallationRateeNeChangePasLeChoix) {
    poser_nvcuda();
    catalogue_[1] = variante("/bon.zip?statut=404", empreinte_);
    auto r = choisir_moteur(app_, IDENTIFIANT, ctx());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erreur(), "Téléchargement impossible : The requested URL returned error: 404");
    EXPECT_EQ(compute(), "windows-x64-cpu");
    EXPECT_FALSE(moteur_installe(catalogue_[1], sys()));
}

}  // namespace
