// Text handling: Unicode helpers (properties and case mappings from ICU) and
// the post-processing chain that turns the engine's text into the text typed
// into the target window.
//
// Every text is UTF-8. A "character" is one Unicode scalar value. Invalid
// UTF-8 met in an input counts as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "coeur/reglages.hpp"

namespace ivorel {

// --- Unicode helpers -------------------------------------------------------

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string decoder_avec_pertes(std::string_view octets);

std::u32string vers_utf32(std::string_view texte);
std::string vers_utf8(std::u32string_view texte);

// The Unicode White_Space property.
bool est_espace_unicode(char32_t c);

// The text without White_Space characters at either end.
std::string rogner(std::string_view texte);

// Full case mappings, language-independent: one character may become
// several (ß → SS, İ → i̇), and a final capital sigma becomes a final small
// sigma.
std::string minuscules(std::string_view texte);
std::string majuscules(std::string_view texte);

// Number of characters (Unicode scalar values).
std::size_t nombre_caracteres(std::string_view texte);

// The text split into lines: lines end at "\n", a "\r" right before the "\n"
// belongs to the line break, and a final "\n" ends the last line without
// starting an empty one. An empty text has no line.
std::vector<std::string> decouper_lignes(std::string_view texte);

// --- Post-processing ---------------------------------------------------------

// The no-break space U+00A0.
inline constexpr char32_t ESPACE_INSECABLE = U'\u00A0';

// Applies the substitutions in list order, each to the result of the one
// before.
std::string appliquer_substitutions(std::string_view texte, const std::vector<Substitution>& substitutions);

// The first alphabetic character in its full upper-case form; nothing else
// changes.
std::string majuscule_initiale(std::string_view texte);

// No-break spaces after « and before ! : ; ? », French style.
std::string typographie_francaise(std::string_view texte);

// The processed text: substitutions, then the first capital when
// `auto_capitalize`, then French typography when `french_typography`.
std::string texte_traite(std::string_view texte, const Reglages& reglages);

// The text to type: the processed text with one space in front when
// `leading_space` is on and the text is not empty, and a line feed at the end
// when `auto_enter` is on.
std::string texte_a_saisir(std::string_view traite, const Reglages& reglages);

}  // namespace ivorel
