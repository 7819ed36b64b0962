// The audio host on Linux: the PulseAudio sound server through libpulse and
// its threaded main loop. Input devices are the server's sources other than
// the monitors of its sinks, named by their descriptions: the names the
// system's sound settings show. The default devices are the server's default
// source and sink.
//
// Each look-up opens its own connection to the server; the devices it gives
// and the streams built on them share that connection, which closes with the
// last of them.
#include "plateforme/audio.hpp"
#include "plateforme/linux/bureau/bureau.hpp"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <cstring>
#include <optional>
#include <thread>
#include <utility>

namespace ivorel::plateforme {

namespace {

// Captures arrive in short fragments, so that a stopped capture loses little
// of its end (the server's default fragment is about two seconds). Output
// streams keep the server's default buffer: a whole beep fits in it when the
// stream starts, so that it plays without a gap.
constexpr pa_usec_t LATENCE_ENTREE_US = 20 * PA_USEC_PER_MSEC;

class VerrouBoucle {
public:
    explicit VerrouBoucle(pa_threaded_mainloop* boucle) : boucle_(boucle) {
        pa_threaded_mainloop_lock(boucle_);
    }
    ~VerrouBoucle() { pa_threaded_mainloop_unlock(boucle_); }
    VerrouBoucle(const VerrouBoucle&) = delete;
    VerrouBoucle& operator=(const VerrouBoucle&) = delete;

private:
    pa_threaded_mainloop* boucle_;
};

// One connection to the sound server with its main-loop thread.
class Connexion {
public:
    static Resultat<std::shared_ptr<Connexion>> ouvrir();
    ~Connexion();
    Connexion(const Connexion&) = delete;
    Connexion& operator=(const Connexion&) = delete;

    pa_threaded_mainloop* boucle() const { return boucle_; }
    pa_context* contexte() const { return contexte_; }

    // The text of the connection's last error; the loop must be locked.
    std::string erreur() const { return pa_strerror(pa_context_errno(contexte_)); }

    // Waits, the loop locked, until `operation` has ended, and releases it.
    // False when the operation could not be sent.
    bool attendre(pa_operation* operation) const {
        if (operation == nullptr) return false;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
            pa_threaded_mainloop_wait(boucle_);
        pa_operation_unref(operation);
        return true;
    }

    void signaler() const { pa_threaded_mainloop_signal(boucle_, 0); }

private:
    Connexion() = default;
    static void sur_etat(pa_context*, void* boucle) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(boucle), 0);
    }

    pa_threaded_mainloop* boucle_ = nullptr;
    pa_context* contexte_ = nullptr;
};

