// A one-shot hand-over between threads: one side gives a value (or only
// "done") once, others wait for it, without a limit or with one.
//
// The giving end, Promesse, is a copyable handle, so that it can travel in a
// std::function; when its last copy goes without having given (the work that
// carried it was dropped), the waiters learn that nothing will come instead
// of waiting for ever. So the giving end is handed over (moved) to what will
// give: a copy kept beside the waiter would keep it from ever being
// abandoned. The waiting end, Attente, is copyable too, and every copy sees
// the same value.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/arret.hpp"

namespace ivorel::cadre {

// How a wait ended.
enum class IssueAttente {
    Donnee,      // the value was given
    Abandonnee,  // every giving end went without giving: it never will
    Expiree,     // the limit passed first (only a wait with a limit)
};

template <class T>
class Promesse;

namespace detail {

template <class T>
struct EtatUnique {
    using Valeur = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Valeur> valeur;
    bool abandonnee = false;

    bool fini() const { return valeur.has_value() || abandonnee; }
    IssueAttente issue() const {
        if (valeur) return IssueAttente::Donnee;
        return abandonnee ? IssueAttente::Abandonnee : IssueAttente::Expiree;
    }
    // Only the first of a value or an abandonment counts.
    void finir(std::optional<Valeur> v) {
        {
            std::lock_guard verrou(mutex);
            if (fini()) return;
            if (v) valeur.emplace(std::move(*v));
            else abandonnee = true;
        }
        cv.notify_all();
    }
};

}  // namespace detail

template <class T = void>
class Attente {
public:
    // An empty waiting end, to be assigned one from a Promesse.
    Attente() = default;

    // Waits until the value is given or every giving end has gone.
    IssueAttente attendre() const {
        std::unique_lock verrou(etat_->mutex);
        etat_->cv.wait(verrou, [this] { return etat_->fini(); });
        return etat_->issue();
    }
    // The same, for `limite` at most.
    template <class Rep, class Period>
    IssueAttente attendre_pendant(std::chrono::duration<Rep, Period> limite) const {
        std::unique_lock verrou(etat_->mutex);
        etat_->cv.wait_for(verrou, limite, [this] { return etat_->fini(); });
        return etat_->issue();
    }

    // Waits for the value and gives it. Where the giving end may be dropped
    // without giving, the caller asks `attendre` first: an abandoned value
    // here is a broken invariant, which stops the program.
    template <class U = T, class = std::enable_if_t<!std::is_void_v<U>>>
    const U& valeur() const {
        if (attendre() != IssueAttente::Donnee) arret_fatal("une valeur attendue ne viendra jamais");
        // Set once under the lock that `attendre` took after it: never changed again.
        return *etat_->valeur;
    }

private:
    friend class Promesse<T>;
    explicit Attente(std::shared_ptr<detail::EtatUnique<T>> etat) : etat_(std::move(etat)) {}

    std::shared_ptr<detail::EtatUnique<T>> etat_;
};

template <class T = void>
class Promesse {
    using Etat = detail::EtatUnique<T>;

public:
    Promesse() : garde_(std::make_shared<Garde>(std::make_shared<Etat>())) {}

    // A waiting end; as many as wanted, all for the same value.
    Attente<T> attente() const { return Attente<T>(garde_->etat); }

    // Gives the value and wakes the waiters; a second one is ignored.
    template <class U = T, class = std::enable_if_t<!std::is_void_v<U>>>
    void donner(U valeur) const {
        garde_->etat->finir(std::move(valeur));
    }
    template <class U = T, class = std::enable_if_t<std::is_void_v<U>>>
    void donner() const {
        garde_->etat->finir(std::monostate{});
    }

private:
    // Shared by the copies of one giving end: the last to go abandons the
    // value unless it was given.
    struct Garde {
        explicit Garde(std::shared_ptr<Etat> e) : etat(std::move(e)) {}
        Garde(const Garde&) = delete;
        Garde& operator=(const Garde&) = delete;
        ~Garde() { etat->finir(std::nullopt); }
        const std::shared_ptr<Etat> etat;
    };

    std::shared_ptr<Garde> garde_;
};

// One run of a job at a time for one key: runs `travail` (`() -> T`) unless
// the key's place (`place()`, a `std::optional<Attente<T>>&` that is only
// read and written with `verrou` held) holds the waiting end of a run
// already going on; then waits for that run and gives its outcome. While
// this run goes on the place holds its waiting end. On every way out the
// place is emptied, then those who share the run get its outcome:
// `travail`'s, `interrompu(what())` for a std::exception, or
// `interrompu("exception inconnue")` for anything else, which then goes on
// out. `interrompu` is `(std::string_view) -> T`.
template <class T, class Place, class Travail, class Interrompu>
T executer_ou_rejoindre(std::mutex& verrou, Place place, Travail travail, Interrompu interrompu) {
    Promesse<T> promesse;
    std::optional<Attente<T>> autre;
    {
        std::lock_guard garde(verrou);
        std::optional<Attente<T>>& en_cours = place();
        if (en_cours)
            autre = en_cours;
        else
            en_cours = promesse.attente();
    }
    if (autre) return autre->valeur();
    struct Fin {
        std::mutex& verrou;
        Place& place;
        const Promesse<T>& promesse;
        Interrompu& interrompu;
        std::optional<T> issue;
        ~Fin() {
            {
                std::lock_guard garde(verrou);
                place().reset();
            }
            promesse.donner(issue ? std::move(*issue) : interrompu(std::string_view("exception inconnue")));
        }
    } fin{verrou, place, promesse, interrompu, std::nullopt};
    try {
        fin.issue = travail();
    } catch (const std::exception& e) {
        fin.issue = interrompu(std::string_view(e.what()));
    }
    return *fin.issue;
}

}  // namespace ivorel::cadre
