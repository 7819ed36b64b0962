// services-essai: aucun
// The capture, reduction, gates and beeps against the recording audio host.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "application/audio_dictee.hpp"
#include "doubles/audio_factice.hpp"

namespace ivorel {
namespace {

using plateforme::BlocEntree;
using plateforme::ConfigurationAudio;
using plateforme::DescriptionPeripherique;
using plateforme::FormatEchantillon;
using plateforme::HoteAudioFactice;
using plateforme::PlageConfiguration;

// The default range is mono, 8000 to 48000 Hz, F32. It contains 16000, so a device made from a
// name alone is captured as 16 kHz mono F32. Pass {} for the ranges to make the capture fall back
// on configuration_defaut, which the caller sets afterwards. A nullopt name makes a device without
// a name.
DescriptionPeripherique micro(std::optional<std::string> nom, std::vector<PlageConfiguration> plages = {
                                                                   {1, 8000, 48000, FormatEchantillon::F32}}) {
    DescriptionPeripherique d;
    d.nom = std::move(nom);
    d.plages = std::move(plages);
    return d;
}

template <class T>
BlocEntree bloc(const std::vector<T>& v) {
    // The block is a view on v and owns nothing, so v must live until the call that receives the
    // block returns. A temporary vector is fine inside a single envoyer statement.
    return BlocEntree(std::span<const T>(v));
}

// ------------------------------------------------------------- conversions

TEST(Conversion, EchantillonsEntiersVersFlottants) {
    // brut is 32 bits wide so that one struct holds both the signed 16-bit range and the unsigned
    // one up to 65535. Each loop narrows it to its own type.
    struct Cas {
        std::int32_t brut;
        float attendu;
    };
    // Signed samples are divided by 32768: -32768 gives -1.0 and 32767 gives 32767 / 32768 =
    // 0.999969482421875, so +1.0 is never reached. These quotients are exact in a float, which is
    // why plain equality works.
    for (Cas c : {Cas{-32768, -1.0f}, Cas{0, 0.0f}, Cas{32767, 0.999969482421875f}, Cas{16384, 0.5f},
                  Cas{-1, -1.0f / 32768}}) {
        SCOPED_TRACE(c.brut);
        TamponEchantillons tampon;
        const std::vector<std::int16_t> v{static_cast<std::int16_t>(c.brut)};
        recevoir_echantillons(tampon, 10, std::span<const std::int16_t>(v));
        EXPECT_EQ(tampon.copie(), std::vector<float>{c.attendu});
    }
    // Unsigned samples have their silence at 32768, taken away before the division: 49152 gives
    // (49152 - 32768) / 32768 = 0.5, and 0 gives -1.0.
    for (Cas c : {Cas{0, -1.0f}, Cas{32768, 0.0f}, Cas{65535, 0.999969482421875f}, Cas{49152, 0.5f}}) {
        SCOPED_TRACE(c.brut);
        TamponEchantillons tampon;
        const std::vector<std::uint16_t> v{static_cast<std::uint16_t>(c.brut)};
        recevoir_echantillons(tampon, 10, std::span<const std::uint16_t>(v));
        EXPECT_EQ(tampon.copie(), std::vector<float>{c.attendu});
    }
    TamponEchantillons tampon;
    // Float samples must come through untouched: -1.5 is not clamped to -1 and the smallest
    // denormal is not flushed to zero.
    const std::vector<float> f{0.25f, -1.5f, std::numeric_limits<float>::denorm_min()};
    recevoir_echantillons(tampon, 10, std::span<const float>(f));
    EXPECT_EQ(tampon.copie(), f);
}

// ------------------------------------------------------------------ capture

class Capture_ : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so streams recorded by one test are not seen
    // by another. Captures local to a test body are destroyed before this host.
    HoteAudioFactice hote;

    // Call it only once the capture has been released or has failed, since a live capture keeps
    // its stream open. It uses EXPECT, so a leak is reported and the remaining cases still run.
    void rien_d_ouvert() {
        EXPECT_EQ(hote.peripheriques_ouverts(), 0);
        EXPECT_EQ(hote.flux_ouverts(), 0);
    }
};

TEST_F(Capture_, ChoixDuPeripherique) {
    hote.entrees_decrites = {micro(std::nullopt), micro("Micro USB"), micro("Casque"), micro("Micro USB")};
    // The second "Micro USB" offers only 48 kHz stereo. If the search took it instead of the
    // first, the 16 kHz mono configuration expected below would not match, although the two names
    // are equal.
    hote.entrees_decrites[3].plages = {{2, 48000, 48000, FormatEchantillon::F32}};
    hote.entrees_decrites[3].configuration_defaut = {2, 48000, FormatEchantillon::F32};
    hote.indice_entree_defaut = 2;
    struct Cas {
        std::string reglage;
        std::string attendu;  // name of the device opened, or the message
        bool ouvert;
    };
    // An empty setting means the default device, here index 2. Any other text is compared exactly:
    // a different case or a trailing space finds nothing, and a lone space is a name, not an empty
    // setting. An unknown name is an error and does not fall back on the default device.
    const std::vector<Cas> cas = {
        {"", "Casque", true},
        {"Micro USB", "Micro USB", true},  // the first of two, past an unnamed device
        {"micro usb", "Le microphone « micro usb » n'est pas disponible.", false},
        {"Micro USB ", "Le microphone « Micro USB  » n'est pas disponible.", false},
        {" ", "Le microphone «   » n'est pas disponible.", false},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.reglage);
        // The host's list of built streams grows from case to case, so each case compares it with
        // the length it had before.
        const std::size_t avant = hote.flux_construits().size();
        auto capture = demarrer_capture(c.reglage, 60, hote);
        ASSERT_EQ(capture.ok(), c.ouvert);
        if (c.ouvert) {
            ASSERT_EQ(hote.flux_construits().size(), avant + 1);
            const auto flux = hote.flux_construits().back();
            EXPECT_EQ(flux.peripherique, c.attendu);
            EXPECT_EQ(flux.configuration, (ConfigurationAudio{1, 16000, FormatEchantillon::F32}));
            EXPECT_TRUE(flux.demarre);
            EXPECT_EQ(capture->frequence, 16000u);
            EXPECT_EQ(capture->canaux, 1u);
        } else {
            EXPECT_EQ(capture.erreur(), c.attendu);
        }
        // Assigning a failure over the result destroys the capture it held, and with it the
        // stream. Without this the check below would find the stream still open.
        capture = echec("");
        rien_d_ouvert();
    }
}