Resultat<std::shared_ptr<Connexion>> Connexion::ouvrir() {
    std::shared_ptr<Connexion> c(new Connexion);
    c->boucle_ = pa_threaded_mainloop_new();
    if (c->boucle_ == nullptr) return echec("boucle du serveur de son non créée");
    std::optional<std::string> erreur;
    {
        VerrouBoucle verrou(c->boucle_);
        c->contexte_ = pa_context_new(pa_threaded_mainloop_get_api(c->boucle_), "Ivorel");
        if (c->contexte_ == nullptr) return echec("connexion au serveur de son non créée");
        pa_context_set_state_callback(c->contexte_, &Connexion::sur_etat, c->boucle_);
        if (pa_threaded_mainloop_start(c->boucle_) < 0) return echec("boucle du serveur de son non démarrée");
        if (pa_context_connect(c->contexte_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            erreur = c->erreur();
        } else {
            for (;;) {
                pa_context_state_t etat = pa_context_get_state(c->contexte_);
                if (etat == PA_CONTEXT_READY) break;
                if (!PA_CONTEXT_IS_GOOD(etat)) {
                    erreur = c->erreur();
                    break;
                }
                pa_threaded_mainloop_wait(c->boucle_);
            }
        }
    }
    if (erreur) return echec(*erreur);
    return c;
}

Connexion::~Connexion() {
    if (boucle_ == nullptr) return;
    {
        VerrouBoucle verrou(boucle_);
        if (contexte_ != nullptr) {
            pa_context_set_state_callback(contexte_, nullptr, nullptr);
            pa_context_disconnect(contexte_);
            pa_context_unref(contexte_);
        }
    }
    pa_threaded_mainloop_stop(boucle_);
    pa_threaded_mainloop_free(boucle_);
}

// What the server says of one source or sink.
struct InfoPeripherique {
    std::string nom_serveur;
    std::string description;
    pa_sample_spec spec{};
    bool moniteur = false;
};

InfoPeripherique info_depuis(const char* nom, const char* description, const pa_sample_spec& spec,
                             bool moniteur) {
    InfoPeripherique info;
    info.nom_serveur = nom != nullptr ? nom : "";
    info.description = description != nullptr ? description : "";
    info.spec = spec;
    info.moniteur = moniteur;
    return info;
}

struct CollecteInfos {
    const Connexion* connexion;
    std::vector<InfoPeripherique> infos;
    bool erreur = false;
};

void sur_source(pa_context*, const pa_source_info* i, int fin, void* donnees) {
    auto* collecte = static_cast<CollecteInfos*>(donnees);
    if (fin < 0) collecte->erreur = true;
    if (fin == 0 && i != nullptr)
        collecte->infos.push_back(
            info_depuis(i->name, i->description, i->sample_spec, i->monitor_of_sink != PA_INVALID_INDEX));
    if (fin != 0) collecte->connexion->signaler();
}

void sur_sink(pa_context*, const pa_sink_info* i, int fin, void* donnees) {
    auto* collecte = static_cast<CollecteInfos*>(donnees);
    if (fin < 0) collecte->erreur = true;
    if (fin == 0 && i != nullptr)
        collecte->infos.push_back(info_depuis(i->name, i->description, i->sample_spec, false));
    if (fin != 0) collecte->connexion->signaler();
}

struct NomsParDefaut {
    const Connexion* connexion;
    std::string source;
    std::string sink;
};

void sur_serveur(pa_context*, const pa_server_info* i, void* donnees) {
    auto* noms = static_cast<NomsParDefaut*>(donnees);
    if (i != nullptr) {
        if (i->default_source_name != nullptr) noms->source = i->default_source_name;
        if (i->default_sink_name != nullptr) noms->sink = i->default_sink_name;
    }
    noms->connexion->signaler();
}

// Loop locked.
std::optional<NomsParDefaut> noms_par_defaut(const Connexion& c) {
    NomsParDefaut noms{&c, {}, {}};
    if (!c.attendre(pa_context_get_server_info(c.contexte(), &sur_serveur, &noms))) return std::nullopt;
    return noms;
}

// The source or sink of that server name. Loop locked.
std::optional<InfoPeripherique> info_par_nom(const Connexion& c, const std::string& nom, bool sortie) {
    if (nom.empty()) return std::nullopt;
    CollecteInfos collecte{&c, {}, false};
    pa_operation* op = sortie
        ? pa_context_get_sink_info_by_name(c.contexte(), nom.c_str(), &sur_sink, &collecte)
        : pa_context_get_source_info_by_name(c.contexte(), nom.c_str(), &sur_source, &collecte);
    if (!c.attendre(op) || collecte.infos.empty()) return std::nullopt;
    return std::move(collecte.infos.front());
}

std::optional<FormatEchantillon> format_depuis(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_S16NE: return FormatEchantillon::I16;
        case PA_SAMPLE_FLOAT32NE: return FormatEchantillon::F32;
        default: return std::nullopt;
    }
}

// A stream of one connection, input or output.
class FluxPulse : public FluxAudio {
public:
    FluxPulse(std::shared_ptr<Connexion> connexion, RappelErreur erreur)
        : connexion_(std::move(connexion)), erreur_(std::move(erreur)) {}

