// services-essai: aucun
// ctest-etiquettes: fils
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <future>
#include <random>
#include <thread>

#include "doubles/application_sans_ecran.hpp"
#include "cadre/attente_unique.hpp"
#include "coeur/contexte_programme.hpp"
#include "coeur/modeles.hpp"
#include "coeur/reglages.hpp"
#include "plateforme/fichiers.hpp"
#include "support/attribut_immuable.hpp"
#include "support/essai_serveur.hpp"
#include "support/processus_test.hpp"
#include "application/telechargement.hpp"

namespace {

using namespace ivorel;
using namespace ivorel::test;
namespace fs = std::filesystem;
using Horloge = std::chrono::steady_clock;

const std::string MESSAGE_ABIME =
    "Le fichier téléchargé est abîmé : son empreinte ne correspond pas. Le téléchargement a été écarté, vous pouvez "
    "le relancer.";

struct Evenement {
    std::string identifiant;
    std::uint64_t recus, total;
};

class Telechargement : public EssaiServeurHttps {
protected:
    static constexpr std::uint64_t TAILLE = 3'000'000;

    static void SetUpTestSuite() {
        EssaiServeurHttps::SetUpTestSuite();
        contenu_ = new std::vector<char>(ecrire_fichier_aleatoire(fixtures_->chemin() / "modele.bin", TAILLE, 11));
        autre_ = new std::vector<char>(ecrire_fichier_aleatoire(fixtures_->chemin() / "petit.bin", 100'000, 12));
    }
    static void TearDownTestSuite() {
        delete autre_;
        delete contenu_;
        EssaiServeurHttps::TearDownTestSuite();
    }

    void SetUp() override {
        EssaiServeurHttps::SetUp();
        if (HasFatalFailure()) return;
        app_.gerer(std::make_shared<Interruptions>());
        empreinte_ = sha256_hex(*contenu_);
    }

    // The catalog entry `small` for the fixture file, at `chemin` on the server.
    Modele entree(const std::string& chemin, std::uint64_t taille = TAILLE, std::string_view empreinte = {}) {
        return Modele{"small", "Small", "ggml-small.bin", adresse(chemin),
                      empreinte.empty() ? std::string_view(empreinte_) : empreinte, "Pour les tests.", taille};
    }

    fs::path chemin(const Modele& m) { return *chemin_modele(m, contexte_programme(env_)); }
    fs::path partiel(const Modele& m) { return *chemin_partiel_modele(m, contexte_programme(env_)); }
    fs::path marque(const Modele& m) { return *chemin_marque_modele(m, contexte_programme(env_)); }

    void ecrire(const fs::path& p, const std::vector<char>& octets) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(octets.data(), static_cast<std::streamsize>(octets.size()));
    }
    static std::vector<char> debut(std::size_t n) { return {contenu_->begin(), contenu_->begin() + static_cast<std::ptrdiff_t>(n)}; }
    static std::vector<char> dechets(std::size_t n) { return std::vector<char>(n, '#'); }

    // The entry at `chemin`, with no model file and a partial file holding
    // `avant` (none when empty), and the server's journal emptied.
    Modele preparer(const std::string& chemin, const std::vector<char>& avant) {
        serveur_->vider_journal();
        Modele m = entree(chemin);
        fs::remove(this->chemin(m));
        fs::remove(partiel(m));
        if (!avant.empty()) ecrire(partiel(m), avant);
        return m;
    }

    Resultat<void> telecharger(const Modele& m) {
        auto r = telecharger_modele(app_, "small", contexte_serveur(m))();
        if (!r) return echec(r.erreur());
        return reussi();
    }

    std::vector<Evenement> evenements() const {
        std::vector<Evenement> r;
        for (const auto& e : app_.evenements()) {
            EXPECT_EQ(e.nom, "modele-progression");
            auto j = Json::parse(e.charge_json);
            r.push_back({j["identifiant"], j["recus"], j["total"]});
        }
        return r;
    }

    // Waits until the partial file holds some bytes.
    static bool attendre_octets(const fs::path& p) {
        return attendre_que([&] {
            std::error_code ec;
            return fs::file_size(p, ec) > 0 && !ec;
        });
    }

    // A digest held at the test hook, after its first piece, until `reprendre`.
    struct Pause {
        cadre::Promesse<> atteinte, reprise;
        std::once_flag une_fois;

        std::function<void()> crochet(std::function<void()> action = {}) {
            return [this, action] {
                std::call_once(une_fois, [&] {
                    if (action) action();
                    atteinte.donner();
                    // Never for ever: a test that failed still ends.
                    (void)reprise.attente().attendre_pendant(std::chrono::seconds(60));
                });
            };
        }
        bool attendre() { return atteinte.attente().attendre_pendant(std::chrono::seconds(30)) == cadre::IssueAttente::Donnee; }
        void reprendre() { reprise.donner(); }
    };

    inline static std::vector<char>* contenu_ = nullptr;
    inline static std::vector<char>* autre_ = nullptr;

    std::string empreinte_;
};

TEST(Interruptions, UnDrapeauParIdentifiantExact) {
    Interruptions registre;
    auto a = drapeau_interruption(registre, "small");
    EXPECT_FALSE(a->load());
    EXPECT_EQ(drapeau_interruption(registre, "small"), a);
    EXPECT_NE(drapeau_interruption(registre, "Small"), a);
    EXPECT_NE(drapeau_interruption(registre, "small "), a);
    EXPECT_NE(drapeau_interruption(registre, "pas au catalogue"), a);

    // A stop sets the flag of a model of the catalog, and only of one.
    cadre::ApplicationSansEcran app;
    app.gerer(std::make_shared<Interruptions>());
    const ContexteProgramme contexte = contexte_programme(plateforme::EnvironnementFixe());
    for (const char* autre : {"n'importe quoi", "Small", "small "}) interrompre_modele(app, autre, contexte);
    EXPECT_FALSE(drapeau_interruption(acceder_interruptions(app), "n'importe quoi")->load());
    EXPECT_FALSE(drapeau_interruption(acceder_interruptions(app), "small")->load());
    interrompre_modele(app, "small", contexte);
    EXPECT_TRUE(drapeau_interruption(acceder_interruptions(app), "small")->load());
    EXPECT_FALSE(drapeau_interruption(acceder_interruptions(app), "medium")->load());
}

TEST(Progression, ObjetCompactEnOrdre) {
    EXPECT_EQ(serialiser_progression({"small", 262144, 487601967}),
              R"({"identifiant":"small","recus":262144,"total":487601967})");
    EXPECT_EQ(serialiser_progression({"large-v3", 18446744073709551615ull, 0}),
              R"({"identifiant":"large-v3","recus":18446744073709551615,"total":0})");
}

TEST_F(Telechargement, NouveauTelechargementVerifieEtMisEnPlace) {
    Modele m = entree("/modele.bin");
    ecrire(chemin(m), dechets(10));  // an earlier model file is replaced
    auto r = telecharger_modele(app_, "small", contexte_serveur(m))();
    ASSERT_TRUE(r) << r.erreur();
    EXPECT_TRUE(r->complet);
    EXPECT_TRUE(r->verifie);
    EXPECT_TRUE(r->actif);  // `small` is the default choice
    EXPECT_EQ(r->octets_locaux, TAILLE);
    EXPECT_TRUE(lire_fichier(chemin(m)) == *contenu_);
    EXPECT_FALSE(fs::exists(partiel(m)));
    EXPECT_EQ(lire_texte(marque(m)), empreinte_);
    auto journal = serveur_->journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].range, std::nullopt);
    auto e = evenements();
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.back().recus, TAILLE);
    EXPECT_EQ(e.back().total, TAILLE);
}