TEST_F(Capture_, SansMicrophone) {
    auto capture = demarrer_capture("", 60, hote);
    ASSERT_FALSE(capture.ok());
    EXPECT_EQ(capture.erreur(), "Aucun microphone n'est disponible.");

    hote.entrees_decrites = {micro("Micro")};
    // The device exists, but a failed enumeration is reported as a name that was not found: the
    // host's own error text does not appear in the message.
    hote.erreur_enumeration = "énumération refusée";
    capture = demarrer_capture("Micro", 60, hote);
    ASSERT_FALSE(capture.ok());
    EXPECT_EQ(capture.erreur(), "Le microphone « Micro » n'est pas disponible.");
    rien_d_ouvert();
}

TEST_F(Capture_, ChoixDeLaConfiguration) {
    // This fallback differs from 16 kHz mono in its rate and its channel count, so a result shows
    // at once whether a range was chosen or the default configuration was used.
    const ConfigurationAudio stereo48{2, 48000, FormatEchantillon::I16};
    struct Cas {
        const char* nom;
        std::vector<PlageConfiguration> plages;
        ConfigurationAudio attendue;
    };
    // The first mono range that contains 16000 wins, bounds included, and its format is taken as
    // it comes: I16 listed first beats a later F32. A stereo range is passed over even when it
    // contains 16000. When no range fits, as with 16001 to 48000 or 8000 to 15999, the device's
    // default configuration is used.
    const std::vector<Cas> cas = {
        {"mono en second", {{2, 8000, 48000, FormatEchantillon::I16}, {1, 8000, 48000, FormatEchantillon::U16}},
         {1, 16000, FormatEchantillon::U16}},
        {"premiere plage mono", {{1, 8000, 48000, FormatEchantillon::I16}, {1, 8000, 48000, FormatEchantillon::F32}},
         {1, 16000, FormatEchantillon::I16}},
        {"exactement 16000", {{1, 16000, 16000, FormatEchantillon::F32}}, {1, 16000, FormatEchantillon::F32}},
        {"16001 et plus", {{1, 16001, 48000, FormatEchantillon::F32}}, stereo48},
        {"jusqu'a 15999", {{1, 8000, 15999, FormatEchantillon::F32}}, stereo48},
        {"aucune plage", {}, stereo48},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        hote.entrees_decrites = {micro("M", c.plages)};
        hote.entrees_decrites[0].configuration_defaut = stereo48;
        hote.indice_entree_defaut = 0;
        auto capture = demarrer_capture("", 60, hote);
        ASSERT_TRUE(capture.ok()) << capture.erreur();
        EXPECT_EQ(hote.flux_construits().back().configuration, c.attendue);
        EXPECT_EQ(capture->frequence, c.attendue.frequence);
        EXPECT_EQ(capture->canaux, c.attendue.canaux);
    }
}

