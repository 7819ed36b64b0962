// services-essai: aucun
// An engine installation killed with SIGKILL at each of its stages (while it
// downloads, while it unpacks, between the two renames of its swap), then
// the program started again: nothing of the cut installation is left, the
// engine installed before is there whole and runs, and the next installation
// puts the new one in place. The installation runs in a process of its own
// (tests/outils/installateur_moteur), which reports the stage it reached
// before it is killed; the program's start is the console mode of `ivorel`.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "application/installation_moteur.hpp"
#include "coeur/reglages.hpp"
#include "support/archive_test.hpp"
#include "support/essai_serveur.hpp"
#include "support/moteur_factice.hpp"
#include "support/processus_test.hpp"

namespace {

using namespace ivorel;
using namespace ivorel::test;
namespace fs = std::filesystem;

const std::string IDENTIFIANT = "windows-x64-nvidia";

class ArretsInstallation : public EssaiServeurHttps {
protected:
    static void SetUpTestSuite() {
        EssaiServeurHttps::SetUpTestSuite();
        const std::string programme = lire_texte(programme_moteur_factice());
        // Each engine says which it is through the back end its probe sees.
        // The second carries 2 MB more, so that its download lasts at the
        // pace the test asks of the server.
        const auto archive = [&](const std::string& nom, const std::string& back_end, std::size_t remplissage) {
            const std::string controles =
                json_compact(Json{{"aide", {{"stderr", "load_backend: loaded " + back_end + " backend\n"}}}});
            std::vector<EntreeZip> entrees{{"Release/whisper-cli.exe", programme, false, false, false, 0755},
                                           {"Release/moteur_factice.json", controles}};
            if (remplissage > 0) {
                ecrire_fichier_aleatoire(fixtures_->chemin() / "remplissage", remplissage, 3);
                entrees.push_back({"Release/remplissage.bin", lire_texte(fixtures_->chemin() / "remplissage"), false,
                                   false, true});
            }
            ecrire_zip(fixtures_->chemin() / nom, entrees);
        };
        archive("ancien.zip", "ANCIEN", 0);
        archive("nouveau.zip", "NOUVEAU", 2'000'000);
    }

    void SetUp() override {
        EssaiServeurHttps::SetUp();
        if (HasFatalFailure()) return;
        env_.definir("SystemRoot", (dossier_ / "windows").string());
    }

    // The variant as the helper program makes it, its archive `nom`.
    VarianteMoteur variante(const std::string& nom) {
        VarianteMoteur v = CATALOGUE_MOTEURS[1];
        v.url = adresse("/" + nom);
        v.empreinte = garder(empreinte(nom));
        v.taille_attendue = fs::file_size(fixtures_->chemin() / nom);
        return v;
    }
    static std::string empreinte(const std::string& nom) { return sha256_hex(lire_fichier(fixtures_->chemin() / nom)); }
    ContexteProgramme sys() const { return contexte_programme(env_, dossier_ / "app" / "ivorel"); }
    std::vector<std::string> environnement() const {
        return {"LOCALAPPDATA=" + (dossier_ / "local").string(), "APPDATA=" + (dossier_ / "itinerant").string()};
    }
    // The helper program installing the new archive, from `adresse`.
    std::unique_ptr<ProcessusTest> installer_nouveau(const std::string& chemin, const std::string& etape = "") {
        std::vector<std::string> arguments{IVOREL_DOSSIER_OUTILS "/installateur_moteur", "installer",
                                           serveur_->url(chemin), empreinte("nouveau.zip"),
                                           std::to_string(fs::file_size(fixtures_->chemin() / "nouveau.zip")),
                                           serveur_->options_http().autorite_certificats};
        if (!etape.empty()) arguments.push_back(etape);
        return std::make_unique<ProcessusTest>(arguments, environnement());
    }

