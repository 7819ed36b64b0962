// The headless application with a real event loop: a thread of its own runs
// the work queued to the loop, as the desktop's main thread does, so that
// tests can see which thread a service calls back on and what waits for the
// loop. Everything else is the headless application's.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "doubles/application_sans_ecran.hpp"
#include "cadre/file_boucle.hpp"

namespace ivorel::cadre {

class ApplicationAvecBoucle : public ApplicationSansEcran {
public:
    ApplicationAvecBoucle();
    ApplicationAvecBoucle(Montage montage, ContexteApplication contexte);
    ~ApplicationAvecBoucle() override;

    // The plugins' initialisation and the setup step run on the loop, as
    // the desktop runs them.
    Resultat<void> demarrer() override;

    bool sur_boucle() const override;
    void executer_sur_boucle(std::function<void()> travail) override;
    Resultat<void> executer_et_attendre(std::function<void()> travail) override;

    // Ends the loop (and its stall meter): work queued later is dropped,
    // and waiting for it fails.
    void arreter();

private:
    void lancer_boucle();
    void reveiller();

    FileBoucle file_;
    // The loop thread's wake-up: work came, or the loop ends.
    std::mutex mutex_;
    std::condition_variable cv_;
    bool reveil_ = false;
    bool fini_ = false;
    std::thread fil_;
};

}  // namespace ivorel::cadre
