// A recording audio host for tests and benchmarks: devices described by the
// test, streams that the test feeds with input blocks, an output "device" that
// pulls a set number of frames when its stream starts, and a record of what
// was opened and is still open.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plateforme/audio.hpp"

namespace ivorel::plateforme {

// One device as the test describes it. An empty error text means success.
struct DescriptionPeripherique {
    std::optional<std::string> nom;  // nothing: the name cannot be read
    std::vector<PlageConfiguration> plages;
    std::string erreur_plages;
    ConfigurationAudio configuration_defaut{1, 16000, FormatEchantillon::F32};
    std::string erreur_configuration;
    std::string erreur_construction;
    std::string erreur_demarrage;
};

// A stream that was built, as recorded.
struct FluxConstruit {
    std::string peripherique;  // the device's name, or "" when it has none
    bool sortie = false;
    ConfigurationAudio configuration;
    bool demarre = false;
};

class HoteAudioFactice : public HoteAudio {
public:
    HoteAudioFactice();
    ~HoteAudioFactice() override;

    // --- what the test sets up (before the code under test runs)
    std::vector<DescriptionPeripherique> entrees_decrites;
    std::optional<std::size_t> indice_entree_defaut;  // into entrees_decrites
    std::string erreur_enumeration;                   // non-empty: entrees() fails
    std::optional<DescriptionPeripherique> sortie_decrite;
    // Frames the output device pulls, in buffers of `taille_tampon_sortie`
    // samples, when an output stream starts.
    std::size_t trames_tirees_au_demarrage = 0;
    std::size_t taille_tampon_sortie = 256;
    // Non-empty: an output stream reports this error once it has started.
    std::string erreur_pendant_sortie;

    // --- the host
    std::unique_ptr<PeripheriqueAudio> entree_par_defaut() override;
    Resultat<std::vector<std::unique_ptr<PeripheriqueAudio>>> entrees() override;
    std::unique_ptr<PeripheriqueAudio> sortie_par_defaut() override;

    // --- what the test reads back or does
    std::vector<FluxConstruit> flux_construits() const;
    int peripheriques_ouverts() const;
    int flux_ouverts() const;
    // Delivers one block to the newest open input stream, as its thread would.
    // False when no input stream is open.
    bool envoyer(const BlocEntree& bloc);
    // Reports a stream error from the newest open input stream.
    bool signaler_erreur_entree(const std::string& erreur);
    // Every sample the output device pulled.
    std::vector<float> sortie_tiree() const;
    // When the last output stream started and when it was released.
    std::optional<std::chrono::steady_clock::time_point> debut_sortie() const;
    std::optional<std::chrono::steady_clock::time_point> fin_sortie() const;

    struct Etat;

private:
    std::unique_ptr<PeripheriqueAudio> ouvrir(const DescriptionPeripherique& description, bool sortie);

    std::shared_ptr<Etat> etat_;
};

}  // namespace ivorel::plateforme
