// The program's command handler on a runtime that a test assembles itself:
// the dispatcher, with the context its bodies work with held as managed
// state, as the program's start-up holds it.
#pragma once

#include <memory>
#include <typeindex>
#include <utility>

#include "cadre/montage.hpp"
#include "application/commandes.hpp"
#include "coeur/contexte_programme.hpp"

namespace ivorel::test {

inline void monter_commandes(cadre::Montage& montage, ContexteProgramme contexte) {
    montage.commandes = gestionnaire_commandes();
    montage.etats.emplace_back(std::type_index(typeid(ContexteProgramme)),
                               std::make_shared<ContexteProgramme>(std::move(contexte)));
}

}  // namespace ivorel::test
