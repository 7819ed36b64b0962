// services-essai: aucun
// The settings and history writers against other processes: one killed with
// SIGKILL at random instants while it saves the settings and appends to the
// history, a thousand times over the same files (each file always reads
// back whole, and every save the process reported finished is in it); and
// two that write the same files at once (no entry lost, no file torn).
// A thousand processes that each write to disk take minutes on a machine
// busy with other work: the limit is that of a soak.
// ctest-delai: 1200
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "doubles/attente_essais.hpp"
#include "coeur/contexte_programme.hpp"
#include "coeur/historique.hpp"
#include "plateforme/environnement.hpp"
#include "coeur/reglages.hpp"
#include "support/dossier_temporaire.hpp"
#include "support/processus_test.hpp"
#include <vector>

extern char** environ;

namespace {

using namespace ivorel;
namespace fs = std::filesystem;

// The n of "PREFIXEn", or 0.
std::uint64_t numero(std::string_view texte, std::string_view prefixe) {
    if (!texte.starts_with(prefixe)) return 0;
    std::uint64_t n = 0;
    auto [fin, erreur] = std::from_chars(texte.data() + prefixe.size(), texte.data() + texte.size(), n);
    return erreur == std::errc() && fin == texte.data() + texte.size() ? n : 0;
}

// The files in `dossier` named "{debut}…{fin}": temporary files of writes.
std::size_t provisoires(const fs::path& dossier, std::string_view debut, std::string_view fin) {
    std::size_t n = 0;
    std::error_code erreur;
    for (const auto& e : fs::directory_iterator(dossier, erreur)) {
        const std::string nom = e.path().filename().string();
        n += nom.starts_with(debut) && nom.ends_with(fin);
    }
    return n;
}

// The helper, started by posix_spawn (cheap even from a process under the
// sanitizers) with its standard output on a pipe, then killed and reaped.
class Ecrivain {
public:
    explicit Ecrivain(const std::vector<std::string>& variables, std::vector<std::string> arguments = {}) {
        int tube[2], entree[2];
        if (::pipe2(tube, O_CLOEXEC) != 0) return;
        if (::pipe2(entree, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, tube[1], 1);
        posix_spawn_file_actions_adddup2(&actions, entree[0], 0);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
        env.insert(env.end(), variables.begin(), variables.end());
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string programme = IVOREL_DOSSIER_OUTILS "/ecrivain_fichiers";
        std::vector<char*> argv{programme.data()};
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(tube[1]);
        ::close(entree[0]);
        sortie_ = tube[0];
        entree_ = entree[1];
    }
    ~Ecrivain() {
        if (pid_ > 0) tuer();
        if (sortie_ >= 0) ::close(sortie_);
        if (entree_ >= 0) ::close(entree_);
    }

    // The line that a helper started with arguments waits for.
    void partir() { (void)!::write(entree_, "\n", 1); }
    // Its exit status, once it has ended on its own (every line read).
    int finir() {
        while (lire()) {
        }
        int statut = 0;
        ::waitpid(pid_, &statut, 0);
        pid_ = -1;
        return WIFEXITED(statut) ? WEXITSTATUS(statut) : -1;
    }

    // Reads until a line starts with `prefixe`; false at the end of its
    // output or after ATTENTE_ESSAI.
    bool attendre(std::string_view prefixe) {
        for (;;) {
            for (std::size_t debut = 0, fin; (fin = lu_.find('\n', debut)) != std::string::npos; debut = fin + 1)
                if (std::string_view(lu_).substr(debut, fin - debut).starts_with(prefixe)) return true;
            pollfd p{sortie_, POLLIN, 0};
            const auto limite = std::chrono::duration_cast<std::chrono::milliseconds>(cadre::ATTENTE_ESSAI);
            if (::poll(&p, 1, static_cast<int>(limite.count())) <= 0 || !lire()) return false;
        }
    }
    // SIGKILL, then its status and every line it wrote.
    int tuer() {
        ::kill(pid_, SIGKILL);
        int statut = 0;
        ::waitpid(pid_, &statut, 0);
        pid_ = -1;
        while (lire()) {
        }
        return WIFSIGNALED(statut) ? WTERMSIG(statut) : -1;
    }
    std::vector<std::string> lignes() const {
        std::vector<std::string> r;
        for (std::size_t debut = 0, fin; (fin = lu_.find('\n', debut)) != std::string::npos; debut = fin + 1)
            r.push_back(lu_.substr(debut, fin - debut));
        return r;
    }

private:
    bool lire() {
        char morceau[4096];
        const ssize_t n = ::read(sortie_, morceau, sizeof morceau);
        if (n <= 0) return false;
        lu_.append(morceau, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int sortie_ = -1;
    int entree_ = -1;
    std::string lu_;
};

// A thousand rounds; under the sanitizers, whose helper starts and writes
// several times slower, a quarter of them, which still cuts hundreds of
// writes while keeping the test within its time on a loaded machine. In the
// whole program's run, 200: about one kill in twelve lands in a write, so
// that some do all but surely.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const int TOURS = test::tours_d_endurance(250, 200);
#else
const int TOURS = test::tours_d_endurance(1000, 200);
#endif

TEST(ArretsBrutaux, MilleArretsNiFichierIllisibleNiEnregistrementPerdu) {
    test::DossierTemporaire dossier;
    const std::string itinerant = (dossier / "itinerant").string(), local = (dossier / "local").string();
    plateforme::EnvironnementFixe env({{"APPDATA", itinerant}, {"LOCALAPPDATA", local}});
    const fs::path reglages = fs::path(itinerant) / IDENTIFIANT_APPLICATION / "reglages.json";
    const fs::path historique = fs::path(local) / IDENTIFIANT_APPLICATION / "historique.json";

    std::mt19937_64 hasard(std::random_device{}());
    // Once the helper has reported its first save of the round: a few of its
    // rounds (each a save and an append), cut anywhere.
    std::uniform_int_distribution<int> delai_us(0, 4000);
    std::uint64_t dernier_reglages = 0, dernier_historique = 0;
    int coupes_en_ecriture = 0;
    for (int tour = 0; tour < TOURS; ++tour) {
        SCOPED_TRACE(tour);
        Ecrivain ecrivain({"APPDATA=" + itinerant, "LOCALAPPDATA=" + local});
        ASSERT_TRUE(ecrivain.attendre("reglages "));
        std::this_thread::sleep_for(std::chrono::microseconds(delai_us(hasard)));
        ASSERT_EQ(ecrivain.tuer(), SIGKILL);
        for (const std::string& ligne : ecrivain.lignes()) {
            ASSERT_FALSE(ligne.starts_with("echec")) << ligne;
            if (auto n = numero(ligne, "reglages ")) dernier_reglages = n;
            if (auto n = numero(ligne, "historique ")) dernier_historique = n;
        }
        // A temporary file left by the writer killed this round; those of the
        // rounds before were removed by the next writer under the lock.
        const std::size_t provisoires_reglages = provisoires(reglages.parent_path(), "reglages.", ".json.tmp");
        const std::size_t provisoires_historique =
            provisoires(historique.parent_path(), "historique.", ".json.partiel");
        ASSERT_LE(provisoires_reglages, 1u);
        ASSERT_LE(provisoires_historique, 1u);
        coupes_en_ecriture += provisoires_reglages + provisoires_historique > 0;

        if (dernier_reglages > 0) {
            const auto texte = lire_fichier_reglages(reglages);
            ASSERT_TRUE(texte) << "reglages.json illisible";
            const Resultat<Reglages> lu = decoder_reglages(std::string_view(*texte));
            ASSERT_TRUE(lu) << lu.erreur();
            // The last save reported, or the one after it when the kill came
            // between its move and its report.
            const std::uint64_t n = numero(lu->microphone, "essai-");
            ASSERT_GE(n, dernier_reglages);
            ASSERT_LE(n, dernier_reglages + 1);
            dernier_reglages = n;
        }
        if (dernier_historique > 0) {
            const std::vector<Entree> entrees = charger_historique(contexte_programme(env));
            ASSERT_FALSE(entrees.empty()) << "historique.json illisible";
            const std::uint64_t n = numero(entrees.front().text, "entree-");
            ASSERT_GE(n, dernier_historique);
            ASSERT_LE(n, dernier_historique + 1);
            // Newest first, none missing, as many as kept.
            ASSERT_EQ(entrees.size(), std::min<std::uint64_t>(n, 100));
            for (std::size_t i = 0; i < entrees.size(); ++i)
                ASSERT_EQ(entrees[i].text, "entree-" + std::to_string(n - i));
            dernier_historique = n;
        }
        ASSERT_FALSE(fs::exists(fs::path(reglages).replace_extension(".json.invalide")));
        ASSERT_FALSE(fs::exists(fs::path(historique).replace_extension(".json.invalide")));
    }
    // The kills must have fallen inside writes too, not only between them.
    EXPECT_GT(coupes_en_ecriture, 0);
    RecordProperty("coupes_en_ecriture", coupes_en_ecriture);
    RecordProperty("enregistrements", static_cast<int>(dernier_reglages));
    std::printf("%d arrêts sur %d pendant une écriture ; %llu enregistrements, %llu entrées\n", coupes_en_ecriture, TOURS,
                static_cast<unsigned long long>(dernier_reglages), static_cast<unsigned long long>(dernier_historique));
}

// Two processes writing the same files at once through the program's own
// writers, ten rounds each.
class DeuxProcessus : public testing::Test {
protected:
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Each write costs several times as much under the sanitizers: fewer
    // rounds there, of the same thousand operations each.
    const int TOURS = test::tours_d_endurance(3);
#else
    const int TOURS = test::tours_d_endurance(10);
#endif
    static constexpr int OPERATIONS = 1000;

    // Starts the two helpers `sorte` A and B over fresh folders, lets them
    // go together and calls `pendant` (when given) until both have ended;
    // then checks that each acknowledged every operation.
    void deux_ecrivains(const std::string& sorte, const std::function<void()>& pendant = {}) {
        dossier_.emplace();
        const std::vector<std::string> variables = {"APPDATA=" + (*dossier_ / "itinerant").string(),
                                                    "LOCALAPPDATA=" + (*dossier_ / "local").string()};
        Ecrivain a(variables, {sorte, "A", std::to_string(OPERATIONS)});
        Ecrivain b(variables, {sorte, "B", std::to_string(OPERATIONS)});
        a.partir();
        b.partir();
        // Both helpers end on their own; the reads below run meanwhile.
        std::atomic<int> finis{0};
        std::thread attente([&] {
            ASSERT_TRUE(a.attendre("fin"));
            ASSERT_TRUE(b.attendre("fin"));
            finis = 1;
        });
        while (pendant && finis == 0 && !HasFailure()) pendant();
        attente.join();
        ASSERT_EQ(a.finir(), 0);
        ASSERT_EQ(b.finir(), 0);
        for (Ecrivain* e : {&a, &b}) {
            int acquittees = 0;
            for (const std::string& ligne : e->lignes()) {
                ASSERT_FALSE(ligne.starts_with("echec")) << ligne;
                acquittees += ligne.starts_with(sorte + " ");
            }
            EXPECT_EQ(acquittees, OPERATIONS);
        }
    }

    fs::path reglages() const { return *dossier_ / "itinerant" / IDENTIFIANT_APPLICATION / "reglages.json"; }
    plateforme::EnvironnementFixe env() const {
        return plateforme::EnvironnementFixe({{"APPDATA", (*dossier_ / "itinerant").string()},
                                              {"LOCALAPPDATA", (*dossier_ / "local").string()}});
    }

    std::optional<test::DossierTemporaire> dossier_;
};

// The record that helper NOM saves, as the file holds it.
std::string texte_de(const std::string& nom) {
    Reglages r = reglages_par_defaut();
    r.microphone = nom;
    r.vocabulary.assign(200, nom + std::string(40, nom.back()));
    normaliser_reglages(r);
    return texte_reglages(r);
}

TEST_F(DeuxProcessus, DeuxFoisMilleAjoutsALHistoriqueTousGardes) {
    for (int tour = 0; tour < TOURS; ++tour) {
        SCOPED_TRACE(tour);
        deux_ecrivains("historique");
        if (HasFailure()) return;
        const std::vector<Entree> entrees = charger_historique(contexte_programme(env()));
        ASSERT_EQ(entrees.size(), 2u * OPERATIONS);
        // Each helper's entries all there, once each, newest first.
        std::uint64_t suivant_a = OPERATIONS, suivant_b = OPERATIONS;
        for (const Entree& e : entrees) {
            if (auto n = numero(e.text, "A-")) {
                ASSERT_EQ(n, suivant_a--) << e.text;
            } else {
                ASSERT_EQ(numero(e.text, "B-"), suivant_b--) << e.text;
            }
        }
    }
}

TEST_F(DeuxProcessus, DeuxFoisMilleEnregistrementsJamaisDeFichierDechire) {
    const std::string a = texte_de("A"), b = texte_de("B");
    long lectures = 0;
    for (int tour = 0; tour < TOURS; ++tour) {
        SCOPED_TRACE(tour);
        // Read over and over while the two save: the file is always absent
        // (before the first save) or the whole of one of the two records.
        deux_ecrivains("reglages", [&] {
            const auto texte = lire_fichier_reglages(reglages());
            if (!texte) return;
            ++lectures;
            ASSERT_TRUE(*texte == a || *texte == b) << "fichier déchiré : " << texte->size() << " octets";
        });
        if (HasFailure()) return;
        const auto texte = lire_fichier_reglages(reglages());
        ASSERT_TRUE(texte);
        EXPECT_TRUE(*texte == a || *texte == b);
        // No temporary file left behind by either.
        EXPECT_EQ(provisoires(reglages().parent_path(), "reglages.", ".json.tmp"), 0u);
    }
    RecordProperty("lectures", static_cast<int>(lectures));
    std::printf("%ld lectures pendant les enregistrements, toutes entières\n", lectures);
}

}  // namespace