// Process ids repeat after a reboot or in a container: a write of the marker
// that an earlier process bearing this process's id left cut short stands at
// the very names of this process's next writes. The download still writes
// its marker over them. The next name is read from a write stopped before its
// rename, which leaves its temporary file.
TEST_F(Telechargement, LaMarqueSEcritParDessusLesRestesDeSonNumeroDeProcessus) {
    Modele m = entree("/modele.bin");
    const fs::path modeles = marque(m).parent_path();
    fs::create_directories(modeles);
    (void)plateforme::remplacer_fichier(modeles / "sonde.txt", ".tmp", "", plateforme::DROITS_PRIVES,
                                        plateforme::SiEchec::garder_provisoire,
                                        [] { return Resultat<void>(echec("arrêtée")); });
    const std::string debut = "sonde." + std::to_string(::getpid()) + "-";
    std::uint64_t suivante = 0;
    for (const auto& e : fs::directory_iterator(modeles)) {
        const std::string nom = e.path().filename().string();
        if (nom.starts_with(debut)) suivante = std::stoull(nom.substr(debut.size())) + 1;
        fs::remove(e.path());
    }
    ASSERT_GT(suivante, 0u) << "pas de fichier provisoire laissé";
    for (std::uint64_t n = suivante; n < suivante + 20; ++n)
        ecrire_texte(modeles / fmt::format("ggml-small.bin.{}-{}.verifie.tmp", ::getpid(), n), "reste");

    auto r = telecharger_modele(app_, "small", contexte_serveur(m))();
    ASSERT_TRUE(r) << r.erreur();
    EXPECT_TRUE(r->verifie);
    EXPECT_EQ(lire_texte(marque(m)), empreinte_);
}

TEST_F(Telechargement, TransfertCourtSeulementLEvenementFinal) {
    std::string_view url_petit = adresse("/petit.bin");
    std::string empreinte = sha256_hex(*autre_);
    Modele m{"small", "Small", "ggml-small.bin", url_petit, empreinte, "", autre_->size()};
    const auto debut = Horloge::now();
    ASSERT_TRUE(telecharger(m));
    auto e = evenements();
    auto instants = app_.instants();
    // A transfer shorter than the interval reports only its end. However
    // slow this one was, a report during it came a whole interval after the
    // start or the previous report: none at its very start.
    ASSERT_FALSE(e.empty());
    for (std::size_t i = 0; i + 1 < e.size(); ++i)
        EXPECT_GE(instants[i] - (i == 0 ? debut : instants[i - 1]), std::chrono::milliseconds(100)) << i;
    EXPECT_EQ(e.back().identifiant, "small");
    EXPECT_EQ(e.back().recus, autre_->size());
    EXPECT_EQ(e.back().total, autre_->size());
}

// What a partial file left by an earlier attempt becomes, for each kind of
// answer of the server.
TEST_F(Telechargement, ReprisesDuFichierPartiel) {
    struct Cas {
        const char* nom;
        std::string chemin;
        std::vector<char> partiel;
        std::vector<std::optional<std::string>> ranges;  // the Range header of each request
    };
    const Cas cas[] = {
        {"206 ajouté", "/modele.bin", debut(1000), {"bytes=1000-"}},
        {"200 recommence", "/modele.bin?ignorer_range=1", dechets(1000), {"bytes=1000-"}},
        {"206 décalé recommence sans plage", "/modele.bin?decalage=500", dechets(1000), {"bytes=1000-", std::nullopt}},
        {"partiel vide", "/modele.bin", {}, {std::nullopt}},
        {"partiel complet vérifié sans requête", "/modele.bin?statut=500", *contenu_, {}},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        serveur_->vider_journal();
        Modele m = entree(c.chemin);
        fs::remove(chemin(m));
        ecrire(partiel(m), c.partiel);
        auto r = telecharger(m);
        ASSERT_TRUE(r) << r.erreur();
        EXPECT_TRUE(lire_fichier(chemin(m)) == *contenu_);
        EXPECT_FALSE(fs::exists(partiel(m)));
        std::vector<std::optional<std::string>> ranges;
        for (const auto& q : serveur_->journal()) ranges.push_back(q.range);
        EXPECT_EQ(ranges, c.ranges);
    }
}

