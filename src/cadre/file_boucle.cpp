#include "cadre/file_boucle.hpp"

#include "cadre/attente_unique.hpp"

namespace ivorel::cadre {

FileBoucle::FileBoucle(std::function<void()> reveiller) : reveiller_(std::move(reveiller)) {}

void FileBoucle::adopter_fil() { fil_ = std::this_thread::get_id(); }

bool FileBoucle::sur_boucle() const { return fil_.load() == std::this_thread::get_id(); }

bool FileBoucle::mettre_en_file(std::function<void()> travail) {
    bool reveil;
    {
        std::lock_guard verrou(mutex_);
        if (terminee_) return false;
        // A non-empty queue has its wake-up on the way already.
        reveil = file_.empty();
        file_.push_back(std::move(travail));
    }
    if (reveil) reveiller_();
    return true;
}

Resultat<void> FileBoucle::executer(std::function<void()> travail) {
    if (sur_boucle()) {
        travail();
        return reussi();
    }
    if (!mettre_en_file(std::move(travail))) return echec(MESSAGE_BOUCLE_TERMINEE);
    return reussi();
}

Resultat<void> FileBoucle::executer_et_attendre(std::function<void()> travail) {
    if (sur_boucle()) {
        travail();
        return reussi();
    }
    Promesse<> fait;
    Attente<> attente = fait.attente();
    // The work carries the only giving end: dropped unrun, it abandons the wait.
    if (!mettre_en_file([fait = std::move(fait), travail = std::move(travail)] {
            travail();
            fait.donner();
        }))
        return echec(MESSAGE_BOUCLE_TERMINEE);
    if (attente.attendre() != IssueAttente::Donnee) return echec(MESSAGE_BOUCLE_TERMINEE);
    return reussi();
}

void FileBoucle::pomper() {
    for (;;) {
        std::function<void()> travail;
        {
            std::lock_guard verrou(mutex_);
            if (file_.empty()) return;
            travail = std::move(file_.front());
            file_.pop_front();
        }
        travail();
    }
}

void FileBoucle::terminer() {
    std::deque<std::function<void()>> restant;
    {
        std::lock_guard verrou(mutex_);
        terminee_ = true;
        restant.swap(file_);
    }
    // Dropped here, out of the lock: a waiter woken by it may queue again
    // (and be refused).
}

}  // namespace ivorel::cadre
