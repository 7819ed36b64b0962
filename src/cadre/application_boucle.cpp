/*
 * Adds to the screenless application an event loop of its own: one thread that takes work from a
 * queue and runs it in order, one piece at a time. Other threads push work under the mutex and
 * wake the loop through the condition variable. Once fini_ is set, queued work is discarded and
 * new work from other threads is not accepted.
 */
#include "cadre/application_boucle.hpp"

#include <future>
#include <optional>

namespace ivorel::cadre {

namespace {
// Set by each loop thread to its own application, so sur_boucle needs no lock and stays correct
// when several applications exist.
thread_local const ApplicationAvecBoucle* boucle_du_fil = nullptr;
}

ApplicationAvecBoucle::ApplicationAvecBoucle() { lancer_boucle(); }

ApplicationAvecBoucle::ApplicationAvecBoucle(Montage montage, ContexteApplication contexte)
    : ApplicationSansEcran(std::move(montage), std::move(contexte)) {
    lancer_boucle();
}

// Runs the base class's start on the loop thread and hands its result back; r is filled whenever
// the wait succeeds.
Resultat<void> ApplicationAvecBoucle::demarrer() {
    std::optional<Resultat<void>> r;
    auto attente = executer_et_attendre([&] { r.emplace(ApplicationSansEcran::demarrer()); });
    if (!attente) return attente;
    return std::move(*r);
}

void ApplicationAvecBoucle::lancer_boucle() {
    fil_ = std::thread([this] {
        boucle_du_fil = this;
        for (;;) {
            std::function<void()> travail;
            {
                std::unique_lock verrou(mutex_);
                cv_.wait(verrou, [&] { return fini_ || !file_.empty(); });
                // Tested before the queue, so stopping takes precedence over work still waiting.
                if (fini_) {
                    file_.clear();
                    return;
                }
                travail = std::move(file_.front());
                file_.pop_front();
            }
            // Runs with the mutex released, so the work may itself queue more work.
            travail();
        }
    });
    boucle_demarree();
}

// The plugins stop while the loop still runs: a handler of theirs may be
// waiting for it.
ApplicationAvecBoucle::~ApplicationAvecBoucle() {
    arreter_plugins();
    arreter();
}

void ApplicationAvecBoucle::arreter() {
    boucle_terminee();
    {
        std::lock_guard verrou(mutex_);
        fini_ = true;
    }
    cv_.notify_all();
    // A thread cannot join itself, so a call from the loop only sets the flag and returns.
    if (fil_.joinable() && !sur_boucle()) fil_.join();
}

bool ApplicationAvecBoucle::sur_boucle() const { return boucle_du_fil == this; }

void ApplicationAvecBoucle::executer_sur_boucle(std::function<void()> travail) {
    if (sur_boucle()) {
        travail();
        return;
    }
    {
        std::lock_guard verrou(mutex_);
        if (fini_) return;
        file_.push_back(std::move(travail));
    }
    cv_.notify_all();
}

Resultat<void> ApplicationAvecBoucle::executer_et_attendre(std::function<void()> travail) {
    // Queuing here would deadlock: the loop would wait for work that only it can run.
    if (sur_boucle()) {
        travail();
        return reussi();
    }
    auto fait = std::make_shared<std::promise<void>>();
    auto futur = fait->get_future();
    {
        std::lock_guard verrou(mutex_);
        if (fini_) return echec("la boucle d'événements est terminée");
        file_.push_back([fait, travail = std::move(travail)] {
            travail();
            fait->set_value();
        });
    }
    cv_.notify_all();
    try {
        futur.get();
    } catch (const std::future_error&) {
        return echec("la boucle d'événements est terminée");
    }
    return reussi();
}

}  // namespace ivorel::cadre