// Answers that end short of the file, to a resume (and one to a first
// attempt): a body shorter than the range it announces, a chunked body ended
// early, an empty 200, a body cut where the connection closes. The partial
// file keeps what it held and every byte received, each one the file's own;
// the message says the download is incomplete and where it stands; the next
// attempt resumes from there and ends with the exact file.
TEST_F(Telechargement, UneReponseCourteGardeLeFichierPartielQuiSeReprend) {
    constexpr std::size_t DEJA = 1000;
    constexpr std::size_t MOITIE = TAILLE / 2;
    const std::string moitie = std::to_string(MOITIE);
    struct Cas {
        const char* nom;
        std::string chemin;
        std::size_t avant;  // bytes of the partial file before
        std::size_t apres;  // and after: the file's first bytes
    };
    const Cas cas[] = {
        {"Content-Length plus court que la plage", "/modele.bin?longueur=500", DEJA, DEJA},
        {"corps fragmenté fini tôt", "/modele.bin?fragmente=" + moitie, DEJA, MOITIE},
        {"corps fragmenté fini tôt, sans reprise", "/modele.bin?fragmente=" + moitie, 0, MOITIE},
        {"200 vide", "/modele.bin?vide=1", DEJA, DEJA},
        {"connexion fermée à mi-chemin", "/modele.bin?sans_longueur=1&coupure=" + moitie, DEJA, MOITIE},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        Modele m = preparer(c.chemin, debut(c.avant));
        auto r = telecharger(m);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.erreur().starts_with(fmt::format("Téléchargement incomplet : {} octets sur {} ", c.apres, TAILLE)))
            << r.erreur();
        EXPECT_TRUE(r.erreur().ends_with(" ; il reprendra où il s'est arrêté.")) << r.erreur();
        EXPECT_TRUE(fs::exists(partiel(m)) && lire_fichier(partiel(m)) == debut(c.apres));
        EXPECT_FALSE(fs::exists(chemin(m)));
        ASSERT_EQ(serveur_->journal().size(), 1u);
        EXPECT_EQ(serveur_->journal()[0].range,
                  c.avant == 0 ? std::nullopt : std::optional<std::string>(fmt::format("bytes={}-", c.avant)));

        serveur_->vider_journal();
        auto reprise = telecharger_modele(app_, "small", contexte_serveur(entree("/modele.bin")))();
        ASSERT_TRUE(reprise) << reprise.erreur();
        EXPECT_TRUE(reprise->verifie);
        ASSERT_EQ(serveur_->journal().size(), 1u);
        EXPECT_EQ(serveur_->journal()[0].range, fmt::format("bytes={}-", c.apres));
        EXPECT_TRUE(lire_fichier(chemin(m)) == *contenu_);
        EXPECT_FALSE(fs::exists(partiel(m)));
    }
}

// A 206 is a part of the file only where it was asked for: to a request that
// sent no Range (a first attempt, or the one that follows a resume answered
// elsewhere) a part that does not start at byte 0 is never written as the
// file's start, and one from byte 0 is the file.
TEST_F(Telechargement, Un206NonDemandeNEstPrisQueDepuisLeDebut) {
    struct Cas {
        const char* nom;
        std::string chemin;
        std::vector<char> partiel_avant;
        bool reussi;
        std::vector<std::optional<std::string>> ranges;
    };
    const Cas cas[] = {
        {"première demande, partie depuis 500", "/modele.bin?partie=500", {}, false, {std::nullopt}},
        {"reprise décalée, puis partie depuis 500", "/modele.bin?decalage=500&partie=500", debut(1000), false,
         {"bytes=1000-", std::nullopt}},
        {"première demande, partie depuis 0", "/modele.bin?partie=0", {}, true, {std::nullopt}},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        Modele m = preparer(c.chemin, c.partiel_avant);
        auto r = telecharger(m);
        std::vector<std::optional<std::string>> ranges;
        for (const auto& q : serveur_->journal()) ranges.push_back(q.range);
        EXPECT_EQ(ranges, c.ranges);
        if (c.reussi) {
            ASSERT_TRUE(r) << r.erreur();
            EXPECT_TRUE(lire_fichier(chemin(m)) == *contenu_);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.erreur().starts_with(
            fmt::format("Téléchargement incomplet : {} octets sur {} ", c.partiel_avant.size(), TAILLE)))
            << r.erreur();
        // Nothing written: the partial file is as it was, or was never made.
        if (c.partiel_avant.empty())
            EXPECT_FALSE(fs::exists(partiel(m)));
        else
            EXPECT_TRUE(fs::exists(partiel(m)) && lire_fichier(partiel(m)) == c.partiel_avant);
        EXPECT_FALSE(fs::exists(chemin(m)));
    }
}

