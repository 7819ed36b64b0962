// A pool of worker threads that grows with the work up to a maximum; a worker
// idle for a while ends. Jobs beyond the maximum wait in order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ivorel::cadre {

class PoolTravaux {
public:
    PoolTravaux(std::size_t maximum, std::chrono::milliseconds repos);
    // Waits for the jobs already started and drops those still waiting.
    ~PoolTravaux();
    PoolTravaux(const PoolTravaux&) = delete;
    PoolTravaux& operator=(const PoolTravaux&) = delete;

    void lancer(std::function<void()> travail);

private:
    void boucle();

    const std::size_t maximum_;
    const std::chrono::milliseconds repos_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> file_;
    std::vector<std::thread> fils_;
    std::vector<std::thread::id> finis_;  // workers that ended, to be joined
    std::size_t vivants_ = 0;
    std::size_t libres_ = 0;
    bool arret_ = false;
};

}  // namespace ivorel::cadre
