// The headless application with a real event loop: a thread of its own runs
// the work queued to the loop, so that tests can see which thread a service
// calls back on and what waits for the loop.
#pragma once

#include <condition_variable>
#include <deque>
#include <thread>

#include "cadre/application_sans_ecran.hpp"

namespace ivorel::test {

class ApplicationAvecBoucle : public cadre::ApplicationSansEcran {
public:
    ApplicationAvecBoucle();
    ~ApplicationAvecBoucle() override;

    bool sur_boucle() const override;
    void executer_sur_boucle(std::function<void()> travail) override;
    Resultat<void> executer_et_attendre(std::function<void()> travail) override;

    // Ends the loop: work queued later is dropped, and waiting for it fails.
    void arreter();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> file_;
    bool fini_ = false;
    std::thread fil_;
};

}  // namespace ivorel::test
