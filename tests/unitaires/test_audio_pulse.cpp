// services-essai: son
// The capture and the beeps on a real sound server: the test environment's
// PulseAudio daemon with its pipe sources (written through their FIFOs) and
// its null sink, whose monitor is recorded with parec.
// ctest-etiquettes: fils
// verrou-ctest: son
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "application/audio_dictee.hpp"
#include "plateforme/linux/bureau/bureau.hpp"
#include "support/dossier_temporaire.hpp"
#include "support/moniteur.hpp"
#include "support/processus_test.hpp"

namespace ivorel {
namespace {

using namespace std::chrono_literals;
using ivorel::plateforme::hote_audio_systeme;

// Skips outside the test environment; inside it, a missing server fails.
#define EXIGER_SERVEUR_DE_SON()                                                               \
    do {                                                                                      \
        if (!test::environnement_bureau("PULSE_SERVER")) {                                    \
            if (HasFailure()) return;                                                         \
            GTEST_SKIP() << "pas de serveur de son de test (scripts/environnement-test.sh)"; \
        }                                                                                     \
        ASSERT_NE(std::getenv("IVOREL_MICRO_FIFO"), nullptr);                                 \
        ASSERT_NE(std::getenv("IVOREL_MICRO_STEREO_FIFO"), nullptr);                          \
    } while (0)

// Waits until the capture holds at least `n` samples.
bool attendre_echantillons(const Capture& capture, std::uint64_t n) {
    return test::attendre_que([&] { return capture.echantillons->longueur() >= n; });
}

// The samples of a 16-bit PCM WAV file.
std::vector<std::int16_t> lire_wav(const std::string& chemin) {
    const std::string octets = test::lire_texte(chemin);
    std::size_t pos = 12;
    while (pos + 8 <= octets.size()) {
        std::uint32_t taille;
        std::memcpy(&taille, octets.data() + pos + 4, 4);
        if (std::memcmp(octets.data() + pos, "data", 4) == 0) {
            std::vector<std::int16_t> pcm(taille / 2);
            std::memcpy(pcm.data(), octets.data() + pos + 8, pcm.size() * 2);
            return pcm;
        }
        pos += 8 + taille + (taille & 1);
    }
    return {};
}

TEST(SonReel, MicrophonesParLeursNoms) {
    EXIGER_SERVEUR_DE_SON();
    const auto noms = noms_microphones(hote_audio_systeme());
    ASSERT_FALSE(noms.empty());
    EXPECT_EQ(noms[0], "MicroTube");  // the default source, first and once
    EXPECT_EQ(std::count(noms.begin(), noms.end(), "MicroTube"), 1);
    EXPECT_EQ(std::count(noms.begin(), noms.end(), "Micro stéréo 48k"), 1);
    // The monitor of the speaker records what is played: not a microphone.
    EXPECT_EQ(std::count(noms.begin(), noms.end(), "Monitor of HautParleurTest"), 0);
}

TEST(SonReel, WavConnuCaptureAuBitPres) {
    EXIGER_SERVEUR_DE_SON();
    const auto pcm = lire_wav(IVOREL_FIXTURES "/balayage-16k-mono.wav");
    ASSERT_EQ(pcm.size(), 9600u);

    auto capture = demarrer_capture("", 10, hote_audio_systeme());
    ASSERT_TRUE(capture.ok()) << capture.erreur();
    EXPECT_EQ(capture->frequence, 16000u);
    EXPECT_EQ(capture->canaux, 1u);
    test::ecrire_micro(pcm);
    ASSERT_TRUE(attendre_echantillons(*capture, pcm.size()));

    const Reduction r = terminer_capture(std::move(*capture));
    EXPECT_EQ(r.duree_ms, 600u);
    ASSERT_EQ(r.echantillons.size(), pcm.size());
    for (std::size_t i = 0; i < pcm.size(); ++i)
        ASSERT_EQ(r.echantillons[i], static_cast<float>(pcm[i]) / 32768.0f) << i;
}

TEST(SonReel, PeripheriqueChoisiParSonNomStereo48k) {
    EXIGER_SERVEUR_DE_SON();
    auto capture = demarrer_capture("Micro stéréo 48k", 10, hote_audio_systeme());
    ASSERT_TRUE(capture.ok()) << capture.erreur();
    // That source offers only 48 kHz stereo: the capture mixes and resamples.
    EXPECT_EQ(capture->frequence, 48000u);
    EXPECT_EQ(capture->canaux, 2u);

    // Left 3·v and right −v mix down to v; the three frames of each 16 kHz
    // window share their v, so output j is v_j / 32768 exactly.
    std::vector<std::int16_t> v(16000), pcm;
    std::uint32_t graine = 12345;
    for (auto& x : v) {  // −10000…10000, so that 3·v fits in 16 bits
        graine = graine * 1103515245u + 12345u;
        x = static_cast<std::int16_t>(static_cast<int>((graine >> 8) % 20001) - 10000);
    }
    for (std::size_t k = 0; k < 48000; ++k) {
        pcm.push_back(static_cast<std::int16_t>(3 * v[k / 3]));
        pcm.push_back(static_cast<std::int16_t>(-v[k / 3]));
    }
    test::ecrire_micro(pcm, "IVOREL_MICRO_STEREO_FIFO");
    ASSERT_TRUE(attendre_echantillons(*capture, pcm.size()));

    const Reduction r = terminer_capture(std::move(*capture));
    EXPECT_EQ(r.duree_ms, 1000u);
    ASSERT_EQ(r.echantillons.size(), 16000u);
    for (std::size_t j = 0; j < 16000; ++j)
        ASSERT_EQ(r.echantillons[j], static_cast<float>(v[j]) / 32768.0f) << j;
}

// A stream of the default microphone, 16 kHz mono, read by a program slower
// than the sound server (a busy machine, a build with the sanitizers): its
// callback takes 20 ms a block. `recus` counts the samples delivered.
std::unique_ptr<plateforme::FluxAudio> flux_lent(std::atomic<std::size_t>& recus) {
    auto micro = hote_audio_systeme().entree_par_defaut();
    if (!micro) return nullptr;
    auto flux = micro->construire_flux_entree(
        1, 16000, plateforme::FormatEchantillon::I16,
        [&recus](const plateforme::BlocEntree& bloc) {
            recus += std::get<std::span<const std::int16_t>>(bloc).size();
            std::this_thread::sleep_for(20ms);
        },
        [](const std::string&) {});
    if (!flux || !(*flux)->jouer()) return nullptr;
    return std::move(*flux);
}

// When the sound server has read the microphone, its samples are still on
// their way to the program: a stop at that moment takes every one of them in.
TEST(SonReel, LArretRecueilleToutCeQueLeMicrophoneAvaitCapte) {
    EXIGER_SERVEUR_DE_SON();
    std::atomic<std::size_t> recus{0};
    auto flux = flux_lent(recus);
    ASSERT_TRUE(flux);
    test::ecrire_micro(std::vector<std::int16_t>(16000, 1000));
    flux->recueillir_capte(test::ATTENTE_ESSAI);
    EXPECT_EQ(recus.load(), 16000u);
}

// A sound server that no longer answers holds a stop for its limit only (the
// sound library's own limit for an answer is 30 s).
TEST(SonReel, UnServeurMuetNeRetientLArretQueJusquALaLimite) {
    EXIGER_SERVEUR_DE_SON();
    const char* pid = std::getenv("IVOREL_PULSE_PID");
    ASSERT_NE(pid, nullptr);
    std::atomic<std::size_t> recus{0};
    auto flux = flux_lent(recus);
    ASSERT_TRUE(flux);
    struct Suspension {
        pid_t serveur;
        explicit Suspension(pid_t p) : serveur(p) { ::kill(serveur, SIGSTOP); }
        ~Suspension() { ::kill(serveur, SIGCONT); }
    };
    std::atomic<bool> rendu{false};
    {
        Suspension suspension(static_cast<pid_t>(std::atoi(pid)));
        std::thread arret([&] {
            flux->recueillir_capte(200ms);
            rendu = true;
        });
        const bool a_temps = test::attendre_que([&] { return rendu.load(); }, 15s);
        if (!a_temps) ::kill(static_cast<pid_t>(std::atoi(pid)), SIGCONT);
        arret.join();
        EXPECT_TRUE(a_temps) << "l'arrêt attend un serveur qui ne répond plus";
    }
    flux.reset();
}

TEST(SonReel, NomsQuiNeDesignentAucunMicrophone) {
    EXIGER_SERVEUR_DE_SON();
    for (std::string nom : {"Inexistant", "microtube", "MicroTube ", "Monitor of HautParleurTest"}) {
        SCOPED_TRACE(nom);
        auto capture = demarrer_capture(nom, 10, hote_audio_systeme());
        ASSERT_FALSE(capture.ok());
        EXPECT_EQ(capture.erreur(), "Le microphone « " + nom + " » n'est pas disponible.");
    }
}

TEST(SonReel, BipEnregistreSurLeMoniteur) {
    EXIGER_SERVEUR_DE_SON();
    test::EnregistreurMoniteur enregistreur;
    ASSERT_TRUE(enregistreur.attendre_debut()) << "le moniteur n'enregistre pas";

    const auto debut = std::chrono::steady_clock::now();
    auto r = jouer_bip(880, 80, hote_audio_systeme());
    const auto duree = std::chrono::steady_clock::now() - debut;
    ASSERT_TRUE(r.ok()) << r.erreur();
    EXPECT_GE(duree, 80ms);
    const std::size_t apres = enregistreur.trames() + 24000;  // half a second more
    ASSERT_TRUE(test::attendre_que([&] { return enregistreur.trames() >= apres; })) << "le moniteur s'est arrêté";
    const std::vector<float> stereo = enregistreur.arreter();

    // Both channels carry the same signal.
    std::vector<float> x(stereo.size() / 2);
    for (std::size_t k = 0; k < x.size(); ++k) {
        ASSERT_EQ(stereo[2 * k], stereo[2 * k + 1]) << k;
        x[k] = stereo[2 * k];
    }
    // The beep: from its first sample (a zero) to its last non-zero one.
    std::size_t premier = x.size(), dernier = 0;
    for (std::size_t k = 0; k < x.size(); ++k)
        if (x[k] != 0.0f) {
            premier = std::min(premier, k);
            dernier = k;
        }
    ASSERT_LT(premier, x.size()) << "aucun bip enregistré";
    const std::size_t debut_bip = premier - 1;
    const std::size_t longueur = dernier - debut_bip + 1;
    EXPECT_EQ(longueur, 3840u);

    const std::vector<float> bip(x.begin() + static_cast<std::ptrdiff_t>(debut_bip),
                                 x.begin() + static_cast<std::ptrdiff_t>(debut_bip + 3840));
    auto crete = [&](std::size_t de, std::size_t a) {
        float m = 0;
        for (std::size_t k = de; k < a; ++k) m = std::max(m, std::abs(bip[k]));
        return m;
    };
    // Fades of 240 samples (5 ms) at both ends, amplitude 0.2 between them.
    EXPECT_LT(crete(0, 60), 0.2f * 60 / 240 + 1e-3f);
    EXPECT_GT(crete(180, 240), 0.2f * 170 / 240);
    EXPECT_NEAR(crete(240, 3600), 0.2f, 1e-3f);
    EXPECT_GT(crete(3600, 3660), 0.2f * 170 / 240);
    EXPECT_LT(crete(3780, 3840), 0.2f * 60 / 240 + 1e-3f);
    // 880 Hz: sign changes over the flat part.
    int changements = 0;
    for (std::size_t k = 241; k < 3600; ++k)
        if ((bip[k - 1] < 0) != (bip[k] < 0)) ++changements;
    const double frequence = changements / 2.0 / ((3600 - 241) / 48000.0);
    EXPECT_NEAR(frequence, 880.0, 880.0 * 0.01);
    // The server mixes the one stream at full volume in floats: the table
    // comes back unchanged.
    EXPECT_EQ(bip, table_bip(880, 80, 48000));
}

// A beep holds its caller for its opening and its length only: the sound
// server plays out what it holds of the stream, and closes it, after the
// call has returned. The speaker is suspended meanwhile, so that the server
// cannot play anything out: the call still returns, with its stream still
// held by the server; once the speaker resumes, the stream plays out and
// closes. A beep that waited for the play-out would not return until the
// speaker resumed, and fails however loaded the machine.
TEST(SonReel, LeBipRendLaMainSansAttendreQueLeServeurLAitJoue) {
    EXIGER_SERVEUR_DE_SON();
    const char* variable = std::getenv("PULSE_SINK");
    const std::string haut_parleur = variable != nullptr && *variable != '\0' ? variable : "@DEFAULT_SINK@";
    const std::string proprietaire = "application.process.id = \"" + std::to_string(::getpid()) + "\"";
    auto flux_present = [&] {
        return test::sortie_commande("pactl list sink-inputs").find(proprietaire) != std::string::npos;
    };
    // A beep of an earlier test in this process may still be playing out.
    ASSERT_TRUE(test::attendre_que([&] { return !flux_present(); })) << "un flux de ce processus reste ouvert";

    struct Suspension {
        std::string haut_parleur;
        bool active = false;
        void reprendre() {
            if (active) test::commande("pactl suspend-sink " + haut_parleur + " 0");
            active = false;
        }
        ~Suspension() { reprendre(); }
    } suspension{haut_parleur};
    ASSERT_EQ(test::commande("pactl suspend-sink " + haut_parleur + " 1"), 0);
    suspension.active = true;

    std::atomic<bool> rendu{false};
    Resultat<void> r = reussi();
    std::thread bip([&] {
        r = jouer_bip(880, 80, hote_audio_systeme());
        rendu = true;
    });
    const bool rendu_pendant_la_suspension = test::attendre_que([&] { return rendu.load(); });
    const bool flux_garde = rendu_pendant_la_suspension && flux_present();
    suspension.reprendre();
    bip.join();
    EXPECT_TRUE(rendu_pendant_la_suspension) << "le bip a attendu que le serveur l'ait joué";
    ASSERT_TRUE(r.ok()) << r.erreur();
    EXPECT_TRUE(flux_garde) << "le flux du bip n'était plus au serveur à son retour";
    EXPECT_TRUE(test::attendre_que([&] { return !flux_present(); })) << "le flux du bip n'est jamais fermé";
}

// Without a sound server the computer has no microphone and no output. The
// server's address is the process's own variable: it is changed in a child.
TEST(ServeurAbsent, NiMicrophoneNiSortie) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("PULSE_SERVER", "unix:/nonexistent/ivorel-pulse.sock", 1);
            int fautes = 0;
            auto verifier = [&](bool ok, const std::string& quoi) {
                if (!ok) {
                    std::fprintf(stderr, "%s\n", quoi.c_str());
                    ++fautes;
                }
            };
            verifier(noms_microphones(hote_audio_systeme()).empty(), "liste non vide");
            auto defaut = demarrer_capture("", 5, hote_audio_systeme());
            verifier(!defaut && defaut.erreur() == "Aucun microphone n'est disponible.", "micro par défaut");
            auto nomme = demarrer_capture("MicroTube", 5, hote_audio_systeme());
            verifier(!nomme && nomme.erreur() == "Le microphone « MicroTube » n'est pas disponible.",
                     "micro nommé");
            auto bip = jouer_bip(880, 80, hote_audio_systeme());
            verifier(!bip && bip.erreur() == "Aucune sortie audio.", "bip");
            std::exit(fautes);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ivorel
