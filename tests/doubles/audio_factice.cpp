/*
 * Simulates an audio host from descriptions set by the test, without sound hardware. The host
 * opens devices and devices build streams; all of them share one Etat, which counts open devices,
 * lists live streams and records what was built, started and played. Input reaches the program
 * when the test calls envoyer on the host, whereas output is pulled in full inside jouer, on the
 * caller's thread. A single lock guards the state and stays held during the program's callbacks.
 */
#include "doubles/audio_factice.hpp"

#include <algorithm>

namespace ivorel::plateforme {

namespace {
class FluxFactice;
}

// The mutex is recursive because callbacks run with it held and may call back into the host or a
// stream on the same thread. A callback must not wait for another thread that needs this state, or
// both block. ouverts holds plain pointers that the streams add and remove themselves; construits
// only grows, so an index into it stays valid.
struct HoteAudioFactice::Etat {
    mutable std::recursive_mutex verrou;
    int peripheriques = 0;
    std::vector<FluxConstruit> construits;
    std::vector<FluxFactice*> ouverts;
    std::vector<float> tire;
    std::optional<std::chrono::steady_clock::time_point> debut_sortie;
    std::optional<std::chrono::steady_clock::time_point> fin_sortie;
};

namespace {

// trames counts frames, while taille_tampon counts samples over all channels.
struct ReglagesSortie {
    std::size_t trames = 0;
    std::size_t taille_tampon = 256;
    std::string erreur;
};

class FluxFactice : public FluxAudio {
public:
    FluxFactice(std::shared_ptr<HoteAudioFactice::Etat> etat, std::size_t indice, bool sortie,
                std::uint16_t canaux, RappelEntree entree, RappelSortie donnees_sortie, RappelErreur erreur,
                std::string erreur_demarrage, ReglagesSortie reglages)
        : etat_(std::move(etat)),
          indice_(indice),
          sortie_(sortie),
          canaux_(canaux),
          entree_(std::move(entree)),
          donnees_sortie_(std::move(donnees_sortie)),
          erreur_(std::move(erreur)),
          erreur_demarrage_(std::move(erreur_demarrage)),
          reglages_(std::move(reglages)) {
        std::lock_guard verrou(etat_->verrou);
        etat_->ouverts.push_back(this);
    }

    ~FluxFactice() override {
        // envoyer holds this lock through the callback, so destroying a stream from another thread
        // waits for a callback in progress to finish.
        std::lock_guard verrou(etat_->verrou);
        std::erase(etat_->ouverts, this);
        // Set for any output stream destroyed, even one that was never started; the last one
        // destroyed gives the time.
        if (sortie_) etat_->fin_sortie = std::chrono::steady_clock::now();
    }

    Resultat<void> jouer() override {
        std::lock_guard verrou(etat_->verrou);
        // After a failed start the stream stays in ouverts until it is destroyed, but is not
        // marked as started and receives no input.
        if (!erreur_demarrage_.empty()) return echec(erreur_demarrage_);
        etat_->construits[indice_].demarre = true;
        demarre_ = true;
        if (sortie_) {
            etat_->debut_sortie = std::chrono::steady_clock::now();
            const std::size_t c = std::max<std::size_t>(canaux_, 1);
            // 300 frames on 2 channels make 600 samples, pulled with a buffer size of 256 as 256,
            // 256 and 88. Zero channels count as one. The buffer size must be above zero, or reste
            // would never shrink.
            std::size_t reste = reglages_.trames * c;
            std::vector<float> tampon;
            while (reste > 0) {
                // Refilled before each callback, so a sample the program leaves unwritten appears
                // in tire as 12345 rather than as silence or the previous buffer's data.
                tampon.assign(std::min(reste, reglages_.taille_tampon), 12345.0f);
                donnees_sortie_(tampon);
                etat_->tire.insert(etat_->tire.end(), tampon.begin(), tampon.end());
                reste -= tampon.size();
            }
            // Reported after every requested sample has been pulled, and before jouer returns
            // success.
            if (!reglages_.erreur.empty() && erreur_) erreur_(reglages_.erreur);
        }
        return reussi();
    }

