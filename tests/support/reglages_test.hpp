// Helpers for tests that build settings records.
#pragma once

#include <functional>
#include <ostream>

#include "coeur/reglages.hpp"

namespace ivorel {
// Readable failures: a record prints as its compact JSON text.
void PrintTo(const Reglages& reglages, std::ostream* os);
}  // namespace ivorel

namespace ivorel::test {

// The compact reply of the default settings, as the page receives it.
extern const char* const REPONSE_DEFAUTS;

using Modification = std::function<void(Reglages&)>;

// The defaults with `modifier` applied.
Reglages defauts_avec(const Modification& modifier);

}  // namespace ivorel::test
