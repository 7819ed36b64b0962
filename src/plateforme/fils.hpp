// Threads where the standard library says too little: a thread with a stack
// of a chosen size, and a thread's name as the system's tools show it.
#pragma once

#include <cstddef>
#include <functional>

#include "base/resultat.hpp"

namespace ivorel::plateforme {

// Runs `travail` on a new thread whose stack reserves `taille_pile` bytes
// (reserved, not committed: the pages are only touched as the stack grows),
// and returns once it has ended. The system's error text when the thread
// could not be made; `travail` has not run then.
Resultat<void> executer_sur_fil(std::size_t taille_pile, const std::function<void()>& travail);

// Names the calling thread. The system keeps the first 15 bytes.
void nommer_fil(const char* nom);

}  // namespace ivorel::plateforme
