#include "cadre/mesure_boucle.hpp"

#include <fmt/format.h>

#include "plateforme/fils.hpp"
#include "plateforme/processus.hpp"
#include "base/sorties.hpp"

namespace ivorel::cadre {

namespace {

long long millisecondes(HorlogeBoucle::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// "boucle d'événements : arrêt de N ms", with ", dont M ms en attente d'un
// processeur" when that part is known.
std::string ligne_arret(const ArretBoucle& arret) {
    if (!arret.attente_processeur)
        return fmt::format("boucle d'événements : arrêt de {} ms\n", millisecondes(arret.duree));
    return fmt::format("boucle d'événements : arrêt de {} ms, dont {} ms en attente d'un processeur\n",
                       millisecondes(arret.duree), millisecondes(*arret.attente_processeur));
}

}  // namespace

// What the meter's thread and its ticks share; a tick still queued when the
// meter goes keeps it alive.
struct MesureurBoucle::Etat {
    std::mutex m;
    std::condition_variable cv;
    bool arret = false;
    // The meter's thread runs: the wait for the tick in flight counts.
    bool actif = false;
    // The number of the last tick that ran, and the stall it ended.
    std::uint64_t couru = 0;
    ArretBoucle dernier_arret;
    // When the loop was last seen running.
    HorlogeBoucle::time_point dernier{};
    // The loop thread's whole wait for a processor when it was last seen
    // running.
    std::optional<std::chrono::nanoseconds> attente_vue;
    ArretBoucle plus_long;

    // On the loop: tick `tick` runs. Once stopped, the figures stay.
    void passer(std::uint64_t tick) {
        // Read on the loop's own thread, outside the lock.
        const auto attente = plateforme::attente_processeur_du_fil();
        {
            std::lock_guard verrou(m);
            if (arret) return;
            const auto maintenant = HorlogeBoucle::now();
            dernier_arret = {maintenant - dernier, dernier, std::nullopt};
            if (attente && attente_vue)
                dernier_arret.attente_processeur =
                    std::chrono::duration_cast<HorlogeBoucle::duration>(*attente - *attente_vue);
            attente_vue = attente;
            dernier = maintenant;
            if (dernier_arret.duree > plus_long.duree) plus_long = dernier_arret;
            couru = tick;
        }
        cv.notify_all();
    }
};

MesureurBoucle::MesureurBoucle(Poster poster, MesureBoucle mode, Ecrire ecrire)
    : poster_(std::move(poster)),
      ecrire_(ecrire ? std::move(ecrire) : Ecrire([](std::string_view ligne) { ecrire_erreurs(ligne); })),
      etat_(std::make_shared<Etat>()),
      mode_(mode) {}

MesureurBoucle::~MesureurBoucle() { boucle_terminee(); }

void MesureurBoucle::boucle_demarree() {
    std::lock_guard verrou(mutex_);
    if (boucle_ != Boucle::PasEncore) return;
    boucle_ = Boucle::EnMarche;
    if (mode_ != MesureBoucle::Eteinte) demarrer_fil();
}

void MesureurBoucle::demander() {
    std::lock_guard verrou(mutex_);
    if (mode_ == MesureBoucle::Eteinte) mode_ = MesureBoucle::Silencieuse;
    if (boucle_ == Boucle::EnMarche && !fil_.joinable()) demarrer_fil();
}

void MesureurBoucle::demarrer_fil() {
    {
        std::lock_guard v(etat_->m);
        etat_->actif = true;
        etat_->dernier = HorlogeBoucle::now();
    }
    // The loop thread's first reading of its wait for a processor, queued
    // before the first tick.
    poster_([e = etat_] {
        const auto attente = plateforme::attente_processeur_du_fil();
        std::lock_guard v(e->m);
        e->attente_vue = attente;
    });
    fil_ = std::thread(&MesureurBoucle::mesurer, this, mode_);
}

void MesureurBoucle::boucle_terminee() {
    std::lock_guard verrou(mutex_);
    const bool mesurait = boucle_ == Boucle::EnMarche && fil_.joinable();
    boucle_ = Boucle::Finie;
    if (!mesurait) return;
    ArretBoucle plus_long;
    {
        std::lock_guard v(etat_->m);
        etat_->arret = true;
        // The loop's last stretch, up to its end, counts as a stall too.
        const auto maintenant = HorlogeBoucle::now();
        if (maintenant - etat_->dernier > etat_->plus_long.duree)
            etat_->plus_long = {maintenant - etat_->dernier, etat_->dernier, std::nullopt};
        etat_->actif = false;
        plus_long = etat_->plus_long;
    }
    etat_->cv.notify_all();
    fil_.join();
    if (mode_ == MesureBoucle::Journalisee)
        ecrire_(fmt::format("boucle d'événements : plus long arrêt {} ms\n", millisecondes(plus_long.duree)));
}

ArretBoucle MesureurBoucle::plus_long() const {
    std::lock_guard v(etat_->m);
    ArretBoucle r = etat_->plus_long;
    if (etat_->actif) {
        const auto en_cours = HorlogeBoucle::now() - etat_->dernier;
        if (en_cours > r.duree) r = {en_cours, etat_->dernier, std::nullopt};
    }
    return r;
}

void MesureurBoucle::mesurer(MesureBoucle mode) {
    plateforme::nommer_fil("mesure-boucle");
    const std::shared_ptr<Etat> e = etat_;
    std::unique_lock v(e->m);
    for (std::uint64_t tick = 1;; ++tick) {
        if (e->cv.wait_until(v, e->dernier + PERIODE_MESURE_BOUCLE, [&] { return e->arret; })) return;
        v.unlock();
        poster_([e, tick] { e->passer(tick); });
        v.lock();
        // A loop that has ended never runs it: the stop ends the wait.
        e->cv.wait(v, [&] { return e->arret || e->couru == tick; });
        if (e->couru != tick) return;
        const ArretBoucle arret = e->dernier_arret;
        if (mode == MesureBoucle::Journalisee && arret.duree >= SEUIL_JOURNAL_BOUCLE) {
            v.unlock();
            ecrire_(ligne_arret(arret));
            v.lock();
        }
    }
}

}  // namespace ivorel::cadre