// A resume meets a redirect of each status that libcurl follows (a 304 that
// names an address included): the followed address is asked for the rest,
// and the partial file's bytes stay the start of the file. The followed
// address answers a little late, so that the redirect's head is all there is
// for a while.
TEST_F(Telechargement, UneRepriseTraverseToutesLesRedirections) {
    constexpr std::size_t DEJA = 1'000'000;
    const std::string reste = "bytes=" + std::to_string(DEJA) + "-";
    const std::string cible = "/modele.bin?pause_tete=100";
    for (int statut : {300, 301, 302, 303, 304, 305, 306, 307, 308}) {
        SCOPED_TRACE(statut);
        serveur_->vider_journal();
        const std::string redirection = "/x?statut=" + std::to_string(statut) + "&redirection=" + encoder_url(cible);
        Modele m = entree(redirection);
        fs::remove(chemin(m));
        ecrire(partiel(m), debut(DEJA));
        auto r = telecharger(m);
        ASSERT_TRUE(r) << r.erreur();
        EXPECT_TRUE(lire_fichier(chemin(m)) == *contenu_);
        EXPECT_FALSE(fs::exists(partiel(m)));
        const auto journal = serveur_->journal();
        ASSERT_EQ(journal.size(), 2u);
        EXPECT_EQ(journal[0].chemin, redirection);
        EXPECT_EQ(journal[0].range, reste);
        EXPECT_EQ(journal[1].chemin, cible);
        EXPECT_EQ(journal[1].range, reste);
    }
}

TEST_F(Telechargement, ProgressionCompteLeDejaRecuAuPlusToutesLes100ms) {
    // 2 MB already there, 1 MB more at 1 MB/s: a second of transfer.
    Modele m = entree("/modele.bin?debit=1000000");
    ecrire(partiel(m), debut(2'000'000));
    ASSERT_TRUE(telecharger(m));
    auto e = evenements();
    auto instants = app_.instants();
    // The transfer lasts a second at least (the server's pace): reported
    // during it, then at its end. How many reports fit depends on how often
    // this machine let the reads run, the spacing does not.
    ASSERT_GE(e.size(), 2u);
    for (std::size_t i = 0; i + 1 < e.size(); ++i) {  // those sent during the transfer
        SCOPED_TRACE(i);
        EXPECT_GT(e[i].recus, 2'000'000u);
        EXPECT_LE(e[i].recus, TAILLE);
        EXPECT_EQ(e[i].total, TAILLE);
        if (i > 0) {
            EXPECT_LT(e[i - 1].recus, e[i].recus);
            EXPECT_GE(instants[i] - instants[i - 1], std::chrono::milliseconds(100));
        }
    }
    EXPECT_EQ(e.back().recus, TAILLE);
    EXPECT_EQ(e.back().total, TAILLE);
}

// Each failure: its message and what is on disk afterwards.
TEST_F(Telechargement, EchecsEtFichiersLaisses) {
    const std::vector<char> ancien = dechets(TAILLE);  // an earlier model file, with a marker
    struct Cas {
        const char* nom;
        std::string chemin;
        std::vector<char> partiel_avant;
        std::string message;  // exact, or its beginning when it ends with " : "
        std::optional<std::vector<char>> partiel_apres;
    };
    const Cas cas[] = {
        {"404", "/modele.bin?statut=404", debut(1000), "Téléchargement impossible : The requested URL returned error: 404",
         debut(1000)},
        {"absent du serveur", "/absent.bin", {}, "Téléchargement impossible : The requested URL returned error: 404",
         std::nullopt},
        {"coupure", "/modele.bin?coupure=500000", debut(1000), "Transfert interrompu : ", debut(500000)},
        {"corps faux", "/modele.bin?corrompre=123456", {}, MESSAGE_ABIME, std::nullopt},
        // The server says the file ends where the partial file does, which
        // is short of the catalog's size: what was received is kept.
        {"416 à une reprise", "/modele.bin?statut=416", debut(1000),
         "Téléchargement impossible : The requested URL returned error: 416", debut(1000)},
        {"redirection hors de HTTPS", "/x?redirection=" + encoder_url("http://127.0.0.1:1/modele.bin"), debut(1000),
         "Téléchargement impossible : redirection vers http://127.0.0.1:1/modele.bin refusée, seules les adresses "
         "HTTPS sont suivies : ",
         debut(1000)},
        // Final answers that carry no part of the file: the partial file is
        // never opened, and the message says what the server answered.
        {"304 final", "/modele.bin?statut=304", debut(1000),
         "Téléchargement impossible : réponse inattendue du serveur (statut 304).", debut(1000)},
        {"300 sans adresse", "/modele.bin?statut=300", debut(1000),
         "Téléchargement impossible : réponse inattendue du serveur (statut 300).", debut(1000)},
        {"404 après une redirection 300", "/x?statut=300&redirection=" + encoder_url("/absent.bin"), debut(1000),
         "Téléchargement impossible : The requested URL returned error: 404", debut(1000)},
        {"404 après une redirection 306", "/x?statut=306&redirection=" + encoder_url("/absent.bin"), debut(1000),
         "Téléchargement impossible : The requested URL returned error: 404", debut(1000)},
        // A failure at an HTTPS address reached by a redirect is not a
        // refused redirect: libcurl's own reason is given.
        {"HTTP/0.9 après une redirection", "/x?redirection=" + encoder_url("/modele.bin?http09=1"), debut(1000),
         "Téléchargement impossible : Received HTTP/0.9 when not allowed", debut(1000)},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        Modele m = entree(c.chemin);
        ecrire(chemin(m), ancien);
        ecrire_texte(marque(m), empreinte_);
        fs::remove(partiel(m));
        if (!c.partiel_avant.empty()) ecrire(partiel(m), c.partiel_avant);
        auto r = telecharger(m);
        ASSERT_FALSE(r);
        if (c.message.ends_with(" : "))
            EXPECT_TRUE(r.erreur().starts_with(c.message) && r.erreur().size() > c.message.size()) << r.erreur();
        else
            EXPECT_EQ(r.erreur(), c.message);
        EXPECT_TRUE(lire_fichier(chemin(m)) == ancien);
        EXPECT_EQ(lire_texte(marque(m)), empreinte_);
        if (c.partiel_apres)
            EXPECT_TRUE(lire_fichier(partiel(m)) == *c.partiel_apres) << lire_fichier(partiel(m)).size();
        else
            EXPECT_FALSE(fs::exists(partiel(m)));
        for (const auto& e : evenements()) EXPECT_NE(e.recus, TAILLE) << "événement final après un échec";
    }
}