TEST_F(Capture_, EchecsNeLaissentRienOuvert) {
    struct Cas {
        const char* nom;
        DescriptionPeripherique peripherique;
        std::string attendu;
    };
    // Starts from a device that has no ranges and a usable 44100 Hz mono F32 default, then applies
    // one change. Each case therefore fails because of that change alone, and the message prefix
    // shows which step stopped.
    auto avec = [](auto modifier) {
        DescriptionPeripherique d = micro("M", {});
        d.configuration_defaut = {1, 44100, FormatEchantillon::F32};
        modifier(d);
        return d;
    };
    // The I24 case shows that the choice of configuration comes first and is final: the mono range
    // at 16000 is selected and then refused for its format, although the F32 default would have
    // worked.
    const std::vector<Cas> cas = {
        {"plages illisibles", avec([](auto& d) { d.erreur_plages = "E1"; }), "Microphone illisible : E1"},
        {"configuration par defaut illisible", avec([](auto& d) { d.erreur_configuration = "E2"; }),
         "Microphone sans configuration utilisable : E2"},
        {"I32 seulement", avec([](auto& d) { d.configuration_defaut.format = FormatEchantillon::I32; }),
         "Format audio non pris en charge : I32"},
        {"plage mono en I24",
         avec([](auto& d) { d.plages = {{1, 16000, 16000, FormatEchantillon::I24}}; }),
         "Format audio non pris en charge : I24"},
        {"construction", avec([](auto& d) { d.erreur_construction = "E3"; }), "Microphone inutilisable : E3"},
        {"demarrage", avec([](auto& d) { d.erreur_demarrage = "E4"; }), "Microphone impossible à démarrer : E4"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        hote.entrees_decrites = {c.peripherique};
        hote.indice_entree_defaut = 0;
        auto capture = demarrer_capture("", 60, hote);
        ASSERT_FALSE(capture.ok());
        EXPECT_EQ(capture.erreur(), c.attendu);
        // The failed result is still in scope here, so whatever was opened on the way must have
        // been released by demarrer_capture itself, including a stream that was built but could
        // not start.
        rien_d_ouvert();
    }
}

TEST_F(Capture_, PlafondCoupeLeBlocEtLeFluxContinue) {
    hote.entrees_decrites = {micro("M", {{1, 16000, 16000, FormatEchantillon::I16}})};
    hote.indice_entree_defaut = 0;
    auto capture = demarrer_capture("", 5, hote);  // 5 s at 16 kHz mono: 80000 samples
    ASSERT_TRUE(capture.ok()) << capture.erreur();
    const std::vector<std::int16_t> bloc_30000(30000, 16384);
    // The third block would bring the total to 90000, so only its first 20000 samples are kept.
    // The fourth adds nothing, yet the host still delivers it: reaching the limit does not stop
    // the stream.
    for (std::uint64_t attendu : {30000u, 60000u, 80000u, 80000u}) {
        ASSERT_TRUE(hote.envoyer(bloc(bloc_30000)));
        EXPECT_EQ(capture->echantillons->longueur(), attendu);
    }
    EXPECT_EQ(hote.flux_ouverts(), 1);
    EXPECT_EQ(capture->echantillons->copie().back(), 0.5f);
}

TEST_F(Capture_, PlafondCompteLesCanaux) {
    DescriptionPeripherique d = micro("M", {});
    d.configuration_defaut = {2, 48000, FormatEchantillon::F32};
    hote.entrees_decrites = {d};
    hote.indice_entree_defaut = 0;
    auto capture = demarrer_capture("", 5, hote);  // 5 s × 48000 Hz × 2 channels
    ASSERT_TRUE(capture.ok()) << capture.erreur();
    // The limit counts interleaved samples, not frames: 5 × 48000 × 2 = 480000. The block is
    // larger than that, so the limit does the cutting. Leaving the channels out of the product
    // would stop at 240000, half the time asked for.
    const std::vector<float> gros(500000, 0.1f);
    hote.envoyer(bloc(gros));
    EXPECT_EQ(capture->echantillons->longueur(), 480000u);
}

TEST_F(Capture_, ErreurDeFluxImprimeeEtEchantillonsGardes) {
    hote.entrees_decrites = {micro("M")};
    hote.indice_entree_defaut = 0;
    auto capture = demarrer_capture("", 60, hote);
    ASSERT_TRUE(capture.ok()) << capture.erreur();
    // The vector dies at the end of this statement, so the samples read back further down must
    // have been copied during the call.
    hote.envoyer(bloc(std::vector<float>{0.5f, 0.25f}));
    // Capturing has to begin before the error is raised, and GetCapturedStderr ends it. The error
    // is only printed: the samples received so far stay and the stream remains open.
    testing::internal::CaptureStderr();
    hote.signaler_erreur_entree("périphérique débranché");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "flux audio : périphérique débranché\n");
    EXPECT_EQ(capture->echantillons->copie(), (std::vector<float>{0.5f, 0.25f}));
    EXPECT_EQ(hote.flux_ouverts(), 1);
}

TEST_F(Capture_, TerminerLibereLeFluxEtReduit) {
    DescriptionPeripherique d = micro("M", {});
    d.configuration_defaut = {2, 48000, FormatEchantillon::I16};
    hote.entrees_decrites = {d};
    hote.indice_entree_defaut = 0;
    auto capture = demarrer_capture("", 60, hote);
    ASSERT_TRUE(capture.ok()) << capture.erreur();
    // Left 3·v and right −v mix down to v, and the three frames of each
    // 16 kHz window share their v: the output is v / 32768 exactly.
    std::vector<std::int16_t> stereo;
    // One second of stereo at 48 kHz. v stays below 1000, so 3·v is at most 2997 and fits in 16
    // bits. Each output takes three frames with k / 3 = j, which makes its value (j % 1000) /
    // 32768, small enough for every sum to be exact.
    for (int k = 0; k < 48000; ++k) {
        const int v = (k / 3) % 1000;
        stereo.push_back(static_cast<std::int16_t>(3 * v));
        stereo.push_back(static_cast<std::int16_t>(-v));
    }
    hote.envoyer(bloc(stereo));
    // A second owner of the buffer, taken before the capture is moved away, so that the buffer can
    // still be examined after terminer_capture has consumed the capture.
    std::shared_ptr<TamponEchantillons> tampon = capture->echantillons;
    Reduction r = terminer_capture(std::move(*capture));
    EXPECT_EQ(hote.flux_ouverts(), 0);
    // 96000 samples over 2 channels are 48000 frames, and 48000 × 1000 / 48000 is 1000 ms. The
    // duration comes from the recording as captured, at its own rate.
    EXPECT_EQ(r.duree_ms, 1000u);
    ASSERT_EQ(r.echantillons.size(), 16000u);
    for (std::size_t j = 0; j < r.echantillons.size(); ++j)
        ASSERT_EQ(r.echantillons[j], static_cast<float>(j % 1000) / 32768.0f) << j;
    EXPECT_EQ(tampon->longueur(), 0u);  // the samples were taken out, not copied
}

