// services-essai: aucun
// ctest-etiquettes: fils
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "application/http.hpp"
#include "support/processus_test.hpp"
#include "support/serveur_https.hpp"

namespace {

using ivorel::Resultat;
using ivorel::http::Reponse;
using ivorel::http::Requete;
using namespace ivorel::test;

class Http : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dossier_ = new DossierTemporaire();
        fichier_ = new std::vector<char>(ecrire_fichier_aleatoire(dossier_->chemin() / "f.bin", 3'000'000, 7));
        std::ofstream(dossier_->chemin() / "vide.bin");
        serveur_ = new ServeurHttps(dossier_->chemin());
    }
    static void TearDownTestSuite() {
        delete serveur_;
        delete fichier_;
        delete dossier_;
    }
    void SetUp() override { ASSERT_TRUE(serveur_->pret()) << serveur_->erreur(); }

    // Reads the whole body with pieces of `morceau` bytes.
    static Resultat<std::vector<char>> tout_lire(Reponse& r, std::size_t morceau = 262144) {
        std::vector<char> corps, tampon(morceau);
        for (;;) {
            auto n = r.lire(tampon.data(), tampon.size());
            if (!n) return ivorel::echec(n.erreur());
            if (*n == 0) return corps;
            EXPECT_LE(*n, morceau);
            corps.insert(corps.end(), tampon.data(), tampon.data() + *n);
        }
    }
    static std::vector<char> suffixe(std::size_t debut) {
        return std::vector<char>(fichier_->begin() + static_cast<std::ptrdiff_t>(debut), fichier_->end());
    }

    static DossierTemporaire* dossier_;
    static std::vector<char>* fichier_;
    static ServeurHttps* serveur_;
};
DossierTemporaire* Http::dossier_ = nullptr;
std::vector<char>* Http::fichier_ = nullptr;
ServeurHttps* Http::serveur_ = nullptr;

TEST_F(Http, ReponsesLuesEnEntier) {
    struct Cas {
        const char* nom;
        std::string chemin;
        std::vector<std::pair<std::string, std::string>> entetes;
        long statut;
        std::size_t debut;  // the body is the file from this byte
        std::size_t morceau;
    };
    const std::string vers_fichier = "/x?redirection=" + encoder_url("/f.bin");
    const std::string vers_redirection = "/y?redirection=" + encoder_url(vers_fichier);
    const Cas cas[] = {
        {"fichier entier", "/f.bin", {}, 200, 0, 262144},
        {"par petits morceaux", "/f.bin", {}, 200, 0, 1000},
        {"plage demandée", "/f.bin", {{"Range", "bytes=1000-"}}, 206, 1000, 262144},
        {"plage ignorée", "/f.bin?ignorer_range=1", {{"Range", "bytes=1000-"}}, 200, 0, 262144},
        {"redirection suivie", vers_fichier, {}, 200, 0, 262144},
        {"deux redirections et une plage", vers_redirection, {{"Range", "bytes=2999999-"}}, 206, 2999999, 7},
        {"lent au début", "/f.bin?pause_tete=300&pause=10:300", {}, 200, 0, 262144},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        auto r = ivorel::http::get(Requete{serveur_->url(c.chemin), c.entetes}, serveur_->options_http());
        ASSERT_TRUE(r) << r.erreur();
        EXPECT_EQ(r->statut(), c.statut);
        auto corps = tout_lire(*r, c.morceau);
        ASSERT_TRUE(corps) << corps.erreur();
        EXPECT_TRUE(*corps == suffixe(c.debut)) << corps->size();
    }
    // The Range header went along every redirect.
    auto journal = serveur_->journal();
    ASSERT_GE(journal.size(), 3u);
    for (std::size_t i = journal.size() - 4; i < journal.size() - 1; ++i) EXPECT_EQ(journal[i].range, "bytes=2999999-");
}