// A server that sends more than the catalog's size: a head that announces
// more (its length, or its range counted from what the partial file held)
// fails before anything is written; a body that goes on past it without
// having said so fills the partial file up to the expected size and stops
// there. Even with the digest of what the server sends, nothing larger is
// ever kept.
TEST_F(Telechargement, LeTransfertResteDansLaTailleAttendue) {
    constexpr std::uint64_t ATTENDU = 1'000'000;
    const std::string annonce = "Téléchargement refusé : le serveur annonce 3000000 octets, plus que les 1000000 attendus.";
    const std::string envoi = "Téléchargement arrêté : le serveur envoie plus que les 1000000 octets attendus.";
    struct Cas {
        const char* nom;
        std::string chemin;
        std::vector<char> partiel_avant;
        std::string message;
        std::optional<std::vector<char>> partiel_apres;
    };
    const Cas cas[] = {
        {"longueur annoncée", "/modele.bin", {}, annonce, std::nullopt},
        {"plage annoncée d'une reprise", "/modele.bin", debut(1000), annonce, debut(1000)},
        {"corps sans longueur", "/modele.bin?sans_longueur=1", {}, envoi, debut(ATTENDU)},
        // Answering a resume with the whole file without saying its size,
        // it is not written at all: the partial file keeps its bytes.
        {"corps sans longueur, reprise ignorée", "/modele.bin?sans_longueur=1&ignorer_range=1", debut(1000),
         "Téléchargement incomplet : 1000 octets sur 1000000 (le serveur renvoie le fichier depuis le début sans en "
         "annoncer la taille) ; il reprendra où il s'est arrêté.",
         debut(1000)},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        Modele m = entree(c.chemin, ATTENDU);
        fs::remove(partiel(m));
        if (!c.partiel_avant.empty()) ecrire(partiel(m), c.partiel_avant);
        auto r = telecharger(m);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.erreur(), c.message);
        if (c.partiel_apres)
            EXPECT_TRUE(lire_fichier(partiel(m)) == *c.partiel_apres) << fs::file_size(partiel(m));
        else
            EXPECT_FALSE(fs::exists(partiel(m)));
        EXPECT_FALSE(fs::exists(chemin(m)));
        EXPECT_FALSE(fs::exists(marque(m)));
    }
}

// Failures of the files: a folder stands where a file must go.
TEST_F(Telechargement, EchecsDesFichiers) {
    Modele m = entree("/modele.bin");
    struct Cas {
        const char* nom;
        fs::path dossier;
        std::string debut_message;
        bool modele_en_place;
    };
    const Cas cas[] = {
        {"partiel", partiel(m), "Fichier non créé : ", false},
        {"modèle", chemin(m), "Mise en place impossible : ", false},
        {"marque", marque(m), "Marque non écrite : ", true},
    };
    // The reports of the full size sent once an attempt's check has begun
    // (its first piece digested): a report during the transfer may reach the
    // full size with the last piece, but only a download that succeeded
    // reports once more after its check.
    std::size_t debut_verification = 0;
    ContexteProgramme ctx = contexte_serveur(m);
    ctx.essais.apres_premier_morceau = [&] { debut_verification = app_.evenements().size(); };
    const auto tenter = [&] {
        debut_verification = app_.evenements().size();
        auto r = telecharger_modele(app_, "small", ctx)();
        const auto e = evenements();
        const auto finaux = std::count_if(e.begin() + static_cast<std::ptrdiff_t>(debut_verification), e.end(),
                                          [](const Evenement& x) { return x.recus == TAILLE; });
        return std::pair{r.ok() ? std::string() : r.erreur(), finaux};
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        fs::remove_all(dossier_ / "local");
        fs::create_directories(c.dossier / "plein");
        auto [erreur, finaux] = tenter();
        EXPECT_TRUE(erreur.starts_with(c.debut_message)) << erreur;
        EXPECT_EQ(finaux, 0) << "un téléchargement qui a échoué a envoyé l'événement final";
        EXPECT_EQ(fs::is_regular_file(chemin(m)), c.modele_en_place);
        if (std::string(c.nom) == "modèle") {
            // The rename failed: the partial file is whole and verified, and
            // the next attempt puts it in place without fetching anything.
            EXPECT_TRUE(lire_fichier(partiel(m)) == *contenu_);
            fs::remove_all(chemin(m));
            serveur_->vider_journal();
            auto [reprise, final] = tenter();
            ASSERT_EQ(reprise, "");
            EXPECT_EQ(final, 1);
            EXPECT_TRUE(serveur_->journal().empty());
            EXPECT_TRUE(lire_fichier(chemin(m)) == *contenu_);
        }
    }
}