// ------------------------------------------------------------ device names

TEST(NomsMicrophones, DefautDAbordSansRepetitionNiSansNom) {
    struct Cas {
        const char* nom;
        std::vector<std::optional<std::string>> noms;
        std::optional<std::size_t> defaut;
        bool enumeration_echoue;
        std::vector<std::string> attendus;
    };
    // The default's name comes first, the others follow in enumeration order, and later entries
    // bearing the default's name are dropped. Other duplicates stay: {"A", "X", "X"} with default
    // A keeps both X. Devices without a name are left out, and if the default is one of them
    // nothing is put in front. When the enumeration fails, the default's name alone is returned.
    const std::vector<Cas> cas = {
        {"aucun peripherique", {}, std::nullopt, false, {}},
        {"defaut aussi enumere", {"A", "B", "C"}, 1, false, {"B", "A", "C"}},
        {"homonymes hors defaut", {"A", "X", "X"}, 0, false, {"A", "X", "X"}},
        {"sans nom ignores", {std::nullopt, "A", std::nullopt}, 0, false, {"A"}},
        {"defaut sans nom", {std::nullopt, "A", "B"}, 0, false, {"A", "B"}},
        {"pas de defaut", {"A", "B"}, std::nullopt, false, {"A", "B"}},
        {"enumeration en echec", {"A", "B"}, 1, true, {"B"}},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        HoteAudioFactice hote;
        for (const auto& n : c.noms) hote.entrees_decrites.push_back(micro(n));
        hote.indice_entree_defaut = c.defaut;
        if (c.enumeration_echoue) hote.erreur_enumeration = "refus";
        EXPECT_EQ(noms_microphones(hote), c.attendus);
        // Listing opens devices to read their names, and none may remain open after the call, even
        // when the enumeration has failed.
        EXPECT_EQ(hote.peripheriques_ouverts(), 0);
    }
}

TEST(NomsMicrophones, NomMicroLibereLePeripherique) {
    HoteAudioFactice hote;
    // The first name contains the same quotation marks that the error messages place around a
    // name: it must come back unchanged. The second device has no name, which gives nullopt rather
    // than an empty string.
    hote.entrees_decrites = {micro("Micro « salon »"), micro(std::nullopt)};
    hote.indice_entree_defaut = 0;
    EXPECT_EQ(nom_micro(hote.entree_par_defaut()), "Micro « salon »");
    hote.indice_entree_defaut = 1;
    EXPECT_EQ(nom_micro(hote.entree_par_defaut()), std::nullopt);
    EXPECT_EQ(hote.peripheriques_ouverts(), 0);
}

// ---------------------------------------------------------------- reduction

TEST(Reduction, Duree) {
    struct Cas {
        std::uint64_t n;
        std::uint32_t frequence;
        std::uint16_t canaux;
        std::uint64_t attendue;
    };
    // The samples are first divided into whole frames, then frames × 1000 is divided by the rate,
    // rounding down each time. For example 95999 samples in stereo are 47999 frames, hence 999 ms.
    // The last case, one hour, needs 64 bits: 172800000 frames × 1000 does not fit in 32.
    for (Cas c : {Cas{96000, 48000, 2, 1000}, Cas{95999, 48000, 2, 999}, Cas{44100, 44100, 1, 1000},
                  Cas{7, 1000, 3, 2},  // two whole frames
                  Cas{16000, 16000, 0, 1000},  // no channel count: divides by 1
                  Cas{5, 0, 1, 5000},          // no rate: divides by 1
                  Cas{0, 16000, 1, 0}, Cas{3600ull * 48000 * 2, 48000, 2, 3600000}}) {
        SCOPED_TRACE(testing::Message() << c.n << " " << c.frequence << " " << c.canaux);
        EXPECT_EQ(duree_ms(c.n, c.frequence, c.canaux), c.attendue);
    }
}