    // An output stream that was started plays out what the server already
    // holds of it, and closes itself then, without holding up the caller.
    ~FluxPulse() override {
        VerrouBoucle verrou(connexion_->boucle());
        if (flux_ == nullptr) return;
        pa_stream_set_state_callback(flux_, nullptr, nullptr);
        pa_stream_set_read_callback(flux_, nullptr, nullptr);
        pa_stream_set_write_callback(flux_, nullptr, nullptr);
        if (sortie && joue_ && PA_STREAM_IS_GOOD(pa_stream_get_state(flux_))) {
            auto* fin = new FinLecture{connexion_, flux_};
            if (pa_operation* op = pa_stream_drain(flux_, &FinLecture::sur_vidange, fin)) {
                pa_operation_unref(op);
                return;
            }
            delete fin;
        }
        fermer(flux_);
    }

    // Creates and connects the stream, corked. Loop locked.
    std::optional<std::string> connecter(const char* nom_flux, const std::string& peripherique,
                                         const pa_sample_spec& spec, bool sortie) {
        pa_context* ctx = connexion_->contexte();
        pa_channel_map carte;
        pa_channel_map_init_extend(&carte, spec.channels, PA_CHANNEL_MAP_DEFAULT);
        flux_ = pa_stream_new(ctx, nom_flux, &spec, &carte);
        if (flux_ == nullptr) return connexion_->erreur();
        taille_trame_ = pa_frame_size(&spec);
        pa_stream_set_state_callback(flux_, &FluxPulse::sur_etat, this);

        pa_buffer_attr attributs;
        attributs.maxlength = static_cast<std::uint32_t>(-1);
        attributs.tlength = static_cast<std::uint32_t>(-1);
        attributs.prebuf = static_cast<std::uint32_t>(-1);
        attributs.minreq = static_cast<std::uint32_t>(-1);
        attributs.fragsize = static_cast<std::uint32_t>(-1);
        int r;
        if (sortie) {
            pa_stream_set_write_callback(flux_, &FluxPulse::sur_ecriture, this);
            r = pa_stream_connect_playback(flux_, peripherique.c_str(), nullptr, PA_STREAM_START_CORKED, nullptr,
                                           nullptr);
        } else {
            attributs.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(LATENCE_ENTREE_US, &spec));
            pa_stream_set_read_callback(flux_, &FluxPulse::sur_lecture, this);
            r = pa_stream_connect_record(flux_, peripherique.c_str(), &attributs,
                                         static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED |
                                                                        PA_STREAM_ADJUST_LATENCY));
        }
        if (r < 0) return connexion_->erreur();
        capture_ = !sortie;
        for (;;) {
            pa_stream_state_t etat = pa_stream_get_state(flux_);
            if (etat == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(etat)) return connexion_->erreur();
            pa_threaded_mainloop_wait(connexion_->boucle());
        }
        pret_ = true;
        return std::nullopt;
    }

    // Returns once the server has taken the uncorking: an output stream's
    // data is then in the server's hands (it was given when the stream
    // connected), and plays on the sink's next round.
    Resultat<void> jouer() override {
        VerrouBoucle verrou(connexion_->boucle());
        succes_ = false;
        if (!connexion_->attendre(pa_stream_cork(flux_, 0, &FluxPulse::sur_succes, this)) || !succes_)
            return echec(connexion_->erreur());
        joue_ = true;
        return reussi();
    }

    // Asks the server how far it has written into the stream, counting what
    // its source has taken from the device and not queued for the stream
    // yet, then reads until the callback has had that much.
    void recueillir_capte(std::chrono::milliseconds limite) override {
        VerrouBoucle verrou(connexion_->boucle());
        if (flux_ == nullptr || !capture_ || !joue_) return;
        pa_context* ctx = connexion_->contexte();
        expire_ = false;
        pa_time_event* echeance = pa_context_rttime_new(
            ctx, pa_rtclock_now() + static_cast<pa_usec_t>(limite.count()) * PA_USEC_PER_MSEC,
            &FluxPulse::sur_echeance, this);
        auto attendre = [&](auto fini) {
            while (!fini() && !expire_ && PA_STREAM_IS_GOOD(pa_stream_get_state(flux_)))
                pa_threaded_mainloop_wait(connexion_->boucle());
            return fini();
        };
        horloge_ = false;
        if (pa_operation* op = pa_stream_update_timing_info(flux_, &FluxPulse::sur_horloge, this)) {
            if (!attendre([&] { return horloge_; })) pa_operation_cancel(op);
            pa_operation_unref(op);
        }
        const pa_timing_info* horloge = horloge_ ? pa_stream_get_timing_info(flux_) : nullptr;
        if (horloge != nullptr && !horloge->write_index_corrupt) {
            const std::uint64_t capte = static_cast<std::uint64_t>(horloge->write_index) +
                                        pa_usec_to_bytes(horloge->source_usec, pa_stream_get_sample_spec(flux_));
            attendre([&] { return recus_ >= capte; });
        }
        if (echeance != nullptr) pa_threaded_mainloop_get_api(connexion_->boucle())->time_free(echeance);
    }

    RappelEntree entree;
    FormatEchantillon format_entree = FormatEchantillon::F32;
    RappelSortie sortie;

