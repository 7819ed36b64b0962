#include "coeur/reglages.hpp"

#include <algorithm>
#include <string>
#include <variant>

#include "base/texte_utf8.hpp"
#include "coeur/declaration_reglages.hpp"

namespace ivorel {

namespace {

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