// Every 3xx that names an address is a redirect that libcurl follows,
// whatever its number (a 304 included): the response is the followed one,
// also when its head comes a while after the redirect's.
TEST_F(Http, EntetesDeLaReponseFinale) {
    for (int statut : {300, 301, 302, 303, 304, 305, 306, 307, 308}) {
        SCOPED_TRACE(statut);
        const std::string chemin =
            "/x?statut=" + std::to_string(statut) + "&redirection=" + encoder_url("/f.bin?pause_tete=100");
        auto r = ivorel::http::get(Requete{serveur_->url(chemin), {{"Range", "bytes=10-"}}}, serveur_->options_http());
        ASSERT_TRUE(r) << r.erreur();
        EXPECT_EQ(r->statut(), 206);
        EXPECT_EQ(r->entete("content-range"), "bytes 10-2999999/3000000");
        EXPECT_EQ(r->entete("CONTENT-LENGTH"), "2999990");
        EXPECT_EQ(r->entete("Location"), std::nullopt);  // the redirect's own headers are not the response's
        auto corps = tout_lire(*r);
        ASSERT_TRUE(corps) << corps.erreur();
        EXPECT_TRUE(*corps == suffixe(10)) << corps->size();
    }
}

// A 3xx that libcurl does not follow (it names no address) is the final
// response, with or without a body, also after a redirect that was followed.
TEST_F(Http, UneReponseNonSuivieEstLaReponseFinale) {
    struct Cas {
        std::string chemin;
        long statut;
        std::string corps;
    };
    const Cas cas[] = {
        {"/f.bin?statut=300", 300, "statut 300\n"},
        {"/f.bin?statut=304", 304, ""},
        {"/x?statut=305&redirection=" + encoder_url("/f.bin?statut=300"), 300, "statut 300\n"},
        {"/x?statut=306&redirection=" + encoder_url("/f.bin?statut=304"), 304, ""},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.chemin);
        auto r = ivorel::http::get(Requete{serveur_->url(c.chemin), {}}, serveur_->options_http());
        ASSERT_TRUE(r) << r.erreur();
        EXPECT_EQ(r->statut(), c.statut);
        EXPECT_EQ(r->entete("Location"), std::nullopt);
        EXPECT_EQ(r->entete("Content-Length"),
                  c.corps.empty() ? std::nullopt : std::optional<std::string>(std::to_string(c.corps.size())));
        auto corps = tout_lire(*r);
        ASSERT_TRUE(corps) << corps.erreur();
        EXPECT_EQ(std::string(corps->begin(), corps->end()), c.corps);
    }
}

TEST_F(Http, CorpsVide) {
    auto r = ivorel::http::get(Requete{serveur_->url("/vide.bin"), {}}, serveur_->options_http());
    ASSERT_TRUE(r) << r.erreur();
    EXPECT_EQ(r->statut(), 200);
    char c;
    auto n = r->lire(&c, 1);
    ASSERT_TRUE(n) << n.erreur();
    EXPECT_EQ(*n, 0u);
}

TEST_F(Http, StatutsDErreurRefuses) {
    struct Cas {
        std::string chemin;
        std::vector<std::pair<std::string, std::string>> entetes;
        long statut;
    };
    const Cas cas[] = {
        {"/absent.bin", {}, 404},
        {"/f.bin?statut=500", {}, 500},
        {"/f.bin", {{"Range", "bytes=3000000-"}}, 416},
        {"/x?redirection=" + encoder_url("/absent.bin"), {}, 404},
        {"/x?statut=300&redirection=" + encoder_url("/absent.bin"), {}, 404},
        {"/x?statut=305&redirection=" + encoder_url("/absent.bin"), {{"Range", "bytes=10-"}}, 404},
        {"/x?statut=306&redirection=" + encoder_url("/absent.bin"), {}, 404},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.chemin);
        long statut = -1;
        auto r = ivorel::http::get(Requete{serveur_->url(c.chemin), c.entetes}, serveur_->options_http(), &statut);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.erreur(), "The requested URL returned error: " + std::to_string(c.statut));
        EXPECT_EQ(statut, c.statut);
    }
}

TEST_F(Http, CoupureEnCoursDeCorps) {
    auto r = ivorel::http::get(Requete{serveur_->url("/f.bin?coupure=500000"), {}}, serveur_->options_http());
    ASSERT_TRUE(r) << r.erreur();
    std::vector<char> tampon(65536);
    std::size_t recus = 0;
    Resultat<std::size_t> n = std::size_t{0};
    while ((n = r->lire(tampon.data(), tampon.size())) && *n > 0) recus += *n;
    ASSERT_FALSE(n) << "la fin du corps a été prise pour un succès";
    EXPECT_FALSE(n.erreur().empty());
    EXPECT_EQ(recus, 500000u);
}

