// A value behind a mutex that a failed holder leaves broken for good: when
// an exception leaves the critical section, the mark is set and never
// cleared, and every later access sees the value broken instead of a state
// that may be half changed.
#pragma once

#include <exception>
#include <mutex>
#include <utility>

namespace ivorel {

template <class T>
class Verrouille {
public:
    template <class... Arguments>
    explicit Verrouille(Arguments&&... arguments) : valeur_(std::forward<Arguments>(arguments)...) {}
    Verrouille(const Verrouille&) = delete;
    Verrouille& operator=(const Verrouille&) = delete;

    // Runs `f` on the value under the lock and gives true; gives false, without
    // running it, when the mark is set.
    template <class F>
    bool acceder(F&& f) {
        std::lock_guard verrou(mutex_);
        if (casse_) return false;
        Marque marque{casse_, std::uncaught_exceptions()};
        std::forward<F>(f)(valeur_);
        return true;
    }

private:
    struct Marque {
        bool& casse;
        int exceptions_avant;
        ~Marque() {
            if (std::uncaught_exceptions() > exceptions_avant) casse = true;
        }
    };

    std::mutex mutex_;
    bool casse_ = false;
    T valeur_;
};

}  // namespace ivorel