// The verified file replaces the earlier model in one rename. An immutable
// partial file cannot be renamed while the model file beside it can still be
// deleted: the refused rename must leave the earlier model whole, with its
// marker, rather than no model at all.
TEST_F(Telechargement, UneMiseEnPlaceRefuseeGardeLAncienModele) {
    Modele m = entree("/modele.bin");
    const std::vector<char> ancien = dechets(TAILLE);
    ecrire(chemin(m), ancien);
    ecrire_texte(marque(m), "ancienne marque");
    ecrire(partiel(m), *contenu_);
    if (!rendre_immuable(partiel(m), true)) GTEST_SKIP() << "attribut immuable refusé ici";
    LibererImmuable liberer(partiel(m));

    auto r = telecharger(m);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.erreur().starts_with("Mise en place impossible : ")) << r.erreur();
    EXPECT_TRUE(lire_fichier(chemin(m)) == ancien);
    EXPECT_EQ(lire_texte(marque(m)), "ancienne marque");
    EXPECT_TRUE(lire_fichier(partiel(m)) == *contenu_);
    EXPECT_TRUE(evenements().empty());

    ASSERT_TRUE(rendre_immuable(partiel(m), false));
    ASSERT_TRUE(telecharger(m));
    EXPECT_TRUE(serveur_->journal().empty());
    EXPECT_TRUE(lire_fichier(chemin(m)) == *contenu_);
    EXPECT_EQ(lire_texte(marque(m)), empreinte_);
}

TEST_F(Telechargement, DossiersIntrouvables) {
    Modele m = entree("/modele.bin");
    env_.retirer("LOCALAPPDATA");
    env_.definir("XDG_DATA_HOME", "");
    env_.retirer("HOME");
    auto r = telecharger(m);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erreur(), "Variable LOCALAPPDATA absente.");

    ecrire_texte(dossier_ / "fichier", "x");
    env_.definir("LOCALAPPDATA", (dossier_ / "fichier").string());
    r = telecharger(m);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.erreur().starts_with("Répertoire non créé : ")) << r.erreur();
    EXPECT_TRUE(serveur_->journal().empty());
}

TEST_F(Telechargement, IdentifiantInconnuNeCreeRien) {
    Modele m = entree("/modele.bin");
    for (const char* id : {"Small", "inconnu", ""}) {
        auto r = telecharger_modele(app_, id, contexte_serveur(m))();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.erreur(), "Modèle inconnu");
        auto c = choisir_modele(app_, id, contexte_serveur(m))();
        ASSERT_FALSE(c);
        EXPECT_EQ(c.erreur(), "Modèle inconnu");
        auto v = verifier_modele(app_, id, contexte_serveur(m));
        ASSERT_FALSE(v);
        EXPECT_EQ(v.erreur(), "Modèle inconnu");
    }
    EXPECT_FALSE(fs::exists(dossier_ / "local"));
    EXPECT_FALSE(fs::exists(dossier_ / "itinerant"));
    EXPECT_TRUE(serveur_->journal().empty());
}

TEST_F(Telechargement, ArretEnCoursPuisReprise) {
    Modele lent = entree("/modele.bin?debit=1000000");
    auto corps = telecharger_modele(app_, "small", contexte_serveur(lent));
    auto fin = std::async(std::launch::async, corps);
    ASSERT_TRUE(attendre_octets(partiel(lent)));
    interrompre_modele(app_, "small", contexte_serveur(lent));
    auto r = fin.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erreur(), "Téléchargement interrompu.");
    auto garde = lire_fichier(partiel(lent));
    ASSERT_GT(garde.size(), 0u);
    ASSERT_LT(garde.size(), TAILLE);
    EXPECT_TRUE(garde == debut(garde.size()));
    EXPECT_FALSE(fs::exists(chemin(lent)));
    for (const auto& e : evenements()) EXPECT_LT(e.recus, TAILLE);
    auto etat = etat_modele(lent, "small", contexte_programme(env_));
    EXPECT_TRUE(etat.reprise_possible);
    EXPECT_EQ(etat.octets_locaux, garde.size());

    // The next download clears the stop and resumes from the kept bytes.
    Modele vite = entree("/modele.bin");
    serveur_->vider_journal();
    ASSERT_TRUE(telecharger(vite));
    ASSERT_EQ(serveur_->journal().size(), 1u);
    EXPECT_EQ(serveur_->journal()[0].range, "bytes=" + std::to_string(garde.size()) + "-");
    EXPECT_TRUE(lire_fichier(chemin(vite)) == *contenu_);
}

TEST_F(Telechargement, ArretDemandeAvantLeDebutDeLaTache) {
    Modele m = entree("/modele.bin");
    ecrire(partiel(m), debut(1000));
    // A stop left from before the request does not stop it…
    interrompre_modele(app_, "small", contexte_serveur(m));
    auto corps = telecharger_modele(app_, "small", contexte_serveur(m));
    // …but one asked after the request, before its task runs, does: before
    // anything is sent, the partial file untouched.
    interrompre_modele(app_, "small", contexte_serveur(m));
    auto r = corps();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erreur(), "Téléchargement interrompu.");
    EXPECT_TRUE(serveur_->journal().empty());
    EXPECT_TRUE(lire_fichier(partiel(m)) == debut(1000));

    ASSERT_TRUE(telecharger(m));
    EXPECT_TRUE(lire_fichier(chemin(m)) == *contenu_);

    // On a fresh start no partial file is created.
    fs::remove(chemin(m));
    auto neuf = telecharger_modele(app_, "small", contexte_serveur(m));
    interrompre_modele(app_, "small", contexte_serveur(m));
    EXPECT_EQ(neuf().erreur(), "Téléchargement interrompu.");
    EXPECT_FALSE(fs::exists(partiel(m)));
}

