// The embedded front end, generated at build time from the built page.
#pragma once

#include <cstddef>

#include "cadre/actifs.hpp"

namespace ivorel {

extern const cadre::FichierEmbarque FICHIERS_INTERFACE[];
extern const std::size_t NOMBRE_FICHIERS_INTERFACE;

// The table with its count and its two lists of hash sources.
cadre::FichiersEmbarques fichiers_interface();

}  // namespace ivorel