TEST_F(Http, CertificatVerifieToujours) {
    // Without the tests' authority the server's certificate is not trusted.
    long statut = -1;
    auto r = ivorel::http::get(Requete{serveur_->url("/f.bin"), {}}, {}, &statut);
    ASSERT_FALSE(r);
    EXPECT_NE(r.erreur().find("certificate"), std::string::npos) << r.erreur();
    EXPECT_EQ(statut, 0);
}

TEST_F(Http, EchecsDeTransport) {
    // A port where nothing listens: bind one, then close it.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t l = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &l);
    close(s);
    const std::string adresses[] = {
        "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/f.bin",
        "file:///etc/passwd",
        "pas une adresse",
    };
    for (const auto& adresse : adresses) {
        SCOPED_TRACE(adresse);
        long statut = -1;
        auto r = ivorel::http::get(Requete{adresse, {}}, serveur_->options_http(), &statut);
        ASSERT_FALSE(r);
        EXPECT_FALSE(r.erreur().empty());
        EXPECT_EQ(statut, 0);
    }
}

// A redirect is followed only to HTTPS: one to plain HTTP fails with a text
// that names it, and nothing is asked of that address (the plain server
// there serves the same file, and sees no request).
TEST_F(Http, UneRedirectionHorsDeHttpsEstRefusee) {
    ServeurHttps clair(dossier_->chemin(), ServeurHttps::Protocole::http);
    ASSERT_TRUE(clair.pret()) << clair.erreur();
    const std::string cible = clair.url("/f.bin");
    long statut = -1;
    auto r = ivorel::http::get(Requete{serveur_->url("/x?redirection=" + encoder_url(cible)), {}},
                               serveur_->options_http(), &statut);
    ASSERT_FALSE(r);
    const std::string refus = "redirection vers " + cible + " refusée, seules les adresses HTTPS sont suivies : ";
    EXPECT_TRUE(r.erreur().starts_with(refus) && r.erreur().size() > refus.size()) << r.erreur();
    EXPECT_EQ(statut, 0);
    EXPECT_TRUE(clair.journal().empty());
}

// A failure at an HTTPS address that a redirect led to is no refusal of the
// redirect: it keeps libcurl's own reason.
TEST_F(Http, UnEchecApresUneRedirectionGardeSaRaison) {
    long statut = -1;
    auto r = ivorel::http::get(Requete{serveur_->url("/x?redirection=" + encoder_url("/f.bin?http09=1")), {}},
                               serveur_->options_http(), &statut);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erreur(), "Received HTTP/0.9 when not allowed");
    EXPECT_EQ(statut, 0);
}

}  // namespace

// A server that stops sending, before its head or in the middle of the body:
// the transfer fails once it has been silent for the bound, not before, and
// the bytes that came before the silence are read first.
TEST_F(Http, UnServeurMuetFaitEchouerLeTransfert) {
    auto options = serveur_->options_http();
    options.silence_max = std::chrono::milliseconds(1000);
    using Horloge = std::chrono::steady_clock;

    // The server's pauses are far longer than the bound: a transfer that
    // waited for the server instead would end after them, or not fail.
    const auto pause = std::chrono::milliseconds(60000);
    auto debut = Horloge::now();
    auto tete = ivorel::http::get(Requete{serveur_->url("/f.bin?pause_tete=60000"), {}}, options);
    ASSERT_FALSE(tete);
    EXPECT_EQ(tete.erreur(), "no data received for 1 s");
    EXPECT_GE(Horloge::now() - debut, std::chrono::milliseconds(1000));
    EXPECT_LT(Horloge::now() - debut, pause);

    auto r = ivorel::http::get(Requete{serveur_->url("/f.bin?pause=400000:60000"), {}}, options);
    ASSERT_TRUE(r) << r.erreur();
    std::vector<char> tampon(65536);
    std::size_t recus = 0;
    Resultat<std::size_t> n = std::size_t{0};
    while ((n = r->lire(tampon.data(), tampon.size())) && *n > 0) {
        recus += *n;
        debut = Horloge::now();
    }
    ASSERT_FALSE(n);
    EXPECT_EQ(n.erreur(), "no data received for 1 s");
    EXPECT_EQ(recus, 400000u);
    EXPECT_LT(Horloge::now() - debut, pause);

    // A slow server that keeps sending is not silent: its whole transfer
    // (4 s) lasts twice the bound, its gaps (50 ms) are forty times shorter.
    options.silence_max = std::chrono::milliseconds(2000);
    auto lent = ivorel::http::get(Requete{serveur_->url("/f.bin?debit=750000"), {}}, options);
    ASSERT_TRUE(lent) << lent.erreur();
    auto corps = tout_lire(*lent);
    ASSERT_TRUE(corps) << corps.erreur();
    EXPECT_EQ(corps->size(), fichier_->size());
}

