/*
 * Plays a keyboard against a table of registered shortcuts. A press queues a record holding its
 * own copy of the handler and posts the press to the event loop; a dedicated thread then takes
 * records from the front of the queue and runs the release. One mutex guards the table, the queue
 * and the count en_vol_, and the condition variable wakes both that thread and
 * attendre_livraisons. initialiser must come first, as it sets app_ and starts the thread.
 */
#include "doubles/raccourci_sans_ecran.hpp"

#include <chrono>

namespace ivorel::cadre {

RaccourcisSansEcran::RaccourcisSansEcran() = default;

RaccourcisSansEcran::~RaccourcisSansEcran() { arreter(); }

// Can run twice, as the destructor calls it again: after the first join the thread is no longer
// joinable. Records still queued are dropped without their release.
void RaccourcisSansEcran::arreter() {
    {
        std::lock_guard verrou(mutex_);
        arret_ = true;
    }
    cv_.notify_all();
    if (fil_.joinable()) fil_.join();
}

Resultat<void> RaccourcisSansEcran::initialiser(Application& app) {
    app_ = &app;
    // Assigning over a thread that is still joinable would terminate the process, so a repeated
    // call keeps the running one.
    if (!fil_.joinable()) fil_ = std::thread([this] { boucle_relachements(); });
    return reussi();
}

// Call with mutex_ held; the pointer goes stale once enregistres_ grows or is cleared.
RaccourcisSansEcran::Enregistre* RaccourcisSansEcran::chercher(const Raccourci& raccourci) {
    for (auto& r : enregistres_)
        if (r.raccourci == raccourci) return &r;
    return nullptr;
}

Resultat<void> RaccourcisSansEcran::enregistrer(const Raccourci& raccourci, GestionnaireRaccourci gestionnaire) {
    std::lock_guard verrou(mutex_);
    // A reservation is checked only here, so it refuses new registrations and leaves an existing
    // one working.
    if (auto it = reserves_.find({raccourci.modificateurs, raccourci.touche}); it != reserves_.end())
        return echec(it->second);
    if (chercher(raccourci) != nullptr) return echec("ce raccourci est déjà enregistré");
    enregistres_.push_back({prochain_id_++, raccourci, std::move(gestionnaire)});
    return reussi();
}

Resultat<void> RaccourcisSansEcran::desenregistrer_tout() {
    std::lock_guard verrou(mutex_);
    // Presses already queued keep their handler copy, so their release still arrives.
    enregistres_.clear();
    return reussi();
}

std::vector<Raccourci> RaccourcisSansEcran::enregistres() {
    std::lock_guard verrou(mutex_);
    std::vector<Raccourci> liste;
    for (const auto& r : enregistres_) liste.push_back(r.raccourci);
    return liste;
}

void RaccourcisSansEcran::reserver(const Raccourci& raccourci, std::string erreur) {
    std::lock_guard verrou(mutex_);
    reserves_[{raccourci.modificateurs, raccourci.touche}] = std::move(erreur);
}

void RaccourcisSansEcran::liberer(const Raccourci& raccourci) {
    std::lock_guard verrou(mutex_);
    reserves_.erase({raccourci.modificateurs, raccourci.touche});
}

std::function<void()> RaccourcisSansEcran::livrer_appui(Enregistre& r) {
    r.en_cours = true;
    auto s = std::make_shared<Surveillance>(Surveillance{r.id, r.raccourci, r.gestionnaire});
    // For a press that had to wait, the key may already be up again; relacher ran before this
    // record existed, so its effect is picked up here.
    s->relachee = !r.baissee;
    surveillances_.push_back(s);
    en_vol_ += 2;  // the press and its release
    Application* app = app_;
    return [this, app, s] {
        app->executer_sur_boucle([this, app, s] {
            s->gestionnaire(*app, s->raccourci, EtatRaccourci::Appuye);
            {
                std::lock_guard verrou(mutex_);
                s->appui_fait = true;
                en_vol_--;
            }
            cv_.notify_all();
        });
    };
}

void RaccourcisSansEcran::appuyer(const Raccourci& raccourci) {
    std::function<void()> livraison;
    {
        std::lock_guard verrou(mutex_);
        Enregistre* r = chercher(raccourci);
        if (r == nullptr || r->baissee || app_ == nullptr) return;
        r->baissee = true;
        if (r->en_cours) {
            r->en_attente = true;
            // A waiting press counts for one until livrer_appui replaces it with two.
            en_vol_++;
        } else {
            livraison = livrer_appui(*r);
        }
    }
    if (livraison) livraison();
}

void RaccourcisSansEcran::relacher(const Raccourci& raccourci) {
    {
        std::lock_guard verrou(mutex_);
        if (Enregistre* r = chercher(raccourci)) r->baissee = false;
        // The records are marked separately because they outlive the table entry after
        // desenregistrer_tout.
        for (auto& s : surveillances_)
            if (s->raccourci == raccourci) s->relachee = true;
    }
    cv_.notify_all();
}

bool RaccourcisSansEcran::attendre_livraisons() {
    std::unique_lock verrou(mutex_);
    // A key still held keeps its release in the count, so waiting before relacher ends in false.
    return cv_.wait_for(verrou, ATTENTE_ESSAI, [&] { return en_vol_ == 0; });
}

void RaccourcisSansEcran::boucle_relachements() {
    for (;;) {
        std::shared_ptr<Surveillance> s;
        {
            std::unique_lock verrou(mutex_);
            cv_.wait(verrou, [&] {
                // Only the front record is examined, so releases come in press order: with A then
                // B pressed, B's release waits for A's.
                return arret_ || (!surveillances_.empty() && surveillances_.front()->appui_fait &&
                                  surveillances_.front()->relachee);
            });
            if (arret_) return;
            s = surveillances_.front();
            surveillances_.pop_front();
        }
        s->gestionnaire(*app_, s->raccourci, EtatRaccourci::Relache);
        std::function<void()> livraison;
        {
            std::lock_guard verrou(mutex_);
            en_vol_--;
            for (auto& r : enregistres_) {
                // Matching by id rather than by combination keeps a shortcut registered anew from
                // being altered by an older record.
                if (r.id != s->id) continue;
                r.en_cours = false;
                if (r.en_attente) {
                    r.en_attente = false;
                    // With one press waiting, the count goes from 2 to 1 for the release, to 0
                    // here, then back to 2; the lock held throughout hides that zero from
                    // attendre_livraisons.
                    en_vol_--;
                    livraison = livrer_appui(r);
                }
            }
        }
        if (livraison) livraison();
        cv_.notify_all();
    }
}

}  // namespace ivorel::cadre
