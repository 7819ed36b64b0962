// The program's two output streams: as the command line and the console mode
// use them, where a write that fails is a fatal stop, and the diagnostic
// lines that any layer writes.
#pragma once

#include <string_view>

namespace ivorel {

// A write that fails is a fatal stop.
void ecrire_sortie(std::string_view texte);
void ecrire_erreurs(std::string_view texte);

// A diagnostic line (its line break included) on the error stream, in one
// write so that lines from several threads never mix. A failure is ignored:
// nothing depends on the line.
void journaliser(std::string_view ligne);

}  // namespace ivorel