// A stop flag set while the server is silent, before the head or within the
// body, ends the wait in a small part of that silence (the flag is checked
// every tenth of a second; a wait that ran to the server's return fails);
// one set before the request sends nothing.
TEST_F(Http, UnArretTermineLAttente) {
    using Horloge = std::chrono::steady_clock;
    const auto options = serveur_->options_http();
    struct Cas {
        const char* chemin;
        std::size_t avant_silence;  // the bytes of the body sent before the silence
    };
    const Cas cas[] = {{"/f.bin?pause_tete=20000", 0}, {"/f.bin?pause=100000:20000", 100000}};
    std::atomic<bool> arret{false};
    for (const auto& c : cas) {
        SCOPED_TRACE(c.chemin);
        serveur_->vider_journal();
        arret = false;
        std::atomic<std::size_t> recus{0};
        Horloge::time_point arrete;
        // The stop, once the server holds its answer: it has the request,
        // and the reader has every byte sent before the silence.
        std::thread arreteur([&] {
            EXPECT_TRUE(attendre_que([&] { return !serveur_->journal().empty() && recus >= c.avant_silence; }));
            arrete = Horloge::now();
            arret = true;
        });
        auto r = ivorel::http::get(Requete{serveur_->url(c.chemin), {}, &arret}, options);
        Resultat<std::size_t> n = std::size_t{0};
        if (r) {
            std::vector<char> tampon(65536);
            while ((n = r->lire(tampon.data(), tampon.size())) && *n > 0) recus += *n;
        }
        const auto fin = Horloge::now();
        arreteur.join();
        ASSERT_FALSE(r && n) << "le transfert est allé à son terme";
        EXPECT_EQ(r ? n.erreur() : r.erreur(), "transfer stopped");
        EXPECT_EQ(recus, c.avant_silence);
        EXPECT_LT(fin - arrete, options.silence_max / 10);
    }
    serveur_->vider_journal();
    arret = true;
    auto r = ivorel::http::get(Requete{serveur_->url("/f.bin"), {}, &arret}, serveur_->options_http());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erreur(), "transfer stopped");
    EXPECT_TRUE(serveur_->journal().empty());
}

// A stop set while a read waits for a silent server is taken by the stop,
// not by a network bound: with the silence bound at its real 30 s and a
// server silent for ten minutes, the read ends with "transfer stopped" in a
// small part of that bound after the flag is set (the check comes every
// tenth of a second; a tenth of the bound leaves room for a loaded machine,
// and a wait that ran to the bound, or to the server's return, fails).
TEST_F(Http, UnArretNAttendPasLaBorneDeSilence) {
    using Horloge = std::chrono::steady_clock;
    const auto options = serveur_->options_http();
    ASSERT_EQ(options.silence_max, std::chrono::milliseconds(30'000));
    std::atomic<bool> arret{false};
    auto r = ivorel::http::get(Requete{serveur_->url("/f.bin?pause=100000:600000"), {}, &arret}, options);
    ASSERT_TRUE(r) << r.erreur();
    std::vector<char> tampon(65536);
    std::size_t recus = 0;
    while (recus < 100000) {
        auto n = r->lire(tampon.data(), tampon.size());
        ASSERT_TRUE(n && *n > 0) << (n ? "fin du corps" : n.erreur());
        recus += *n;
    }
    ASSERT_EQ(recus, 100000u);  // everything before the silence

    std::atomic<bool> en_lecture{false};
    std::optional<Horloge::time_point> fin;
    Resultat<std::size_t> n = std::size_t{0};
    std::thread lecteur([&] {
        en_lecture = true;
        n = r->lire(tampon.data(), tampon.size());
        fin = Horloge::now();
    });
    while (!en_lecture) std::this_thread::yield();
    const auto arrete = Horloge::now();
    arret = true;
    lecteur.join();
    ASSERT_FALSE(n);
    EXPECT_EQ(n.erreur(), "transfer stopped");
    EXPECT_LT(*fin - arrete, options.silence_max / 10);
}
