// Values or French message strings: every fallible operation of the program
// returns a Resultat. Nothing is thrown across modules.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace ivorel {

// The failure side of a Resultat: the message shown to the user or the page.
struct Echec {
    std::string message;
};

inline Echec echec(std::string message) { return Echec{std::move(message)}; }

template <class T>
class [[nodiscard]] Resultat {
public:
    Resultat(T valeur) : contenu_(std::in_place_index<0>, std::move(valeur)) {}
    Resultat(Echec e) : contenu_(std::in_place_index<1>, std::move(e.message)) {}

    bool ok() const { return contenu_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& valeur() & { return std::get<0>(contenu_); }
    const T& valeur() const& { return std::get<0>(contenu_); }
    T&& valeur() && { return std::get<0>(std::move(contenu_)); }
    T* operator->() { return &valeur(); }
    const T* operator->() const { return &valeur(); }
    T& operator*() & { return valeur(); }
    const T& operator*() const& { return valeur(); }

    const std::string& erreur() const { return std::get<1>(contenu_); }

private:
    std::variant<T, std::string> contenu_;
};

template <>
class [[nodiscard]] Resultat<void> {
public:
    Resultat() = default;
    Resultat(Echec e) : erreur_(std::move(e.message)) {}

    bool ok() const { return !erreur_.has_value(); }
    explicit operator bool() const { return ok(); }
    const std::string& erreur() const { return *erreur_; }

private:
    std::optional<std::string> erreur_;
};

// Success of a Resultat<void>.
inline Resultat<void> reussi() { return {}; }

}  // namespace ivorel
