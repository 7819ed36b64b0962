#include "coeur/reglages.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/texte_utf8.hpp"
#include "coeur/declaration_reglages.hpp"

namespace ivorel {

namespace {

// ---------------------------------------------------------------- checks

// The declarations held against the record, at compile time.

// Converts to any member's type, to count the members of an aggregate.
struct Quelconque {
    template <class T>
    operator T() const;
};

// The number of members of the aggregate `T` (none of whose members is an
// aggregate itself): the most initialisers that `T{…}` takes.
template <class T, class... Deja>
consteval std::size_t nombre_membres() {
    if constexpr (requires { T{Deja{}..., Quelconque{}}; })
        return nombre_membres<T, Deja..., Quelconque>();
    else
        return sizeof...(Deja);
}

// Whether two declarations name the same member.
constexpr bool meme_membre(const MembreReglage& a, const MembreReglage& b) {
    return a.index() == b.index() &&
           std::visit([&](auto membre) { return membre == std::get<decltype(membre)>(b); }, a);
}

// No two declarations name the same member: with as many declarations as
// members, each member is declared once.
consteval bool membres_distincts() {
    for (std::size_t i = 0; i < REGLAGES_DECLARES.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (meme_membre(REGLAGES_DECLARES[i].membre, REGLAGES_DECLARES[j].membre)) return false;
    return true;
}

template <class T>
constexpr bool est(const MembreReglage& m) {
    return std::holds_alternative<T Reglages::*>(m);
}

constexpr bool entier_u32(double v) { return v >= 0 && v <= 4294967295.0 && v == static_cast<std::uint32_t>(v); }

// The default is of the member's kind, a range goes with a number (whole for
// a u32), the choice and blank rules and a drop-down list with a text.
consteval bool declaration_coherente(const DeclarationReglage& d) {
    const auto& m = d.membre;
    const bool defaut_du_genre =
        (est<std::string>(m) && std::holds_alternative<std::string_view>(d.defaut)) ||
        (est<std::uint32_t>(m) && std::holds_alternative<std::uint32_t>(d.defaut)) ||
        (est<float>(m) && std::holds_alternative<float>(d.defaut)) ||
        (est<bool>(m) && std::holds_alternative<bool>(d.defaut)) ||
        ((est<std::vector<Substitution>>(m) || est<std::vector<std::string>>(m)) &&
         std::holds_alternative<std::monostate>(d.defaut));
    const bool nombre = est<std::uint32_t>(m) || est<float>(m);
    if (!defaut_du_genre || nombre != d.plage.has_value()) return false;
    if (d.plage) {
        const Plage& p = *d.plage;
        if (!(p.minimum <= p.maximum) || !(p.pas > 0)) return false;
        if (est<std::uint32_t>(m) && !(entier_u32(p.minimum) && entier_u32(p.maximum) && entier_u32(p.pas)))
            return false;
    }
    const bool texte = est<std::string>(m);
    if (!texte && (!d.valeurs.empty() || d.si_blanc != SiBlanc::garde)) return false;
    if (d.ligne) {
        if (d.edition != Edition::aucune) return false;
        if (!texte && d.ligne->saisie != SaisieTexte::libre) return false;
        if (d.ligne->saisie == SaisieTexte::libre && !d.ligne->options.empty()) return false;
        if (!nombre && !d.ligne->unite.empty()) return false;
        if (est<std::vector<Substitution>>(m) || est<std::vector<std::string>>(m)) return false;
    }
    return true;
}

// One check per declaration, so that the compiler's message names its index.
template <std::size_t I>
struct Verifiee {
    static_assert(declaration_coherente(REGLAGES_DECLARES[I]),
                  "this declaration of REGLAGES_DECLARES does not fit its member "
                  "(default, range, choices or page row)");
    static constexpr bool oui = true;
};

template <std::size_t... I>
consteval bool toutes_verifiees(std::index_sequence<I...>) {
    return (Verifiee<I>::oui && ...);
}

static_assert(REGLAGES_DECLARES.size() == nombre_membres<Reglages>(),
              "each member of Reglages needs its declaration in REGLAGES_DECLARES, and each declaration its member");
static_assert(membres_distincts(), "REGLAGES_DECLARES declares a member of Reglages twice");
static_assert(toutes_verifiees(std::make_index_sequence<REGLAGES_DECLARES.size()>()));

// ---------------------------------------------------------------- defaults, normalisation

// A member takes its declared default (the declaration's checks keep the
// two of the same kind).
void donner_defaut(std::string& valeur, const DefautReglage& d) { valeur = std::get<std::string_view>(d); }
void donner_defaut(std::uint32_t& valeur, const DefautReglage& d) { valeur = std::get<std::uint32_t>(d); }
void donner_defaut(float& valeur, const DefautReglage& d) { valeur = std::get<float>(d); }
void donner_defaut(bool& valeur, const DefautReglage& d) { valeur = std::get<bool>(d); }
template <class T>
void donner_defaut(std::vector<T>& liste, const DefautReglage&) {
    liste.clear();
}

void borner(std::uint32_t& valeur, const Plage& plage) {
    valeur = std::clamp(valeur, static_cast<std::uint32_t>(plage.minimum), static_cast<std::uint32_t>(plage.maximum));
}

// Written so that anything not above the minimum (NaN, and −0 for a minimum
// of 0, included) becomes the minimum, so the file never holds "-0.0".
void borner(float& valeur, const Plage& plage) {
    const auto minimum = static_cast<float>(plage.minimum);
    const auto maximum = static_cast<float>(plage.maximum);
    if (!(valeur > minimum))
        valeur = minimum;
    else if (valeur > maximum)
        valeur = maximum;
}

template <class T>
void borner(T&, const Plage&) {}

// A text outside its declared values, or blank where blanks take the
// default, takes the default.
void garder_permis(std::string& valeur, const DeclarationReglage& d) {
    const std::string_view defaut = std::get<std::string_view>(d.defaut);
    if (!d.valeurs.empty() && std::ranges::find(d.valeurs, valeur) == d.valeurs.end()) valeur = defaut;
    if (d.si_blanc == SiBlanc::defaut && texte_blanc(valeur)) valeur = defaut;
}

template <class T>
void garder_permis(T&, const DeclarationReglage&) {}

}  // namespace

Reglages reglages_par_defaut() {
    Reglages r;
    for (const DeclarationReglage& d : REGLAGES_DECLARES)
        std::visit([&](auto membre) { donner_defaut(r.*membre, d.defaut); }, d.membre);
    return r;
}

void normaliser_reglages(Reglages& r) {
    for (const DeclarationReglage& d : REGLAGES_DECLARES)
        std::visit(
            [&](auto membre) {
                if (d.plage) borner(r.*membre, *d.plage);
                garder_permis(r.*membre, d);
            },
            d.membre);
}

}  // namespace ivorel
