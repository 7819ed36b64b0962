/*
 * Records from a microphone, turns the recording into mono 16 kHz samples, checks that it holds
 * usable sound, encodes it as WAV and plays beeps. demarrer_capture opens a stream whose callback
 * fills a shared TamponEchantillons; terminer_capture takes the resulting Capture, closes the
 * stream, empties the buffer and reduces its contents. appliquer_portes and image_wav then work on
 * plain samples and touch no device. The buffer is shared between the stream callback and the code
 * that stops the recording, so its readers lock its mutex. Device failures come back as a Resultat
 * with a French message.
 */
#include "audio.hpp"

#include <fmt/core.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <variant>

namespace ivorel {

using plateforme::BlocEntree;
using plateforme::ConfigurationAudio;
using plateforme::FormatEchantillon;
using plateforme::HoteAudio;
using plateforme::PeripheriqueAudio;

// ---------------------------------------------------------------- capture

std::uint64_t TamponEchantillons::longueur() const {
    std::lock_guard<std::mutex> verrou(verrou_);
    // A buffer marked broken counts as empty here and in the two methods below, so its samples are
    // never handed out.
    return casse_ ? 0 : donnees_.size();
}

std::vector<float> TamponEchantillons::copie() const {
    std::lock_guard<std::mutex> verrou(verrou_);
    if (casse_) return {};
    return donnees_;
}

std::vector<float> TamponEchantillons::extraire() {
    std::lock_guard<std::mutex> verrou(verrou_);
    if (casse_) return {};
    // The exchange moves the samples out without copying them and leaves an empty vector behind,
    // so a second call gives nothing.
    return std::exchange(donnees_, {});
}

// The three overloads differ only in the conversion they pass to ajouter. Float samples go in
// unchanged, and the integer ones are converted to float on the way, so the buffer holds a single
// sample type.
void recevoir_echantillons(TamponEchantillons& tampon, std::uint64_t plafond, std::span<const float> bloc) {
    tampon.ajouter(bloc, plafond, [](float x) { return x; });
}

void recevoir_echantillons(TamponEchantillons& tampon, std::uint64_t plafond, std::span<const std::int16_t> bloc) {
    tampon.ajouter(bloc, plafond, convertir_i16);
}

void recevoir_echantillons(TamponEchantillons& tampon, std::uint64_t plafond,
                           std::span<const std::uint16_t> bloc) {
    tampon.ajouter(bloc, plafond, convertir_u16);
}

void erreur_flux_audio(const std::string& erreur) { fmt::print(stderr, "flux audio : {}\n", erreur); }

namespace {

// The device to record from: the default one for an empty name, otherwise the
// first input device whose name is exactly `microphone`.
Resultat<std::unique_ptr<PeripheriqueAudio>> choisir_micro(const std::string& microphone, HoteAudio& hote) {
    if (microphone.empty()) {
        auto peripherique = hote.entree_par_defaut();
        if (!peripherique) return echec("Aucun microphone n'est disponible.");
        return peripherique;
    }
    auto liste = hote.entrees();
    // A list that cannot be read ends in the same message as a name that is not found.
    if (liste)
        for (auto& peripherique : *liste) {
            // A device whose name cannot be read is passed over, so it does not stop the search.
            auto nom = peripherique->nom();
            if (nom && *nom == microphone) return std::move(peripherique);
        }
    return echec(fmt::format("Le microphone « {} » n'est pas disponible.", microphone));
}

// Mono 16 kHz from the first range that offers it, else the device's default.
Resultat<ConfigurationAudio> choisir_configuration(PeripheriqueAudio& peripherique) {
    auto plages = peripherique.configurations_entree();
    if (!plages) return echec("Microphone illisible : " + plages.erreur());
    // One channel at 16000 Hz lets terminer_capture hand the samples over as they are. A range
    // from 8000 to 48000 Hz with one channel qualifies, since both bounds are inclusive.
    for (const auto& plage : *plages)
        if (plage.canaux == 1 && plage.frequence_min <= 16000 && plage.frequence_max >= 16000)
            return ConfigurationAudio{1, 16000, plage.format};
    auto defaut = peripherique.configuration_entree_defaut();
    if (!defaut) return echec("Microphone sans configuration utilisable : " + defaut.erreur());
    return *defaut;
}

}  // namespace

Resultat<Capture> demarrer_capture(const std::string& microphone, std::uint32_t max_duration_s, HoteAudio& hote) {
    auto peripherique = choisir_micro(microphone, hote);
    if (!peripherique) return echec(peripherique.erreur());
    auto configuration = choisir_configuration(**peripherique);
    if (!configuration) return echec(configuration.erreur());
    const ConfigurationAudio config = *configuration;

    // Checked before the stream is built, because recevoir_echantillons has overloads for these
    // three sample types alone.
    if (config.format != FormatEchantillon::I16 && config.format != FormatEchantillon::U16 &&
        config.format != FormatEchantillon::F32)
        return echec(fmt::format("Format audio non pris en charge : {}", plateforme::nom_format(config.format)));

    auto tampon = std::make_shared<TamponEchantillons>();
    // The ceiling counts single samples, not frames: 60 s at 48000 Hz in stereo give 5,760,000.
    // The first factor is widened so that the product is computed in 64 bits, and zero channels
    // count as one.
    const std::uint64_t plafond = std::uint64_t{max_duration_s} * config.frequence *
                                  std::max<std::uint64_t>(config.canaux, 1);
    // The callback holds its own reference to the buffer, which therefore lives as long as the
    // callback does, even if the Capture drops its reference first.
    plateforme::RappelEntree rappel = [tampon, plafond](const BlocEntree& bloc) {
        // The type held by the block selects the overload, and with it the conversion.
        std::visit([&](auto echantillons) { recevoir_echantillons(*tampon, plafond, echantillons); }, bloc);
    };

    auto flux = (*peripherique)->construire_flux_entree(config.canaux, config.frequence, config.format,
                                                       std::move(rappel), erreur_flux_audio);
    if (!flux) return echec("Microphone inutilisable : " + flux.erreur());
    auto demarrage = (*flux)->jouer();
    if (!demarrage) return echec("Microphone impossible à démarrer : " + demarrage.erreur());
    // The rate and channel count travel with the samples, since terminer_capture needs both to
    // compute the duration and to reduce.
    return Capture{std::move(*flux), std::move(tampon), config.frequence, config.canaux};
}

// Takes ownership of the device and releases it on return. A missing device and an unreadable name
// both give nullopt.
std::optional<std::string> nom_micro(std::unique_ptr<PeripheriqueAudio> peripherique) {
    if (!peripherique) return std::nullopt;
    auto nom = peripherique->nom();
    if (!nom) return std::nullopt;
    return std::move(*nom);
}

// The default microphone comes first, and later devices with the same name are skipped. With
// default B and devices A, B, C the result is B, A, C. Two other devices that share a name are
// both listed. If the list cannot be read, the default name alone is returned.
std::vector<std::string> noms_microphones(HoteAudio& hote) {
    std::vector<std::string> noms;
    std::optional<std::string> defaut = nom_micro(hote.entree_par_defaut());
    if (defaut) noms.push_back(*defaut);
    auto liste = hote.entrees();
    if (!liste) return noms;
    for (auto& peripherique : *liste) {
        auto nom = nom_micro(std::move(peripherique));
        if (!nom || (defaut && *nom == *defaut)) continue;
        noms.push_back(std::move(*nom));
    }
    return noms;
}

// -------------------------------------------------------------- reduction
//
// Sample arithmetic is single precision, every sum adding its terms in index
// order from −0.0; index arithmetic is unsigned 64-bit with truncating
// division. The results are therefore the same to the bit on every machine.

std::uint64_t duree_ms(std::uint64_t n, std::uint32_t frequence, std::uint16_t canaux) {
    // Whole frames are counted first: 96000 samples in stereo are 48000 frames, which at 48000 Hz
    // give 1000 ms. A zero rate or channel count is taken as one to avoid dividing by zero.
    const std::uint64_t trames = n / std::max<std::uint64_t>(canaux, 1);
    return trames * 1000 / std::max<std::uint64_t>(frequence, 1);
}

std::vector<float> reduire_16k_mono(std::span<const float> x, std::uint16_t canaux, std::uint32_t frequence) {
    const std::size_t c = std::max<std::size_t>(canaux, 1);
    const float diviseur = static_cast<float>(c);
    // Mono sample k: the mean of frame k's channels (one channel: as it is).
    auto mono = [&](std::uint64_t k) {
        if (c == 1) return x[k];
        const float* trame = x.data() + k * c;
        // Negative zero is the neutral start of a sum: −0.0 plus −0.0 stays −0.0, whereas a start
        // at +0.0 would lose the sign.
        float somme = -0.0f;
        for (std::size_t i = 0; i < c; ++i) somme += trame[i];
        return somme / diviseur;
    };
    const std::uint64_t f = frequence;
    // Only whole frames count; the samples of an incomplete last frame are dropped.
    const std::uint64_t m = x.size() / c;
    if (f == 0 || m == 0) return {};
    std::vector<float> sortie;
    if (f == 16000) {
        sortie.reserve(m);
        for (std::uint64_t k = 0; k < m; ++k) sortie.push_back(mono(k));
        return sortie;
    }
    // One output sample for each 1/16000 s of input, rounded down: 44100 frames at 44100 Hz give
    // 16000.
    const std::uint64_t longueur = m * 16000 / f;
    sortie.reserve(longueur);
    // Window j starts at a = j·f/16000 and its next one at b = (j+1)·f/16000,
    // both truncated: stepped by f/16000 with the remainder carried, which
    // gives the same integers without a division per sample.
    const std::uint64_t pas = f / 16000, pas_reste = f % 16000;
    std::uint64_t a = 0, reste = 0;
    for (std::uint64_t j = 0; j < longueur; ++j) {
        std::uint64_t b = a + pas;
        reste += pas_reste;
        if (reste >= 16000) {
            reste -= 16000;
            ++b;
        }
        // The window always holds at least one sample, so the division below is never by zero. At
        // 8000 Hz the step is 0 and a often equals b; the a + 1 then repeats the sample, and each
        // input sample is output twice.
        const std::uint64_t debut = std::min(a, m - 1);
        const std::uint64_t fin = std::min(std::max(b, a + 1), m);
        float somme = -0.0f;
        for (std::uint64_t i = debut; i < fin; ++i) somme += mono(i);
        sortie.push_back(somme / static_cast<float>(fin - debut));
        a = b;
    }
    return sortie;
}

// Passing 16000 as the rate selects the branch without resampling, so only the channel mean is
// applied.
std::vector<float> mixer_mono(std::vector<float> echantillons, std::uint16_t canaux) {
    if (canaux <= 1) return echantillons;
    return reduire_16k_mono(echantillons, canaux, 16000);
}

// Expects samples that are already mono. A zero rate gives an empty result.
std::vector<float> reechantillonner_16k(std::vector<float> mono, std::uint32_t frequence) {
    if (frequence == 16000) return mono;
    return reduire_16k_mono(mono, 1, frequence);
}

Reduction terminer_capture(Capture capture) {
    // What the microphone had captured when the stop came may still be on
    // its way (all of it on a busy machine): it is taken in first, and counts
    // in the length. A sound server that does not give it within a second
    // leaves the recording as it is. Samples that arrive between the count
    // and the end of the stream are kept, but do not count in the length.
    if (capture.flux) capture.flux->recueillir_capte(std::chrono::seconds(1));
    const std::uint64_t n = capture.echantillons ? capture.echantillons->longueur() : 0;
    // The stream is closed before the buffer is emptied, so that samples added up to its end are
    // still taken out.
    capture.flux.reset();
    std::vector<float> echantillons;
    if (capture.echantillons) echantillons = capture.echantillons->extraire();
    capture.echantillons.reset();
    Reduction reduction;
    // The duration uses the captured rate and channel count, before any reduction, because n
    // counts raw samples.
    reduction.duree_ms = duree_ms(n, capture.frequence, capture.canaux);
    reduction.echantillons = capture.canaux <= 1 && capture.frequence == 16000
                                 ? std::move(echantillons)
                                 : reduire_16k_mono(echantillons, capture.canaux, capture.frequence);
    return reduction;
}

// The order of the tests decides the answer: a recording that is both too short and silent is
// TropCourte. A duration equal to the minimum passes.
Porte appliquer_portes(std::span<const float> x, std::uint64_t duree, const Reglages& reglages) {
    if (reglages.min_duration_ms > duree) return Porte::TropCourte;
    if (x.empty()) return Porte::AucunSon;
    float somme = -0.0f;
    for (float v : x) somme += v * v;
    const float moyenne = somme / static_cast<float>(x.size());
    // Tested apart from the threshold, so that pure silence is refused even with a threshold of
    // zero.
    if (moyenne == 0.0f) return Porte::AucunSon;
    // A sample that is not a number makes both comparisons false: kept.
    if (std::sqrt(moyenne) < reglages.silence_threshold) return Porte::TropFaible;
    return Porte::Gardee;
}

// -------------------------------------------------------------------- WAV

namespace {

// Scales to 16 bits and truncates toward zero: 1.0 gives 32767, −1.0 gives −32767 and 0.5 gives
// 16383. Infinities are clamped to the ends. NaN is handled first because clamping would let it
// through to an undefined integer conversion.
std::int16_t echantillon_pcm(float x) {
    if (std::isnan(x)) return 0;
    float v = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
    v = std::clamp(v, -32768.0f, 32767.0f);
    return static_cast<std::int16_t>(v);
}

// WAV fields are little-endian, so the bytes are pushed lowest first whatever the machine: 16000,
// or 0x3E80, becomes 80 3E 00 00.
void ajouter_u32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void ajouter_u16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}

}  // namespace

