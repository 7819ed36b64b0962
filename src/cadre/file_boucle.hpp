// The work handed to an event loop: queued from any thread, run on the loop
// in the order it was queued, dropped once the loop has ended. A runtime
// supplies how to wake its loop, whose handler then calls `pomper`, and tells
// which thread is the loop's; the rest (running at once on the loop, waiting
// for the work from elsewhere, the end) is the same for every runtime.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "base/resultat.hpp"

namespace ivorel::cadre {

// What a caller is told when the loop has ended before running its work.
inline constexpr const char* MESSAGE_BOUCLE_TERMINEE = "la boucle d'événements est terminée";

class FileBoucle {
public:
    // `reveiller` is called when work comes into an empty queue, on the
    // queueing thread and without the queue's lock held; it makes the loop
    // call `pomper` soon.
    explicit FileBoucle(std::function<void()> reveiller);
    FileBoucle(const FileBoucle&) = delete;
    FileBoucle& operator=(const FileBoucle&) = delete;

    // From now on the calling thread is the loop's.
    void adopter_fil();
    bool sur_boucle() const;

    // Queues `travail`, from any thread (on the loop too: it then runs after
    // the current handler). False once the queue has ended: the work is
    // dropped.
    [[nodiscard]] bool mettre_en_file(std::function<void()> travail);
    // Runs `travail` at once on the loop, queues it otherwise; fails when the
    // loop has ended.
    Resultat<void> executer(std::function<void()> travail);
    // The same, and off the loop waits until it has run; fails, instead of
    // blocking, when the loop ends before running it.
    Resultat<void> executer_et_attendre(std::function<void()> travail);

    // On the loop: runs the queued work in order until the queue is empty,
    // work queued meanwhile included.
    void pomper();
    // The loop has ended: work queued later is refused, and what is still
    // queued is dropped, so that whoever waits for it is told.
    void terminer();

private:
    const std::function<void()> reveiller_;
    std::atomic<std::thread::id> fil_;
    std::mutex mutex_;
    std::deque<std::function<void()>> file_;
    bool terminee_ = false;
};

}  // namespace ivorel::cadre
