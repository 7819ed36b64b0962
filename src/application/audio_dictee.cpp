#include "application/audio_dictee.hpp"

#include <fmt/core.h>

#include <chrono>
#include <cmath>
#include <cstring>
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
    return std::exchange(donnees_, {});
}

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
    if (liste)
        for (auto& peripherique : *liste) {
            auto nom = peripherique->nom();
            if (nom && *nom == microphone) return std::move(peripherique);
        }
    return echec(fmt::format("Le microphone « {} » n'est pas disponible.", microphone));
}

// Mono 16 kHz from the first range that offers it, else the device's default.
Resultat<ConfigurationAudio> choisir_configuration(PeripheriqueAudio& peripherique) {
    auto plages = peripherique.configurations_entree();
    if (!plages) return echec("Microphone illisible : " + plages.erreur());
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

    if (config.format != FormatEchantillon::I16 && config.format != FormatEchantillon::U16 &&
        config.format != FormatEchantillon::F32)
        return echec(fmt::format("Format audio non pris en charge : {}", plateforme::nom_format(config.format)));

    auto tampon = std::make_shared<TamponEchantillons>();
    const std::uint64_t plafond = std::uint64_t{max_duration_s} * config.frequence *
                                  std::max<std::uint64_t>(config.canaux, 1);
    plateforme::RappelEntree rappel = [tampon, plafond](const BlocEntree& bloc) {
        std::visit([&](auto echantillons) { recevoir_echantillons(*tampon, plafond, echantillons); }, bloc);
    };

    auto flux = (*peripherique)->construire_flux_entree(config.canaux, config.frequence, config.format,
                                                       std::move(rappel), erreur_flux_audio);
    if (!flux) return echec("Microphone inutilisable : " + flux.erreur());
    auto demarrage = (*flux)->jouer();
    if (!demarrage) return echec("Microphone impossible à démarrer : " + demarrage.erreur());
    return Capture{std::move(*flux), std::move(tampon), config.frequence, config.canaux};
}

std::optional<std::string> nom_micro(std::unique_ptr<PeripheriqueAudio> peripherique) {
    if (!peripherique) return std::nullopt;
    auto nom = peripherique->nom();
    if (!nom) return std::nullopt;
    return std::move(*nom);
}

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
    const std::uint64_t trames = n / std::max<std::uint64_t>(canaux, 1);
    return trames * 1000 / std::max<std::uint64_t>(frequence, 1);
}

namespace {

// Mono sample k of interleaved frames: the mean of its channels, summed in
// channel order from −0.0. `C` is the channel count when it is known at
// compile time (the loops then unroll), 0 when it is `c`.
template <std::size_t C>
float mono(const float* x, std::uint64_t k, std::size_t c) {
    if constexpr (C != 0) c = C;
    if (c == 1) return x[k];
    const float* trame = x + k * c;
    float somme = -0.0f;
    for (std::size_t i = 0; i < c; ++i) somme += trame[i];
    return somme / static_cast<float>(c);
}

// The `longueur` outputs from the m frames of `x` at f Hz into `sortie`,
// which may be `x` itself when f is at least 16000: output j is written once
// its window is read, and every later window starts after it.
template <std::size_t C>
void reduire(const float* x, std::uint64_t m, std::size_t c, std::uint64_t f, std::uint64_t longueur,
             float* sortie) {
    if (f == 16000) {
        for (std::uint64_t k = 0; k < m; ++k) sortie[k] = mono<C>(x, k, c);
        return;
    }
    const std::uint64_t pas = f / 16000, pas_reste = f % 16000;
    if (pas_reste == 0) {
        // A whole multiple of 16000 Hz (32, 48, 96 kHz): window j is exactly
        // the pas samples from j·pas, all within the input.
        const float diviseur = static_cast<float>(pas);
        for (std::uint64_t j = 0; j < longueur; ++j) {
            float somme = -0.0f;
            for (std::uint64_t i = j * pas; i < (j + 1) * pas; ++i) somme += mono<C>(x, i, c);
            sortie[j] = somme / diviseur;
        }
        return;
    }
    // Window j starts at a = j·f/16000 and its next one at b = (j+1)·f/16000,
    // both truncated: stepped by f/16000 with the remainder carried, which
    // gives the same integers without a division per sample.
    std::uint64_t a = 0, reste = 0;
    for (std::uint64_t j = 0; j < longueur; ++j) {
        std::uint64_t b = a + pas;
        reste += pas_reste;
        if (reste >= 16000) {
            reste -= 16000;
            ++b;
        }
        const std::uint64_t debut = std::min(a, m - 1);
        const std::uint64_t fin = std::min(std::max(b, a + 1), m);
        float somme = -0.0f;
        for (std::uint64_t i = debut; i < fin; ++i) somme += mono<C>(x, i, c);
        sortie[j] = somme / static_cast<float>(fin - debut);
        a = b;
    }
}

}  // namespace

