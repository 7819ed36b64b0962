// The program's two output streams as the command line and the console mode
// use them: a write that fails is a fatal stop.
#pragma once

#include <string_view>

namespace ivorel {

void ecrire_sortie(std::string_view texte);
void ecrire_erreurs(std::string_view texte);

}  // namespace ivorel