TEST(Reduction, MixageMono) {
    struct Cas {
        const char* nom;
        std::vector<float> entree;
        std::uint16_t canaux;
        std::vector<float> attendu;
    };
    // Each frame becomes the mean of its channels: 0.5 and 0.25 give 0.375. An incomplete last
    // frame is dropped, as with the 7 that follows two frames of three. A channel count of 0 is
    // treated as mono.
    const std::vector<Cas> cas = {
        {"mono inchange", {0.1f, -0.2f, 0.3f}, 1, {0.1f, -0.2f, 0.3f}},
        {"zero canal: mono", {0.1f, -0.2f}, 0, {0.1f, -0.2f}},
        {"stereo", {1.0f, 0.0f, 0.5f, 0.25f, -1.0f, -1.0f}, 2, {0.5f, 0.375f, -1.0f}},
        {"trois canaux, derniere trame incomplete", {3, 6, 9, 1, 1, 1, 7}, 3, {6, 1}},
        {"trame incomplete seule", {0.5f}, 2, {}},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        EXPECT_EQ(mixer_mono(c.entree, c.canaux), c.attendu);
    }
    // The sums start at −0.0: a frame of negative zeros stays a negative zero.
    const auto zero = mixer_mono({-0.0f, -0.0f}, 2);
    ASSERT_EQ(zero.size(), 1u);
    // The sign is tested because == holds between -0.0 and 0.0, so an equality check would not
    // notice a sum started at +0.0.
    EXPECT_TRUE(std::signbit(zero[0]));
}

// The indexes 0, 1, 2… as samples: an output sample is then the mean of the
// indexes of its window, which shows the window.
std::vector<float> indices(std::size_t n) {
    std::vector<float> v(n);
    // A float holds integers exactly up to 2^24, far above the largest index used here, so the
    // expected means carry no rounding from the input.
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i);
    return v;
}

TEST(Reduction, Reechantillonnage) {
    struct Cas {
        const char* nom;
        std::vector<float> entree;
        std::uint32_t frequence;
        std::size_t longueur;
        std::vector<float> debut;  // the first outputs
    };
    // Output j averages the inputs from j·f/16000 up to, not including, (j+1)·f/16000, both
    // rounded down. At 44100 Hz, j = 1 runs from 2 to 5 and averages 2, 3, 4 into 3.0. Below 16
    // kHz a window may be empty and then takes the one sample at its start, hence the repeats. At
    // 22050 Hz five samples give 5 × 16000 / 22050 = 3 outputs, and sample 4 falls outside them.
    const std::vector<Cas> cas = {
        // windows 0-1, 2-4, 5-7, 8-10, 11-12, 13-15
        {"44100 Hz", indices(44100), 44100, 16000, {0.5f, 3.0f, 6.0f, 9.0f, 11.5f, 14.0f}},
        {"48000 Hz: trois par sortie", indices(96000), 48000, 32000, {1.0f, 4.0f, 7.0f}},
        {"8000 Hz: chaque echantillon deux fois", {0.5f, -0.25f, 1.0f}, 8000, 6,
         {0.5f, 0.5f, -0.25f, -0.25f, 1.0f, 1.0f}},
        {"11025 Hz", indices(4), 11025, 5, {0.0f, 0.0f, 1.0f, 2.0f, 2.0f}},
        {"16000 Hz inchange", {0.1f, 0.2f, 0.3f}, 16000, 3, {0.1f, 0.2f, 0.3f}},
        {"dernier echantillon hors fenetre", indices(5), 22050, 3, {0.0f, 1.0f, 2.5f}},
        {"trop court pour une sortie", {0.7f}, 48000, 0, {}},
        {"frequence nulle", {0.1f, 0.2f}, 0, 0, {}},
        {"aucun echantillon", {}, 44100, 0, {}},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        const auto sortie = reechantillonner_16k(c.entree, c.frequence);
        // The length is asserted first, because the loop after it indexes the output without
        // checking.
        ASSERT_EQ(sortie.size(), c.longueur);
        for (std::size_t j = 0; j < c.debut.size(); ++j) EXPECT_EQ(sortie[j], c.debut[j]) << j;
    }
    // The last window at 44.1 kHz holds 44097 to 44099.
    EXPECT_EQ(reechantillonner_16k(indices(44100), 44100).back(), (44097.0f + 44098.0f + 44099.0f) / 3.0f);
}

TEST(Reduction, SommesEnSimplePrecisionDansLOrdre) {
    // 1 + 2^-24 + 2^-24: added in order in single precision each small term
    // is lost (1.0); summed in double or in another order it would not be.
    const float petit = std::ldexp(1.0f, -24);
    const auto sortie = reechantillonner_16k({1.0f, petit, petit}, 48000);
    ASSERT_EQ(sortie.size(), 1u);
    // 1 + 2^-24 lies halfway between two floats and rounds to the even one, 1.0, so both small
    // terms vanish. Adding the two small terms first would give 2^-23, which does change 1.0.
    EXPECT_EQ(sortie[0], 1.0f / 3.0f);
}