TEST_F(Telechargement, DeuxDemandesDuMemeModeleUnSeulTransfert) {
    Modele m = entree("/modele.bin?debit=3000000");
    auto premier = telecharger_modele(app_, "small", contexte_serveur(m));
    auto f1 = std::async(std::launch::async, premier);
    ASSERT_TRUE(attendre_octets(partiel(m)));
    auto f2 = std::async(std::launch::async, telecharger_modele(app_, "small", contexte_serveur(m)));
    auto f3 = std::async(std::launch::async, choisir_modele(app_, "small", contexte_serveur(m)));
    auto r1 = f1.get();
    auto r2 = f2.get();
    auto r3 = f3.get();
    ASSERT_TRUE(r1) << r1.erreur();
    ASSERT_TRUE(r2) << r2.erreur();
    ASSERT_TRUE(r3) << r3.erreur();
    EXPECT_EQ(*r1, *r2);
    EXPECT_EQ(serveur_->journal().size(), 1u);
    EXPECT_TRUE(lire_fichier(chemin(m)) == *contenu_);

    // A stop reaches the shared transfer and every request sharing it.
    fs::remove(chemin(m));
    Modele lent = entree("/modele.bin?debit=1000000");
    auto g1 = std::async(std::launch::async, telecharger_modele(app_, "small", contexte_serveur(lent)));
    ASSERT_TRUE(attendre_octets(partiel(lent)));
    auto g2 = std::async(std::launch::async, telecharger_modele(app_, "small", contexte_serveur(lent)));
    interrompre_modele(app_, "small", contexte_serveur(lent));
    EXPECT_EQ(g1.get().erreur(), "Téléchargement interrompu.");
    EXPECT_EQ(g2.get().erreur(), "Téléchargement interrompu.");
}

TEST_F(Telechargement, VingtCoupuresPuisFichierExact) {
    std::mt19937_64 hasard(std::random_device{}());
    std::vector<std::uint64_t> coupures;
    std::uniform_int_distribution<std::uint64_t> position(1, TAILLE - 1);
    while (coupures.size() < 20) {
        auto c = position(hasard);
        if (std::find(coupures.begin(), coupures.end(), c) == coupures.end()) coupures.push_back(c);
    }
    std::sort(coupures.begin(), coupures.end());
    std::uint64_t avant = 0;
    for (auto c : coupures) {
        SCOPED_TRACE(c);
        serveur_->vider_journal();
        Modele m = entree("/modele.bin?coupure=" + std::to_string(c));
        auto r = telecharger(m);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.erreur().starts_with("Transfert interrompu : ")) << r.erreur();
        ASSERT_EQ(fs::file_size(partiel(m)), c);
        ASSERT_EQ(serveur_->journal().size(), 1u);
        EXPECT_EQ(serveur_->journal()[0].range,
                  avant == 0 ? std::nullopt : std::optional<std::string>("bytes=" + std::to_string(avant) + "-"));
        avant = c;
    }
    Modele m = entree("/modele.bin");
    auto r = telecharger_modele(app_, "small", contexte_serveur(m))();
    ASSERT_TRUE(r) << r.erreur();
    EXPECT_TRUE(r->verifie);
    EXPECT_TRUE(lire_fichier(chemin(m)) == *contenu_);
}

TEST_F(Telechargement, Verification) {
    Modele m = entree("/modele.bin");
    std::vector<char> abime = *contenu_;
    abime[42] ^= 1;
    const std::string obtenu = sha256_hex(abime);
    struct Cas {
        const char* nom;
        std::optional<std::vector<char>> fichier;
        std::optional<std::string> message;
        bool marque_apres;
    };
    const Cas cas[] = {
        {"absent", std::nullopt, "Le fichier n'a pas la taille attendue : il est incomplet.", true},
        {"trop court", debut(TAILLE - 1), "Le fichier n'a pas la taille attendue : il est incomplet.", true},
        {"conforme", *contenu_, std::nullopt, true},
        {"abîmé", abime,
         "Le fichier est abîmé : son empreinte ne correspond pas à celle attendue. Attendu " + empreinte_.substr(0, 12) +
             "\u2026, obtenu " + obtenu.substr(0, 12) + "\u2026.",
         false},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        fs::remove(chemin(m));
        if (c.fichier) ecrire(chemin(m), *c.fichier);
        ecrire_texte(marque(m), "ancienne marque\n");
        auto r = verifier_modele(app_, "small", contexte_serveur(m));
        if (c.message) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.erreur(), *c.message);
        } else {
            ASSERT_TRUE(r) << r.erreur();
            EXPECT_TRUE(r->verifie);
            EXPECT_EQ(lire_texte(marque(m)), empreinte_);
        }
        EXPECT_EQ(fs::exists(marque(m)), c.marque_apres);
        if (c.fichier) {
            EXPECT_TRUE(lire_fichier(chemin(m)) == *c.fichier);
        }
    }
}

// A deletion while the download digests its file answers at once, without
// waiting for the digest; the digest then stops at its next piece and no file
// of the model is left or comes back.
TEST_F(Telechargement, SuppressionPendantLEmpreinte) {
    Modele m = entree("/modele.bin");
    Pause pause;
    ContexteProgramme ctx = contexte_serveur(m);
    ctx.essais.apres_premier_morceau = pause.crochet();
    auto telechargement = std::async(std::launch::async, telecharger_modele(app_, "small", ctx));
    ASSERT_TRUE(pause.attendre());
    ASSERT_TRUE(fs::exists(partiel(m)));
    auto suppression = std::async(std::launch::async, [&] { return supprimer_modele(app_, "small", contexte_serveur(m)); });
    const bool repondu = suppression.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    pause.reprendre();
    ASSERT_TRUE(repondu) << "la suppression attend la fin de l'empreinte";
    auto etats = suppression.get();
    ASSERT_TRUE(etats) << etats.erreur();
    EXPECT_EQ((*etats)[0].octets_locaux, 0u);
    auto r = telechargement.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erreur(), "Téléchargement interrompu.");
    for (const auto& f : {chemin(m), partiel(m), marque(m)}) EXPECT_FALSE(fs::exists(f)) << f;
}