    bool entree() const { return !sortie_ && demarre_; }
    void envoyer(const BlocEntree& bloc) {
        if (entree_) entree_(bloc);
    }
    void signaler(const std::string& texte) {
        if (erreur_) erreur_(texte);
    }

private:
    std::shared_ptr<HoteAudioFactice::Etat> etat_;
    std::size_t indice_;
    bool sortie_;
    std::uint16_t canaux_;
    RappelEntree entree_;
    RappelSortie donnees_sortie_;
    RappelErreur erreur_;
    std::string erreur_demarrage_;
    ReglagesSortie reglages_;
    bool demarre_ = false;
};

// A device counts as open from construction to destruction. Its streams keep their own reference
// to the state and copies of the settings, so they can outlive it.
class PeripheriqueFactice : public PeripheriqueAudio {
public:
    PeripheriqueFactice(std::shared_ptr<HoteAudioFactice::Etat> etat, DescriptionPeripherique description,
                        bool sortie, ReglagesSortie reglages)
        : etat_(std::move(etat)), description_(std::move(description)), sortie_(sortie),
          reglages_(std::move(reglages)) {
        std::lock_guard verrou(etat_->verrou);
        ++etat_->peripheriques;
    }
    ~PeripheriqueFactice() override {
        std::lock_guard verrou(etat_->verrou);
        --etat_->peripheriques;
    }

    Resultat<std::string> nom() const override {
        // A description without a name makes this call fail; a stream built from such a device is
        // recorded under an empty name.
        if (!description_.nom) return echec("nom illisible");
        return *description_.nom;
    }
    Resultat<std::vector<PlageConfiguration>> configurations_entree() override {
        if (!description_.erreur_plages.empty()) return echec(description_.erreur_plages);
        return description_.plages;
    }
    Resultat<ConfigurationAudio> configuration_entree_defaut() override { return configuration(); }
    Resultat<ConfigurationAudio> configuration_sortie_defaut() override { return configuration(); }

    Resultat<std::unique_ptr<FluxAudio>> construire_flux_entree(std::uint16_t canaux, std::uint32_t frequence,
                                                                FormatEchantillon format, RappelEntree donnees,
                                                                RappelErreur erreur) override {
        return construire(false, {canaux, frequence, format}, std::move(donnees), {}, std::move(erreur));
    }
    Resultat<std::unique_ptr<FluxAudio>> construire_flux_sortie(std::uint16_t canaux, std::uint32_t frequence,
                                                                RappelSortie donnees,
                                                                RappelErreur erreur) override {
        return construire(true, {canaux, frequence, FormatEchantillon::F32}, {}, std::move(donnees),
                          std::move(erreur));
    }

private:
    Resultat<ConfigurationAudio> configuration() const {
        if (!description_.erreur_configuration.empty()) return echec(description_.erreur_configuration);
        return description_.configuration_defaut;
    }

    Resultat<std::unique_ptr<FluxAudio>> construire(bool sortie, ConfigurationAudio config, RappelEntree entree,
                                                    RappelSortie donnees_sortie, RappelErreur erreur) {
        // A refused construction adds nothing to construits.
        if (!description_.erreur_construction.empty()) return echec(description_.erreur_construction);
        std::size_t indice;
        {
            std::lock_guard verrou(etat_->verrou);
            // The index is read and the record added under one lock, so two devices building at
            // once cannot share an index. jouer uses it later to turn the record's final false,
            // the started mark, into true.
            indice = etat_->construits.size();
            etat_->construits.push_back({description_.nom.value_or(""), sortie, config, false});
        }
        return std::unique_ptr<FluxAudio>(std::make_unique<FluxFactice>(
            etat_, indice, sortie, config.canaux, std::move(entree), std::move(donnees_sortie),
            std::move(erreur), description_.erreur_demarrage, reglages_));
    }