// The reduction as its definition reads, one output at a time: the mono
// sample of each frame, then the mean of each window, every sum from −0.0
// in index order.
std::vector<float> reduction_de_reference(const std::vector<float>& x, std::uint16_t canaux, std::uint32_t f) {
    // m counts whole frames only. The arithmetic is in 64 bits so that the products with f and
    // 16000 below cannot wrap.
    const std::uint64_t c = std::max<std::uint64_t>(canaux, 1), m = x.size() / c;
    std::vector<float> mono;
    for (std::uint64_t k = 0; k < m; ++k) {
        // -0.0 is the neutral start for a sum: -0.0 + x is x even when x is -0.0, whereas +0.0 +
        // -0.0 gives +0.0 and would lose the sign.
        float somme = -0.0f;
        for (std::uint64_t i = 0; i < c; ++i) somme += x[k * c + i];
        mono.push_back(c == 1 ? x[k] : somme / static_cast<float>(c));
    }
    // This must come before the divisions by f, and before m - 1, which would wrap around when
    // there is no frame.
    if (f == 0 || m == 0) return {};
    if (f == 16000) return mono;
    std::vector<float> sortie;
    for (std::uint64_t j = 0; j < m * 16000 / f; ++j) {
        const std::uint64_t a = j * f / 16000, b = (j + 1) * f / 16000;
        // Keeps at least one sample in each window, so the division by e - s is never by zero. At
        // 11025 Hz, j = 3 gives a = 2 and b = 2: max(b, a + 1) widens the window to sample 2
        // alone. The two min calls hold it inside the m frames.
        const std::uint64_t s = std::min(a, m - 1), e = std::min(std::max(b, a + 1), m);
        float somme = -0.0f;
        for (std::uint64_t i = s; i < e; ++i) somme += mono[i];
        sortie.push_back(somme / static_cast<float>(e - s));
    }
    return sortie;
}

TEST(Reduction, PareilleALaDefinitionPourChaqueMicro) {
    // Noise, so that a sample read from the wrong place, or read after an
    // output was written over it, changes the result.
    std::uint32_t graine = 7;
    // The lengths leave different remainders: 28802 is 9600 frames of three plus 2 samples, 28801
    // leaves 1 over in stereo, and 5 is so short that some settings give no output at all.
    std::vector<float> bruit(3 * 9600 + 2);
    for (float& v : bruit) {
        // The multiplication wraps modulo 2^32, which is well defined for unsigned integers. With
        // its fixed seed, the noise is the same on each run and a failure can be reproduced.
        graine = graine * 1664525u + 1013904223u;
        // The shift leaves 24 bits, from 0 to 2^24 - 1. Subtracting 2^23 and dividing by 2^23
        // places the value in [-1, 1), with no rounding since a float carries 24 significant bits.
        v = static_cast<float>(static_cast<std::int32_t>(graine >> 8) - (1 << 23)) / float(1 << 23);
    }
    for (std::uint16_t canaux : {0, 1, 2, 3}) {
        for (std::uint32_t f : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u, 96000u}) {
            for (std::size_t n : {bruit.size(), bruit.size() - 1, std::size_t{5}}) {
                SCOPED_TRACE(testing::Message() << canaux << " canaux, " << f << " Hz, " << n << " échantillons");
                const std::vector<float> x(bruit.begin(), bruit.begin() + static_cast<std::ptrdiff_t>(n));
                const std::vector<float> attendu = reduction_de_reference(x, canaux, f);
                const std::vector<float> obtenu = reduire_16k_mono(x, canaux, f);
                ASSERT_EQ(obtenu.size(), attendu.size());
                // The comparison is on the bits, not with ==, so that -0.0 and 0.0 count as
                // different. The reduction must therefore add in the same order and precision as
                // the reference.
                for (std::size_t j = 0; j < attendu.size(); ++j)
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(obtenu[j]), std::bit_cast<std::uint32_t>(attendu[j])) << j;
            }
        }
    }
}

// The reduction keeps the recording's memory for a short recording, which
// spares the page faults of a new list, but a long one does not keep its
// capture's memory through the engine's run.
TEST(Reduction, UnLongEnregistrementRendSaMemoire) {
    constexpr std::size_t MIO = std::size_t{1} << 20;
    struct Cas {
        double secondes;
        bool garde_sa_memoire;
    };
    // At 30 s the input holds 2880000 floats and the result 480000, which leaves about 9.6 MB
    // unused: the memory is kept. At 240 s it would be 23040000 against 3840000, about 77 MB
    // unused and above the 64 MiB allowed, so the result has to give memory back.
    for (const Cas cas : {Cas{30, true}, Cas{240, false}}) {
        SCOPED_TRACE(testing::Message() << cas.secondes << " s");
        std::vector<float> x(static_cast<std::size_t>(cas.secondes * 48000) * 2, 0.25f);
        // Read before the move, since x may no longer own its memory afterwards. An equal capacity
        // in the result is the sign that the same allocation was reused.
        const std::size_t avant = x.capacity();
        const std::vector<float> r = reduire_16k_mono(std::move(x), 2, 48000);
        ASSERT_EQ(r.size(), static_cast<std::size_t>(cas.secondes * 16000));
        EXPECT_EQ(r.front(), 0.25f);
        if (cas.garde_sa_memoire)
            EXPECT_EQ(r.capacity(), avant);
        else
            EXPECT_LE((r.capacity() - r.size()) * sizeof(float), 64 * MIO);
    }
}

// -------------------------------------------------------------------- gates