std::vector<float> reduire_16k_mono(std::vector<float> x, std::uint16_t canaux, std::uint32_t frequence) {
    const std::size_t c = std::max<std::size_t>(canaux, 1);
    const std::uint64_t f = frequence;
    const std::uint64_t m = x.size() / c;
    if (f == 0 || m == 0) return {};
    if (c == 1 && f == 16000) return x;
    const std::uint64_t longueur = m * 16000 / f;
    // From 16 kHz up the output is written over the samples, whose memory the
    // capture has already touched: a new list of this size would cost a page
    // fault every 4 KiB. Below, it is longer than the input and has its own.
    std::vector<float> propre;
    float* sortie = x.data();
    if (f < 16000) {
        propre.resize(longueur);
        sortie = propre.data();
    }
    // The usual microphones, mono and stereo, get loops built for their
    // channel count.
    switch (c) {
        case 1:
            reduire<1>(x.data(), m, c, f, longueur, sortie);
            break;
        case 2:
            reduire<2>(x.data(), m, c, f, longueur, sortie);
            break;
        default:
            reduire<0>(x.data(), m, c, f, longueur, sortie);
            break;
    }
    if (f < 16000) return propre;
    x.resize(longueur);
    // A long recording does not keep its capture's memory (up to 1.4 GB for
    // an hour of 48 kHz stereo) through the engine's run: past 64 MiB of
    // surplus the result moves to a list of its own size, whose page faults
    // are nothing beside that run.
    if ((x.capacity() - x.size()) * sizeof(float) > (std::size_t{64} << 20)) x.shrink_to_fit();
    return x;
}

std::vector<float> mixer_mono(std::vector<float> echantillons, std::uint16_t canaux) {
    if (canaux <= 1) return echantillons;
    return reduire_16k_mono(std::move(echantillons), canaux, 16000);
}

std::vector<float> reechantillonner_16k(std::vector<float> mono, std::uint32_t frequence) {
    if (frequence == 16000) return mono;
    return reduire_16k_mono(std::move(mono), 1, frequence);
}

Reduction terminer_capture(Capture capture) {
    // What the microphone had captured when the stop came may still be on
    // its way (all of it on a busy machine): it is taken in first, and counts
    // in the length. A sound server that does not give it within a second
    // leaves the recording as it is. Samples that arrive between the count
    // and the end of the stream are kept, but do not count in the length.
    if (capture.flux) capture.flux->recueillir_capte(std::chrono::seconds(1));
    const std::uint64_t n = capture.echantillons ? capture.echantillons->longueur() : 0;
    capture.flux.reset();
    std::vector<float> echantillons;
    if (capture.echantillons) echantillons = capture.echantillons->extraire();
    capture.echantillons.reset();
    Reduction reduction;
    reduction.duree_ms = duree_ms(n, capture.frequence, capture.canaux);
    reduction.echantillons = reduire_16k_mono(std::move(echantillons), capture.canaux, capture.frequence);
    return reduction;
}