    std::shared_ptr<HoteAudioFactice::Etat> etat_;
    DescriptionPeripherique description_;
    bool sortie_;
    ReglagesSortie reglages_;
};

}  // namespace

HoteAudioFactice::HoteAudioFactice() : etat_(std::make_shared<Etat>()) {}
HoteAudioFactice::~HoteAudioFactice() = default;

std::unique_ptr<PeripheriqueAudio> HoteAudioFactice::ouvrir(const DescriptionPeripherique& description,
                                                           bool sortie) {
    // The description and output settings are copied now, so changing the host's fields afterwards
    // affects only devices opened later.
    return std::make_unique<PeripheriqueFactice>(
        etat_, description, sortie,
        ReglagesSortie{trames_tirees_au_demarrage, taille_tampon_sortie, erreur_pendant_sortie});
}

std::unique_ptr<PeripheriqueAudio> HoteAudioFactice::entree_par_defaut() {
    // An unset index or one past the end means no default input: with two inputs described, 1 is
    // the last that works.
    if (!indice_entree_defaut || *indice_entree_defaut >= entrees_decrites.size()) return nullptr;
    return ouvrir(entrees_decrites[*indice_entree_defaut], false);
}

Resultat<std::vector<std::unique_ptr<PeripheriqueAudio>>> HoteAudioFactice::entrees() {
    if (!erreur_enumeration.empty()) return echec(erreur_enumeration);
    std::vector<std::unique_ptr<PeripheriqueAudio>> liste;
    // Each call opens new devices, which count in peripheriques_ouverts until the caller destroys
    // them.
    for (const auto& description : entrees_decrites) liste.push_back(ouvrir(description, false));
    return liste;
}

std::unique_ptr<PeripheriqueAudio> HoteAudioFactice::sortie_par_defaut() {
    if (!sortie_decrite) return nullptr;
    return ouvrir(*sortie_decrite, true);
}

std::vector<FluxConstruit> HoteAudioFactice::flux_construits() const {
    std::lock_guard verrou(etat_->verrou);
    return etat_->construits;
}

int HoteAudioFactice::peripheriques_ouverts() const {
    std::lock_guard verrou(etat_->verrou);
    return etat_->peripheriques;
}

int HoteAudioFactice::flux_ouverts() const {
    std::lock_guard verrou(etat_->verrou);
    return static_cast<int>(etat_->ouverts.size());
}

namespace {
// The newest started input stream; the state must be locked.
FluxFactice* entree_ouverte(const HoteAudioFactice::Etat& etat) {
    // The list is in order of construction, so of two started inputs the one built last is chosen,
    // even if the other was started after it.
    for (auto it = etat.ouverts.rbegin(); it != etat.ouverts.rend(); ++it)
        if ((*it)->entree()) return *it;
    return nullptr;
}
}  // namespace

bool HoteAudioFactice::envoyer(const BlocEntree& bloc) {
    std::lock_guard verrou(etat_->verrou);
    FluxFactice* flux = entree_ouverte(*etat_);
    // The lock taken above keeps the stream from leaving the list between the search and the call.
    // With no started input the block is dropped and false returned.
    if (flux != nullptr) flux->envoyer(bloc);
    return flux != nullptr;
}

bool HoteAudioFactice::signaler_erreur_entree(const std::string& erreur) {
    std::lock_guard verrou(etat_->verrou);
    FluxFactice* flux = entree_ouverte(*etat_);
    if (flux != nullptr) flux->signaler(erreur);
    return flux != nullptr;
}

std::vector<float> HoteAudioFactice::sortie_tiree() const {
    std::lock_guard verrou(etat_->verrou);
    // Holds the samples of all output streams started on this host, one after another; nothing
    // clears it.
    return etat_->tire;
}

std::optional<std::chrono::steady_clock::time_point> HoteAudioFactice::debut_sortie() const {
    std::lock_guard verrou(etat_->verrou);
    // Empty until an output stream starts; each later start overwrites it.
    return etat_->debut_sortie;
}

std::optional<std::chrono::steady_clock::time_point> HoteAudioFactice::fin_sortie() const {
    std::lock_guard verrou(etat_->verrou);
    return etat_->fin_sortie;
}

}  // namespace ivorel::plateforme