TEST(Portes, DansLOrdreAvecLeursLimites) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Cas {
        const char* nom;
        std::vector<float> x;
        std::uint64_t duree;
        std::uint32_t min_duration_ms;
        float seuil;
        Porte attendue;
    };
    // The gates apply in order: too short, no sound, too faint. The limits are strict: 300 ms
    // against a minimum of 300 passes, and so does a root mean square equal to the threshold. The
    // square of 1e-30 underflows to zero in single precision and counts as no sound even with a
    // threshold of 0, while 1e-10 squared does not. A NaN is neither equal to zero nor below the
    // threshold, so the recording is kept.
    const std::vector<Cas> cas = {
        {"duree egale au minimum", {0.5f, -0.5f}, 300, 300, 0.01f, Porte::Gardee},
        {"une milliseconde de moins", {0.5f, -0.5f}, 299, 300, 0.01f, Porte::TropCourte},
        {"trop court avant muet", {}, 0, 300, 0.01f, Porte::TropCourte},
        {"aucun echantillon, minimum 0", {}, 0, 0, 0.01f, Porte::AucunSon},
        {"tout a zero", std::vector<float>(1000, 0.0f), 500, 300, 0.01f, Porte::AucunSon},
        {"carres nuls en simple precision", std::vector<float>(1000, 1e-30f), 500, 300, 0.0f, Porte::AucunSon},
        {"racine egale au seuil", {0.5f, -0.5f, 0.5f}, 500, 300, 0.5f, Porte::Gardee},
        {"racine sous le seuil", {0.5f, -0.5f, 0.5f}, 500, 300, 0.5001f, Porte::TropFaible},
        {"seuil nul", {1e-10f}, 500, 300, 0.0f, Porte::Gardee},
        {"pas un nombre", {0.0f, nan}, 500, 300, 0.5f, Porte::Gardee},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        Reglages r;
        r.min_duration_ms = c.min_duration_ms;
        r.silence_threshold = c.seuil;
        EXPECT_EQ(appliquer_portes(c.x, c.duree, r), c.attendue);
    }
}

// -------------------------------------------------------------------- beeps

TEST(Bip, TableEtFondus) {
    struct Cas {
        std::uint32_t frequence, duree, sortie;
        std::size_t n, fondu;
    };
    // n is the rate × duration / 1000, rounded down, and the fade is 5 ms of samples: 44100 Hz
    // gives 220 from 220.5. At 10 ms and 48 kHz the two fades of 240 fill all 480 samples. At 100
    // Hz there is one sample and no fade.
    for (Cas c : {Cas{880, 80, 48000, 3840, 240}, Cas{880, 80, 44100, 3528, 220}, Cas{880, 10, 48000, 480, 240},
                  Cas{440, 1000, 8000, 8000, 40}, Cas{880, 10, 100, 1, 0}}) {
        SCOPED_TRACE(testing::Message() << c.frequence << " Hz " << c.duree << " ms à " << c.sortie);
        const auto table = table_bip(c.frequence, c.duree, c.sortie);
        ASSERT_EQ(table.size(), c.n);
        EXPECT_EQ(table[0], 0.0f);
        for (std::size_t j = 0; j < c.n; ++j) {
            double e = 1.0;
            // The rise starts at 0 and the fall ends at 1 / fondu, not at 0: the first sample is
            // silent, the last one is not quite.
            if (j < c.fondu) e = double(j) / double(c.fondu);
            else if (j >= c.n - c.fondu && c.fondu > 0) e = double(c.n - j) / double(c.fondu);
            const double attendu = std::sin(2 * std::numbers::pi * double(j) * c.frequence / c.sortie) * 0.2 * e;
            ASSERT_NEAR(table[j], attendu, 1e-4) << j;
        }
    }
    const auto table = table_bip(880, 80, 48000);
    // Divides the sine out of the last sample to expose the envelope, 1/240. The sample itself is
    // only about 0.0006, so the tolerance of 1e-4 used in the loop says little about it.
    EXPECT_NEAR(table[3839] / (std::sin(2 * std::numbers::pi * 3839 * 880 / 48000) * 0.2), 1.0 / 240, 1e-4);
}

TEST(Bip, RienAJouer) {
    struct Cas {
        std::uint32_t frequence, duree, sortie;
    };
    // The last case gives 99 × 10 / 1000 = 0.99, rounded down to no sample. An empty table is a
    // success for jouer_bip, which then builds no stream.
    for (Cas c : {Cas{0, 80, 48000}, Cas{880, 0, 48000}, Cas{880, 80, 0}, Cas{880, 10, 99}}) {
        SCOPED_TRACE(testing::Message() << c.frequence << " " << c.duree << " " << c.sortie);
        EXPECT_TRUE(table_bip(c.frequence, c.duree, c.sortie).empty());

        HoteAudioFactice hote;
        hote.sortie_decrite = micro("Sortie");
        hote.sortie_decrite->configuration_defaut = {2, c.sortie, FormatEchantillon::F32};
        auto r = jouer_bip(c.frequence, c.duree, hote);
        EXPECT_TRUE(r.ok());
        EXPECT_TRUE(hote.flux_construits().empty());
    }
}