// A file that changes while it is digested gets no marker, however the digest
// of what was read turns out: replaced by another of the same size, or written
// over in place where it had already been read, even by a writer that puts
// the modification time back.
TEST_F(Telechargement, FichierChangePendantLaVerification) {
    Modele m = entree("/modele.bin");
    const std::string abime = "Le fichier est abîmé : son empreinte ne correspond pas à celle attendue. Attendu " +
                              empreinte_.substr(0, 12) + "\u2026, obtenu " + empreinte_.substr(0, 12) + "\u2026.";
    struct Cas {
        const char* nom;
        std::function<void(const fs::path&)> changer;
    };
    const Cas cas[] = {
        {"remplacé par un fichier de même taille",
         [&](const fs::path& p) {
             ecrire(p.string() + ".autre", dechets(TAILLE));
             fs::rename(p.string() + ".autre", p);
         }},
        {"réécrit sur place",
         [&](const fs::path& p) {
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             f.write("####", 4);
         }},
        // Only the change time tells. It follows the system's coarse clock,
        // so the write is made again until that clock has moved past the
        // file's last change (a few milliseconds at most).
        {"réécrit sur place, heure de modification remise",
         [&](const fs::path& p) {
             const auto heure = fs::last_write_time(p);
             const auto changement = [&] {
                 struct stat etat {};
                 EXPECT_EQ(::stat(p.c_str(), &etat), 0);
                 return std::pair(etat.st_ctim.tv_sec, etat.st_ctim.tv_nsec);
             };
             const auto avant = changement();
             const auto limite = std::chrono::steady_clock::now() + cadre::ATTENTE_ESSAI;
             do {
                 {
                     std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
                     f.write("####", 4);
                 }
                 fs::last_write_time(p, heure);
             } while (changement() == avant && std::chrono::steady_clock::now() < limite);
             ASSERT_EQ(fs::last_write_time(p), heure);
         }},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        fs::remove(marque(m));
        ecrire(chemin(m), *contenu_);
        // An old time, so that a write in place shows even on a coarse clock.
        fs::last_write_time(chemin(m), fs::file_time_type::clock::now() - std::chrono::hours(1));
        Pause pause;
        ContexteProgramme ctx = contexte_serveur(m);
        ctx.essais.apres_premier_morceau = pause.crochet([&] { c.changer(chemin(m)); });
        auto verification = std::async(std::launch::async, [&] { return verifier_modele(app_, "small", ctx); });
        ASSERT_TRUE(pause.attendre());
        pause.reprendre();
        auto r = verification.get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.erreur(), abime);
        EXPECT_FALSE(fs::exists(marque(m)));
    }
}

TEST_F(Telechargement, ChoixDuModele) {
    // Three entries; `medium` is complete (its size is all that counts),
    // `large-v3` is absent and is fetched by the choice.
    std::string_view url_modele = adresse("/modele.bin");
    const Modele catalogue[] = {
        {"small", "Small", "ggml-small.bin", url_modele, empreinte_, "", TAILLE},
        {"medium", "Medium", "ggml-medium.bin", url_modele, empreinte_, "", TAILLE},
        {"large-v3", "Large v3", "ggml-large-v3.bin", url_modele, empreinte_, "", TAILLE},
    };
    const ContexteProgramme ctx = contexte_serveur(catalogue, CATALOGUE_MOTEURS);
    ecrire(chemin(catalogue[1]), dechets(TAILLE));

    auto r = choisir_modele(app_, "medium", ctx)();
    ASSERT_TRUE(r) << r.erreur();
    EXPECT_TRUE(serveur_->journal().empty());
    EXPECT_EQ(charger_reglages(contexte_programme(env_)).model, "medium");
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((std::vector<bool>{(*r)[0].actif, (*r)[1].actif, (*r)[2].actif}), (std::vector<bool>{false, true, false}));
    EXPECT_TRUE((*r)[1].complet);
    EXPECT_FALSE((*r)[1].verifie);

    // Stopped during its download: the choice is not saved.
    Modele lent = catalogue[2];
    lent.url = adresse("/modele.bin?debit=1000000");
    const Modele catalogue_lent[] = {catalogue[0], catalogue[1], lent};
    auto fin = std::async(std::launch::async,
                          choisir_modele(app_, "large-v3", contexte_serveur(catalogue_lent, CATALOGUE_MOTEURS)));
    ASSERT_TRUE(attendre_octets(partiel(lent)));
    interrompre_modele(app_, "large-v3", ctx);
    auto arrete = fin.get();
    ASSERT_FALSE(arrete);
    EXPECT_EQ(arrete.erreur(), "Téléchargement interrompu.");
    EXPECT_EQ(charger_reglages(contexte_programme(env_)).model, "medium");

    r = choisir_modele(app_, "large-v3", ctx)();
    ASSERT_TRUE(r) << r.erreur();
    EXPECT_EQ(charger_reglages(contexte_programme(env_)).model, "large-v3");
    EXPECT_TRUE((*r)[2].actif && (*r)[2].complet && (*r)[2].verifie);
    EXPECT_TRUE(lire_fichier(chemin(catalogue[2])) == *contenu_);
}

}  // namespace