Porte appliquer_portes(std::span<const float> x, std::uint64_t duree, const Reglages& reglages) {
    if (reglages.min_duration_ms > duree) return Porte::TropCourte;
    if (x.empty()) return Porte::AucunSon;
    float somme = -0.0f;
    for (float v : x) somme += v * v;
    const float moyenne = somme / static_cast<float>(x.size());
    if (moyenne == 0.0f) return Porte::AucunSon;
    // A sample that is not a number makes both comparisons false: kept.
    if (std::sqrt(moyenne) < reglages.silence_threshold) return Porte::TropFaible;
    return Porte::Gardee;
}

// -------------------------------------------------------------------- WAV

namespace {

// Inline in the conversion loop, where a call per sample cost as much as
// the conversion: a NaN is replaced by 0 before the clamps, which keep every
// other value as they are.
inline std::int16_t echantillon_pcm(float x) {
    const float v = std::min(std::max(std::isnan(x) ? 0.0f : x, -1.0f), 1.0f) * 32767.0f;
    return static_cast<std::int16_t>(std::min(std::max(v, -32768.0f), 32767.0f));
}

// A little-endian value at `p`.
void poser_u32(char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void poser_u16(char* p, std::uint16_t v) {
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>(v >> 8);
}

constexpr std::size_t EN_TETE_WAV = 44;

}  // namespace

std::string_view ImageWav::octets() const {
    return {reinterpret_cast<const char*>(stockage_.data()), taille_};
}

ImageWav image_wav(std::vector<float> echantillons) {
    const std::size_t n = echantillons.size();
    const std::size_t taille = EN_TETE_WAV + 2 * n;
    // The image is built over the samples' own memory, which is already in
    // use: a new buffer of this size would cost a page fault every 4 KiB.
    // From 22 samples on, the samples' bytes hold it.
    if (n * sizeof(float) < taille) echantillons.resize((taille + sizeof(float) - 1) / sizeof(float));
    char* octets = reinterpret_cast<char*>(echantillons.data());

    // Each sample's 16-bit value over the start of the storage: value i lands
    // on bytes 2i and 2i + 1, which belong to samples already read. A block
    // is read whole before its values are written.
    constexpr std::size_t BLOC = 16;
    std::size_t i = 0;
    for (; i + BLOC <= n; i += BLOC) {
        std::uint16_t valeurs[BLOC];
        for (std::size_t k = 0; k < BLOC; ++k) valeurs[k] = static_cast<std::uint16_t>(echantillon_pcm(echantillons[i + k]));
        for (std::size_t k = 0; k < BLOC; ++k) poser_u16(octets + 2 * (i + k), valeurs[k]);
    }
    for (; i < n; ++i) {
        const auto v = static_cast<std::uint16_t>(echantillon_pcm(echantillons[i]));
        poser_u16(octets + 2 * i, v);
    }
    // Then moved behind the header.
    std::memmove(octets + EN_TETE_WAV, octets, 2 * n);

    const auto donnees = static_cast<std::uint32_t>(2 * n);
    std::memcpy(octets, "RIFF", 4);
    poser_u32(octets + 4, 36 + donnees);
    std::memcpy(octets + 8, "WAVEfmt ", 8);
    poser_u32(octets + 16, 16);
    poser_u16(octets + 20, 1);      // PCM
    poser_u16(octets + 22, 1);      // mono
    poser_u32(octets + 24, 16000);  // samples per second
    poser_u32(octets + 28, 32000);  // bytes per second
    poser_u16(octets + 32, 2);      // block alignment
    poser_u16(octets + 34, 16);     // bits per sample
    std::memcpy(octets + 36, "data", 4);
    poser_u32(octets + 40, donnees);
    return ImageWav(std::move(echantillons), taille);
}

// ------------------------------------------------------------------ beeps

std::vector<float> table_bip(std::uint32_t frequence_hz, std::uint32_t duree, std::uint32_t frequence_sortie) {
    const std::uint64_t r = frequence_sortie;
    const std::uint64_t p = std::uint64_t{duree} * r;
    if (frequence_hz == 0 || duree == 0 || r == 0 || p < 1000) return {};
    const std::uint64_t n = p / 1000;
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