std::string image_wav(std::span<const float> echantillons) {
    // Two bytes per sample: one second, or 16000 samples, gives 32000 data bytes and an image of
    // 32044 bytes.
    const auto donnees = static_cast<std::uint32_t>(2 * echantillons.size());
    std::string s;
    s.reserve(44 + std::size_t{donnees});
    s += "RIFF";
    // The RIFF size leaves out its own first 8 bytes, hence 36 and not 44.
    ajouter_u32(s, 36 + donnees);
    s += "WAVEfmt ";
    // Size of the format block that follows, up to the "data" tag.
    ajouter_u32(s, 16);
    ajouter_u16(s, 1);      // PCM
    ajouter_u16(s, 1);      // mono
    ajouter_u32(s, 16000);  // samples per second
    ajouter_u32(s, 32000);  // bytes per second
    ajouter_u16(s, 2);      // block alignment
    ajouter_u16(s, 16);     // bits per sample
    s += "data";
    ajouter_u32(s, donnees);
    // The string is extended once and filled through a pointer; the 44 bytes already written are
    // the header and stay in place.
    s.resize(44 + std::size_t{donnees});
    char* pcm = s.data() + 44;
    for (float x : echantillons) {
        const auto v = static_cast<std::uint16_t>(echantillon_pcm(x));
        *pcm++ = static_cast<char>(v & 0xFF);
        *pcm++ = static_cast<char>(v >> 8);
    }
    return s;
}

