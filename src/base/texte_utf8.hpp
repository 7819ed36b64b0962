// UTF-8 checks shared by the modules that take text from outside.
#pragma once

#include <string_view>

namespace ivorel {

// True when `texte` is well-formed UTF-8 (no surrogate code points, no
// overlong forms).
bool utf8_valide(std::string_view texte);

// True when `texte` is empty or holds only characters with the Unicode
// White_Space property. Ill-formed UTF-8 is not blank.
bool texte_blanc(std::string_view texte);

}  // namespace ivorel
