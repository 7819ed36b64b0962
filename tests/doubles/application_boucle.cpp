/*
 * Runs the work queued to an application's loop on a dedicated thread. The queue's callback,
 * reveiller, sets a flag under the mutex and wakes that thread, which clears the flag and pumps
 * the queue until arreter sets fini_. demarrer sends the headless start through the queue and
 * hands its result back to the caller.
 */
#include "doubles/application_boucle.hpp"

#include <optional>

namespace ivorel::cadre {

ApplicationAvecBoucle::ApplicationAvecBoucle() : file_([this] { reveiller(); }) { lancer_boucle(); }

ApplicationAvecBoucle::ApplicationAvecBoucle(Montage montage, ContexteApplication contexte)
    : ApplicationSansEcran(std::move(montage), std::move(contexte)), file_([this] { reveiller(); }) {
    lancer_boucle();
}

Resultat<void> ApplicationAvecBoucle::demarrer() {
    std::optional<Resultat<void>> r;
    auto attente = executer_et_attendre([&] { r.emplace(ApplicationSansEcran::demarrer()); });
    // If the wait fails, r may still be empty, so this return must come before it is dereferenced.
    if (!attente) return attente;
    return std::move(*r);
}

void ApplicationAvecBoucle::lancer_boucle() {
    fil_ = std::thread([this] {
        file_.adopter_fil();
        for (;;) {
            {
                std::unique_lock verrou(mutex_);
                cv_.wait(verrou, [&] { return fini_ || reveil_; });
                if (fini_) return;
                // Cleared before pumping: a wake-up that arrives during pomper sets it again and
                // causes another pass.
                reveil_ = false;
            }
            file_.pomper();
        }
    });
    boucle_demarree();
}

void ApplicationAvecBoucle::reveiller() {
    {
        std::lock_guard verrou(mutex_);
        reveil_ = true;
    }
    cv_.notify_all();
}

// The plugins stop while the loop still runs: a handler of theirs may be
// waiting for it.
ApplicationAvecBoucle::~ApplicationAvecBoucle() {
    arreter_plugins();
    arreter();
}

void ApplicationAvecBoucle::arreter() {
    boucle_terminee();
    file_.terminer();
    {
        std::lock_guard verrou(mutex_);
        fini_ = true;
    }
    cv_.notify_all();
    // A thread cannot join itself, so a call made on the loop skips the join.
    if (fil_.joinable() && !sur_boucle()) fil_.join();
}

bool ApplicationAvecBoucle::sur_boucle() const { return file_.sur_boucle(); }

void ApplicationAvecBoucle::executer_sur_boucle(std::function<void()> travail) {
    (void)file_.executer(std::move(travail));
}

Resultat<void> ApplicationAvecBoucle::executer_et_attendre(std::function<void()> travail) {
    return file_.executer_et_attendre(std::move(travail));
}

}  // namespace ivorel::cadre
