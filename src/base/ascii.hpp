// The case of ASCII letters alone, whatever the locale, for names that are
// ASCII by definition (key and modifier names, HTTP schemes and header names,
// the engine's library names, PATH entries). Every other byte is left as it
// is.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace ivorel {

constexpr char minuscule_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char majuscule_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string minuscules_ascii(std::string_view texte) {
    std::string r(texte);
    for (char& c : r) c = minuscule_ascii(c);
    return r;
}

inline std::string majuscules_ascii(std::string_view texte) {
    std::string r(texte);
    for (char& c : r) c = majuscule_ascii(c);
    return r;
}

// Equal once the ASCII letters of both are in one case.
inline bool egal_sans_casse_ascii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return minuscule_ascii(x) == minuscule_ascii(y);
           });
}

}  // namespace ivorel