    fs::path moteurs() const { return dossier_ / "local" / IDENTIFIANT_APPLICATION / "moteurs"; }
    std::vector<std::string> entrees_moteurs() const {
        std::vector<std::string> noms;
        for (const auto& e : fs::directory_iterator(moteurs())) noms.push_back(e.path().filename().string());
        std::sort(noms.begin(), noms.end());
        return noms;
    }
    // The back ends that the probe of the variant's installed program sees.
    std::vector<std::string> sonde(const VarianteMoteur& v) { return etat_moteur(v, sys()).acceleration_chargee; }
};

TEST_F(ArretsInstallation, TueeAChaqueEtapePuisRedemarree) {
    const struct {
        const char* etape;
        std::string chemin;  // of the new archive on the server
        std::string signal;  // the line that tells the stage is reached
        std::vector<std::string> laisse;  // what the kill leaves beside the installed folder
    } cas[] = {
        {"téléchargement", "/nouveau.zip?debit=400000", "progression ", {".partiel"}},
        {"extraction", "/nouveau.zip", "etape extraction", {".nouveau", ".archive"}},
        {"permutation", "/nouveau.zip", "etape permutation", {".ancien", ".nouveau", ".archive"}},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.etape);
        fs::remove_all(dossier_ / "local");
        const VarianteMoteur ancien = variante("ancien.zip");
        auto r = installer_moteur(app_, IDENTIFIANT, contexte_serveur(ancien));
        ASSERT_TRUE(r) << r.erreur();
        const std::string programme_ancien = lire_texte(moteurs() / IDENTIFIANT / "whisper-cli.exe");

        auto installation = installer_nouveau(c.chemin, c.signal.starts_with("etape") ? c.signal.substr(6) : "");
        ASSERT_TRUE(installation->attendre_ligne(c.signal)) << "étape jamais atteinte";
        ::kill(installation->pid(), SIGKILL);
        ASSERT_EQ(installation->attendre_fin(), 128 + SIGKILL);
        // Killed where it was asked: what that stage leaves is there.
        for (const std::string& suffixe : c.laisse) EXPECT_TRUE(fs::exists(moteurs() / (IDENTIFIANT + suffixe))) << suffixe;

        // The program starts again (here to transcribe a file that is not
        // there): its start mends the engines folder. An archive verified
        // before the kill stays for the next installation.
        ProcessusTest programme({IVOREL_DOSSIER_CONSTRUCTION "/ivorel", (dossier_ / "absent.wav").string()},
                                environnement());
        ASSERT_EQ(programme.attendre_fin(), 1);
        const bool verifiee = std::find(c.laisse.begin(), c.laisse.end(), ".archive") != c.laisse.end();
        std::vector<std::string> restes{IDENTIFIANT, IDENTIFIANT + ".verrou"};
        if (verifiee) restes.insert(restes.begin() + 1, IDENTIFIANT + ".archive");
        EXPECT_EQ(entrees_moteurs(), restes);
        EXPECT_TRUE(moteur_installe(ancien, sys()));
        EXPECT_EQ(lire_texte(moteurs() / IDENTIFIANT / "whisper-cli.exe"), programme_ancien);
        EXPECT_EQ(sonde(ancien), std::vector<std::string>{"ANCIEN"});

        // The next installation of the new one goes through, from the kept
        // archive when there is one.
        serveur_->vider_journal();
        auto reprise = installer_nouveau("/nouveau.zip");
        EXPECT_EQ(reprise->attendre_ligne("ok"), "");
        EXPECT_EQ(reprise->attendre_fin(), 0);
        EXPECT_EQ(serveur_->journal().size(), verifiee ? 0u : 1u);
        const VarianteMoteur nouveau = variante("nouveau.zip");
        EXPECT_TRUE(moteur_installe(nouveau, sys()));
        EXPECT_EQ(sonde(nouveau), std::vector<std::string>{"NOUVEAU"});
        EXPECT_EQ(entrees_moteurs(), (std::vector<std::string>{IDENTIFIANT, IDENTIFIANT + ".verrou"}));
    }
}

// What a write of a marker killed midway leaves (its temporary file beside
// the marker, named after the writer's process) is gone once the program has
// started again: in the models folder and in each engine folder, those that
// bear the started program's own id included (left by an earlier boot whose
// process had that id: the program is started by a shell that plants them
// under its id, then becomes the program). Those of another process that
// runs (this one) may be a write under way, and stay, as does every other
// file, lookalikes included.
TEST_F(ArretsInstallation, LesRestesDesMarquesSontRetiresAuDemarrage) {
    // A process that has ended, and whose id nobody has taken since.
    ProcessusTest fini({"/bin/true"});
    ASSERT_EQ(fini.attendre_fin(), 0);
    const std::string mort = std::to_string(fini.pid()), vivant = std::to_string(::getpid());
    ASSERT_NE(::kill(fini.pid(), 0), 0);

    const fs::path modeles = dossier_ / "local" / IDENTIFIANT_APPLICATION / "modeles";
    const fs::path moteur = moteurs() / IDENTIFIANT;
    const std::vector<fs::path> retires{
        modeles / ("ggml-small.bin." + mort + "-1.verifie.tmp"),
        modeles / ("ggml-large-v3.bin." + mort + "-12.verifie.tmp"),
        moteur / ("installe." + mort + "-2.empreinte.tmp"),
    };
    const std::vector<fs::path> gardes{
        modeles / ("ggml-small.bin." + vivant + "-3.verifie.tmp"),
        moteur / ("installe." + vivant + "-1.empreinte.tmp"),
        modeles / "ggml-small.bin.verifie",
        modeles / "ggml-small.bin",
        moteur / "installe.empreinte",
        moteur / "whisper-cli.exe",
        // Not the name of a marker's write.
        modeles / ("ggml-small.bin." + mort + ".verifie.tmp"),
        modeles / ("ggml-small.bin." + mort + "-x.verifie.tmp"),
        modeles / ("ggml-inconnu.bin." + mort + "-1.verifie.tmp"),
        modeles / ("ggml-small.bin." + mort + "-1.partiel.tmp"),
        moteur / ("installe." + mort + "-1.empreinte"),
    };
    for (const auto& liste : {retires, gardes})
        for (const fs::path& p : liste) ecrire_texte(p, "x");

    const char* const planter_puis_lancer =
        R"(printf x > "$1/ggml-medium.bin.$$-1.verifie.tmp" && printf x > "$2/installe.$$-1.empreinte.tmp" &&)"
        R"( echo plantes && exec "$3" "$4")";
    ProcessusTest programme({"/bin/sh", "-c", planter_puis_lancer, "sh", modeles.string(), moteur.string(),
                             IVOREL_DOSSIER_CONSTRUCTION "/ivorel", (dossier_ / "absent.wav").string()},
                            environnement());
    ASSERT_TRUE(programme.attendre_ligne("plantes"));
    ASSERT_EQ(programme.attendre_fin(), 1);
    const std::string lui = std::to_string(programme.pid());
    for (const fs::path& p : retires) EXPECT_FALSE(fs::exists(p)) << p.filename();
    for (const fs::path& p : {modeles / ("ggml-medium.bin." + lui + "-1.verifie.tmp"),
                              moteur / ("installe." + lui + "-1.empreinte.tmp")})
        EXPECT_FALSE(fs::exists(p)) << p.filename() << " (l'identifiant du programme)";
    for (const fs::path& p : gardes) EXPECT_TRUE(fs::exists(p)) << p.filename();
}

}  // namespace
