/*
 * Runs jobs on threads that `lancer` starts on demand and that each execute `boucle`. One mutex
 * guards the queue, the counters and the thread lists, and is released while a job runs. A worker
 * that times out leaves its id in `finis_`, and the next `lancer` joins it; the destructor joins
 * the rest.
 */
#include "cadre/pool.hpp"

#include <algorithm>

namespace ivorel::cadre {

PoolTravaux::PoolTravaux(std::size_t maximum, std::chrono::milliseconds repos)
    : maximum_(std::max<std::size_t>(maximum, 1)), repos_(repos) {}

PoolTravaux::~PoolTravaux() {
    std::vector<std::thread> fils;
    {
        std::lock_guard verrou(mutex_);
        arret_ = true;
        file_.clear();
        // Taken out under the lock and joined after it is released, since each worker needs the
        // mutex to leave `boucle`.
        fils.swap(fils_);
    }
    cv_.notify_all();
    for (auto& f : fils) f.join();
}

void PoolTravaux::lancer(std::function<void()> travail) {
    std::vector<std::thread> a_joindre;
    {
        std::lock_guard verrou(mutex_);
        if (arret_) return;
        file_.push_back(std::move(travail));
        // Join the workers that ended since the last call.
        for (auto id : finis_) {
            auto it = std::find_if(fils_.begin(), fils_.end(), [&](const std::thread& t) { return t.get_id() == id; });
            if (it != fils_.end()) {
                a_joindre.push_back(std::move(*it));
                fils_.erase(it);
            }
        }
        finis_.clear();
        // Compares idle workers with waiting jobs, not with zero: with one idle worker and two
        // queued jobs, a second thread is needed. A woken worker still counts as idle until it has
        // the lock, but its job is still queued too.
        if (libres_ < file_.size() && vivants_ < maximum_) {
            ++vivants_;
            fils_.emplace_back([this] { boucle(); });
        }
    }
    cv_.notify_one();
    for (auto& t : a_joindre) t.join();
}

void PoolTravaux::boucle() {
    std::unique_lock verrou(mutex_);
    for (;;) {
        ++libres_;
        bool travail = cv_.wait_for(verrou, repos_, [this] { return arret_ || !file_.empty(); });
        --libres_;
        if (arret_ || !travail) break;
        auto t = std::move(file_.front());
        file_.pop_front();
        verrou.unlock();
        t();
        // Destroys the job and what it captured before the lock is taken again, so destructors run
        // outside the mutex and not after a long idle wait.
        t = nullptr;
        verrou.lock();
    }
    --vivants_;
    // During a stop the destructor already holds the thread objects and joins them itself, so the
    // id is left out.
    if (!arret_) finis_.push_back(std::this_thread::get_id());
}

}  // namespace ivorel::cadre