// ------------------------------------------------------------------ beeps

std::vector<float> table_bip(std::uint32_t frequence_hz, std::uint32_t duree, std::uint32_t frequence_sortie) {
    const std::uint64_t r = frequence_sortie;
    const std::uint64_t p = std::uint64_t{duree} * r;
    // Below 1000, the product of milliseconds and rate does not make one whole sample.
    if (frequence_hz == 0 || duree == 0 || r == 0 || p < 1000) return {};
    const std::uint64_t n = p / 1000;
    // The fade lasts 5 ms but at most half the beep, so the rise and the fall never overlap. For
    // 100 ms at 48000 Hz there are 4800 samples and a fade of min(2400, 240) = 240. It softens the
    // click of an abrupt start or end.
    const std::uint64_t fondu = std::min(p / 2000, r / 200);
    const float deux_pi = 6.2831855f;
    std::vector<float> table(n);
    for (std::uint64_t j = 0; j < n; ++j) {
        float enveloppe = 1.0f;
        if (fondu > 0) {
            if (j < fondu)
                enveloppe = static_cast<float>(j) / static_cast<float>(fondu);
            else if (j >= n - fondu)
                enveloppe = static_cast<float>(n - j) / static_cast<float>(fondu);
        }
        const float phase = (static_cast<float>(j * frequence_hz) * deux_pi) / static_cast<float>(r);
        table[j] = std::sin(phase) * 0.2f * enveloppe;
    }
    return table;
}