private:
    static void sur_horloge(pa_stream*, int, void* donnees) {
        auto* flux = static_cast<FluxPulse*>(donnees);
        flux->horloge_ = true;
        flux->connexion_->signaler();
    }

    static void sur_echeance(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* donnees) {
        auto* flux = static_cast<FluxPulse*>(donnees);
        flux->expire_ = true;
        flux->connexion_->signaler();
    }

    static void sur_etat(pa_stream* s, void* donnees) {
        auto* flux = static_cast<FluxPulse*>(donnees);
        flux->connexion_->signaler();
        if (flux->pret_ && pa_stream_get_state(s) == PA_STREAM_FAILED && flux->erreur_)
            flux->erreur_(flux->connexion_->erreur());
    }

    static void fermer(pa_stream* flux) {
        pa_stream_disconnect(flux);
        pa_stream_unref(flux);
    }

    // A started output stream being played out. Its drain ends on the sound
    // server's loop thread, which closes the stream; the connection is let go
    // from a thread of its own, since the loop cannot stop itself.
    struct FinLecture {
        std::shared_ptr<Connexion> connexion;
        pa_stream* flux;
        static void sur_vidange(pa_stream*, int, void* donnees) {
            auto* fin = static_cast<FinLecture*>(donnees);
            fermer(fin->flux);
            std::thread([fin] { delete fin; }).detach();
        }
    };

    static void sur_succes(pa_stream*, int succes, void* donnees) {
        auto* flux = static_cast<FluxPulse*>(donnees);
        flux->succes_ = succes != 0;
        flux->connexion_->signaler();
    }

    static void sur_lecture(pa_stream* s, std::size_t, void* donnees) {
        auto* flux = static_cast<FluxPulse*>(donnees);
        while (pa_stream_readable_size(s) > 0) {
            const void* octets = nullptr;
            std::size_t taille = 0;
            if (pa_stream_peek(s, &octets, &taille) < 0) {
                if (flux->erreur_) flux->erreur_(flux->connexion_->erreur());
                return;
            }
            if (taille == 0) break;
            // A hole in the recording carries no samples.
            if (octets != nullptr) flux->livrer(octets, taille);
            flux->recus_ += taille;
            pa_stream_drop(s);
        }
        // For a wait in recueillir_capte.
        flux->connexion_->signaler();
    }

    // Hands one block to the data callback, through an aligned copy when the
    // server's memory is not aligned for the sample type.
    void livrer(const void* octets, std::size_t taille) {
        if (!entree) return;
        const std::size_t largeur = format_entree == FormatEchantillon::I16 ? 2 : 4;
        const std::size_t nombre = taille / largeur;
        if (reinterpret_cast<std::uintptr_t>(octets) % largeur != 0) {
            copie_.resize((nombre * largeur + 3) / 4);
            std::memcpy(copie_.data(), octets, nombre * largeur);
            octets = copie_.data();
        }
        if (format_entree == FormatEchantillon::I16)
            entree(BlocEntree(std::span<const std::int16_t>(static_cast<const std::int16_t*>(octets), nombre)));
        else
            entree(BlocEntree(std::span<const float>(static_cast<const float*>(octets), nombre)));
    }

    static void sur_ecriture(pa_stream* s, std::size_t, void* donnees) {
        auto* flux = static_cast<FluxPulse*>(donnees);
        for (;;) {
            std::size_t demande = pa_stream_writable_size(s);
            if (demande == 0 || demande == static_cast<std::size_t>(-1)) return;
            void* octets = nullptr;
            std::size_t taille = demande;
            if (pa_stream_begin_write(s, &octets, &taille) < 0 || octets == nullptr) return;
            taille -= taille % flux->taille_trame_;
            if (taille == 0) {
                pa_stream_cancel_write(s);
                return;
            }
            std::span<float> tampon(static_cast<float*>(octets), taille / sizeof(float));
            if (flux->sortie)
                flux->sortie(tampon);
            else
                std::fill(tampon.begin(), tampon.end(), 0.0f);
            if (pa_stream_write(s, octets, taille, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
        }
    }

    std::shared_ptr<Connexion> connexion_;
    RappelErreur erreur_;
    pa_stream* flux_ = nullptr;
    std::size_t taille_trame_ = 1;
    bool pret_ = false;
    bool succes_ = false;
    bool joue_ = false;
    bool capture_ = false;
    // What the read callback has taken from the server, in bytes (holes
    // included), and the waits of recueillir_capte; under the loop's lock.
    std::uint64_t recus_ = 0;
    bool horloge_ = false;
    bool expire_ = false;
    std::vector<std::uint32_t> copie_;
};

class PeripheriquePulse : public PeripheriqueAudio {
public:
    PeripheriquePulse(std::shared_ptr<Connexion> connexion, InfoPeripherique info, bool sortie)
        : connexion_(std::move(connexion)), info_(std::move(info)), sortie_(sortie) {}

    Resultat<std::string> nom() const override {
        if (info_.description.empty()) return echec("le périphérique n'a pas de nom");
        return info_.description;
    }

    // The server converts between sample formats itself; the device offers its
    // own channel count and rate, in its own format first when that is one the
    // streams carry.
    Resultat<std::vector<PlageConfiguration>> configurations_entree() override {
        if (sortie_) return echec("ce périphérique ne capte pas le son");
        std::vector<PlageConfiguration> plages;
        auto ajouter = [&](FormatEchantillon f) {
            for (const auto& p : plages)
                if (p.format == f) return;
            plages.push_back({info_.spec.channels, info_.spec.rate, info_.spec.rate, f});
        };
        if (auto propre = format_depuis(info_.spec.format)) ajouter(*propre);
        ajouter(FormatEchantillon::F32);
        ajouter(FormatEchantillon::I16);
        return plages;
    }

    Resultat<ConfigurationAudio> configuration_entree_defaut() override {
        if (sortie_) return echec("ce périphérique ne capte pas le son");
        return ConfigurationAudio{info_.spec.channels, info_.spec.rate,
                                  format_depuis(info_.spec.format).value_or(FormatEchantillon::F32)};
    }

    // The server mixes in floating point whatever the sink's own format.
    Resultat<ConfigurationAudio> configuration_sortie_defaut() override {
        if (!sortie_) return echec("ce périphérique ne joue pas le son");
        return ConfigurationAudio{info_.spec.channels, info_.spec.rate, FormatEchantillon::F32};
    }

    Resultat<std::unique_ptr<FluxAudio>> construire_flux_entree(std::uint16_t canaux, std::uint32_t frequence,
                                                                FormatEchantillon format, RappelEntree donnees,
                                                                RappelErreur erreur) override {
        if (sortie_) return echec("ce périphérique ne capte pas le son");
        pa_sample_spec spec;
        if (format == FormatEchantillon::I16)
            spec.format = PA_SAMPLE_S16NE;
        else if (format == FormatEchantillon::F32)
            spec.format = PA_SAMPLE_FLOAT32NE;
        else
            return echec("format " + std::string(nom_format(format)) + " non géré par le serveur de son");
        spec.rate = frequence;
        spec.channels = static_cast<std::uint8_t>(canaux);
        if (canaux > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) return echec("configuration audio invalide");

        auto flux = std::make_unique<FluxPulse>(connexion_, std::move(erreur));
        flux->entree = std::move(donnees);
        flux->format_entree = format;
        std::optional<std::string> probleme;
        {
            VerrouBoucle verrou(connexion_->boucle());
            probleme = flux->connecter("Microphone", info_.nom_serveur, spec, false);
        }
        if (probleme) return echec(*probleme);
        return std::unique_ptr<FluxAudio>(std::move(flux));
    }

    Resultat<std::unique_ptr<FluxAudio>> construire_flux_sortie(std::uint16_t canaux, std::uint32_t frequence,
                                                                RappelSortie donnees,
                                                                RappelErreur erreur) override {
        if (!sortie_) return echec("ce périphérique ne joue pas le son");
        pa_sample_spec spec;
        spec.format = PA_SAMPLE_FLOAT32NE;
        spec.rate = frequence;
        spec.channels = static_cast<std::uint8_t>(canaux);
        if (canaux > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) return echec("configuration audio invalide");

        auto flux = std::make_unique<FluxPulse>(connexion_, std::move(erreur));
        flux->sortie = std::move(donnees);
        std::optional<std::string> probleme;
        {
            VerrouBoucle verrou(connexion_->boucle());
            probleme = flux->connecter("Bip", info_.nom_serveur, spec, true);
        }
        if (probleme) return echec(*probleme);
        return std::unique_ptr<FluxAudio>(std::move(flux));
    }

private:
    std::shared_ptr<Connexion> connexion_;
    InfoPeripherique info_;
    bool sortie_;
};

class HotePulse : public HoteAudio {
public:
    // The default source, unless it is the monitor of a sink: that records
    // what the computer plays, not a microphone.
    std::unique_ptr<PeripheriqueAudio> entree_par_defaut() override { return par_defaut(false); }

    std::unique_ptr<PeripheriqueAudio> sortie_par_defaut() override { return par_defaut(true); }

    Resultat<std::vector<std::unique_ptr<PeripheriqueAudio>>> entrees() override {
        auto connexion = Connexion::ouvrir();
        if (!connexion) return echec(connexion.erreur());
        const Connexion& c = **connexion;
        CollecteInfos collecte{&c, {}, false};
        std::optional<std::string> probleme;
        {
            VerrouBoucle verrou(c.boucle());
            if (!c.attendre(pa_context_get_source_info_list(c.contexte(), &sur_source, &collecte)) ||
                collecte.erreur)
                probleme = c.erreur();
        }
        if (probleme) return echec(*probleme);
        std::vector<std::unique_ptr<PeripheriqueAudio>> peripheriques;
        for (auto& info : collecte.infos)
            if (!info.moniteur)
                peripheriques.push_back(std::make_unique<PeripheriquePulse>(*connexion, std::move(info), false));
        return peripheriques;
    }

private:
    std::unique_ptr<PeripheriqueAudio> par_defaut(bool sortie) {
        auto connexion = Connexion::ouvrir();
        if (!connexion) return nullptr;
        const Connexion& c = **connexion;
        std::optional<InfoPeripherique> info;
        {
            VerrouBoucle verrou(c.boucle());
            if (auto noms = noms_par_defaut(c)) info = info_par_nom(c, sortie ? noms->sink : noms->source, sortie);
        }
        if (!info || info->moniteur) return nullptr;
        return std::make_unique<PeripheriquePulse>(*connexion, std::move(*info), sortie);
    }
};

}  // namespace

HoteAudio& hote_audio_systeme() {
    static HotePulse hote;
    return hote;
}

}  // namespace ivorel::plateforme