TEST(Bip, RemplissageParTrames) {
    // Two channels: each table value is written to both, and the position is kept from one call to
    // the next. In the buffer of 5, the last slot takes 0.3 alone and uses that value up, so the
    // next call resumes at 0.4.
    LectureBip lecture({0.1f, 0.2f, 0.3f, 0.4f}, 2);
    std::vector<float> tampon(5);
    lecture.remplir(tampon);  // the last, shorter piece counts as a frame
    EXPECT_EQ(tampon, (std::vector<float>{0.1f, 0.1f, 0.2f, 0.2f, 0.3f}));
    // Filled with 9 so that leftovers would show: past the end of the table, remplir has to write
    // the silence itself.
    tampon.assign(6, 9.0f);
    lecture.remplir(tampon);
    EXPECT_EQ(tampon, (std::vector<float>{0.4f, 0.4f, 0.0f, 0.0f, 0.0f, 0.0f}));
    tampon.assign(4, 9.0f);
    lecture.remplir(tampon);
    EXPECT_EQ(tampon, std::vector<float>(4, 0.0f));
}

TEST(Bip, JoueSurLaSortieParDefaut) {
    HoteAudioFactice hote;
    hote.sortie_decrite = micro("Haut-parleurs");
    hote.sortie_decrite->configuration_defaut = {2, 48000, FormatEchantillon::F32};
    // The table has 80 × 48 = 3840 values, so pulling 4000 frames also checks 160 frames of
    // silence after the beep. The smaller buffer size makes the playback continue across several
    // fills.
    hote.trames_tirees_au_demarrage = 4000;
    hote.taille_tampon_sortie = 1000;
    auto r = jouer_bip(880, 80, hote);
    ASSERT_TRUE(r.ok()) << r.erreur();

    ASSERT_EQ(hote.flux_construits().size(), 1u);
    const auto flux = hote.flux_construits()[0];
    EXPECT_TRUE(flux.sortie);
    EXPECT_EQ(flux.configuration, (ConfigurationAudio{2, 48000, FormatEchantillon::F32}));
    const auto joue = hote.sortie_tiree();
    ASSERT_EQ(joue.size(), 8000u);
    const auto table = table_bip(880, 80, 48000);
    for (std::size_t k = 0; k < 4000; ++k) {
        const float attendu = k < table.size() ? table[k] : 0.0f;
        ASSERT_EQ(joue[2 * k], attendu) << k;
        ASSERT_EQ(joue[2 * k + 1], attendu) << k;
    }
    // Released once the duration has passed since the start.
    EXPECT_EQ(hote.flux_ouverts(), 0);
    EXPECT_EQ(hote.peripheriques_ouverts(), 0);
    ASSERT_TRUE(hote.debut_sortie() && hote.fin_sortie());
    // Only a lower bound is checked, since a wait may last longer than asked. A stream closed
    // sooner would cut the beep.
    EXPECT_GE(*hote.fin_sortie() - *hote.debut_sortie(), std::chrono::milliseconds(80));
}

TEST(Bip, EchecsEtFormatNonGere) {
    struct Cas {
        const char* nom;
        std::function<void(HoteAudioFactice&)> preparer;
        std::string attendu;  // "" : success
        std::string erreur_standard;
        std::size_t flux;  // streams built
    };
    // An unsupported format and an error during playback both count as success and leave only a
    // line on standard error. The other failures are returned and print nothing. A stream that
    // cannot be built is not counted, but one that cannot start is, hence 0 and 1.
    const std::vector<Cas> cas = {
        {"aucune sortie", [](auto& h) { h.sortie_decrite.reset(); }, "Aucune sortie audio.", "", 0},
        {"configuration illisible", [](auto& h) { h.sortie_decrite->erreur_configuration = "E1"; },
         "Sortie audio illisible : E1", "", 0},
        {"sortie en I16", [](auto& h) { h.sortie_decrite->configuration_defaut.format = FormatEchantillon::I16; },
         "", "bip ignoré, format de sortie I16 non géré\n", 0},
        {"construction", [](auto& h) { h.sortie_decrite->erreur_construction = "E2"; },
         "Sortie audio inutilisable : E2", "", 0},
        {"demarrage", [](auto& h) { h.sortie_decrite->erreur_demarrage = "E3"; }, "Bip impossible à jouer : E3",
         "", 1},
        {"erreur pendant le bip", [](auto& h) { h.erreur_pendant_sortie = "E4"; }, "", "sortie audio : E4\n", 1},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        HoteAudioFactice hote;
        hote.sortie_decrite = micro("Sortie");
        hote.sortie_decrite->configuration_defaut = {1, 48000, FormatEchantillon::F32};
        hote.trames_tirees_au_demarrage = 100;
        // Runs after the working output is in place, so each case changes one thing. It must also
        // come before jouer_bip, which reads the host's settings.
        c.preparer(hote);
        testing::internal::CaptureStderr();
        auto r = jouer_bip(880, 10, hote);
        // An empty expected text is a check too: a failure that is returned must not be printed as
        // well.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.erreur_standard);
        if (c.attendu.empty()) {
            EXPECT_TRUE(r.ok()) << r.erreur();
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.erreur(), c.attendu);
        }
        EXPECT_EQ(hote.flux_construits().size(), c.flux);
        EXPECT_EQ(hote.flux_ouverts(), 0);
        EXPECT_EQ(hote.peripheriques_ouverts(), 0);
    }
}

}  // namespace
}  // namespace ivorel