// Writes one table value per frame, copied to each channel, and continues where the previous call
// stopped. Once the table is used up, the rest is filled with zeros. The inner bound protects a
// buffer that ends in the middle of a frame.
void LectureBip::remplir(std::span<float> tampon) {
    std::lock_guard<std::mutex> verrou(verrou_);
    const std::size_t c = std::max<std::size_t>(canaux_, 1);
    for (std::size_t i = 0; i < tampon.size(); i += c) {
        float valeur = 0.0f;
        if (position_ < table_.size()) valeur = table_[position_++];
        const std::size_t fin = std::min(i + c, tampon.size());
        for (std::size_t k = i; k < fin; ++k) tampon[k] = valeur;
    }
}

void erreur_sortie_audio(const std::string& erreur) { fmt::print(stderr, "sortie audio : {}\n", erreur); }

Resultat<void> jouer_bip(std::uint32_t frequence_hz, std::uint32_t duree, HoteAudio& hote) {
    auto sortie = hote.sortie_par_defaut();
    if (!sortie) return echec("Aucune sortie audio.");
    auto config = sortie->configuration_sortie_defaut();
    if (!config) return echec("Sortie audio illisible : " + config.erreur());

    std::vector<float> table = table_bip(frequence_hz, duree, config->frequence);
    if (table.empty()) return reussi();
    // The fill callback writes floats only. Another format skips the beep and still counts as
    // success.
    if (config->format != FormatEchantillon::F32) {
        fmt::print(stderr, "bip ignoré, format de sortie {} non géré\n", plateforme::nom_format(config->format));
        return reussi();
    }

    auto lecture = std::make_shared<LectureBip>(std::move(table), config->canaux);
    auto flux = sortie->construire_flux_sortie(
        config->canaux, config->frequence, [lecture](std::span<float> tampon) { lecture->remplir(tampon); },
        erreur_sortie_audio);
    if (!flux) return echec("Sortie audio inutilisable : " + flux.erreur());
    auto demarrage = (*flux)->jouer();
    if (!demarrage) return echec("Bip impossible à jouer : " + demarrage.erreur());
    // The beep lasts its duration from the start of the stream, wherever the
    // device has got to by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(duree));
    return reussi();
}

}  // namespace ivorel
