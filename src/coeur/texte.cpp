#include "coeur/texte.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace ivorel {

namespace {

constexpr char32_t REMPLACEMENT = U'\uFFFD';

// Reads the character at `pos` and moves `pos` past it; a negative value for
// an invalid sequence, which is skipped as one maximal ill-formed part, the
// way the Unicode standard recommends (and ICU's own converters replace).
UChar32 lire_brut(std::string_view texte, std::size_t& pos) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(texte.data() + pos);
    // A sequence is at most 4 bytes: ICU's macro never reads further, which
    // keeps its 32-bit index safe whatever the size of the whole text.
    const std::int32_t n = static_cast<std::int32_t>(std::min<std::size_t>(texte.size() - pos, 4));
    std::int32_t i = 0;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    pos += static_cast<std::size_t>(i);
    return c;
}

// The same, an invalid sequence read as U+FFFD.
char32_t lire_caractere(std::string_view texte, std::size_t& pos) {
    const UChar32 c = lire_brut(texte, pos);
    return c < 0 ? REMPLACEMENT : static_cast<char32_t>(c);
}

void ajouter_utf8(std::string& sortie, char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = REMPLACEMENT;
    char tampon[U8_MAX_LENGTH];
    std::int32_t n = 0;
    U8_APPEND_UNSAFE(tampon, n, static_cast<UChar32>(c));
    sortie.append(tampon, static_cast<std::size_t>(n));
}

icu::UnicodeString vers_icu(std::string_view texte) {
    const std::string propre = decoder_avec_pertes(texte);
    return icu::UnicodeString::fromUTF8(icu::StringPiece(propre.data(), static_cast<std::int32_t>(propre.size())));
}

std::string depuis_icu(const icu::UnicodeString& texte) {
    std::string sortie;
    texte.toUTF8String(sortie);
    return sortie;
}

// One rule whose letter case counts: every occurrence, left to right, without
// overlap; the inserted text is not looked at again. On valid UTF-8 a byte
// match is a character match.
std::string remplacer_exact(std::string_view texte, const Substitution& regle) {
    std::string sortie;
    std::size_t debut = 0;
    for (;;) {
        const std::size_t trouve = texte.find(regle.from, debut);
        if (trouve == std::string_view::npos) break;
        sortie.append(texte.substr(debut, trouve - debut));
        sortie.append(regle.to);
        debut = trouve + regle.from.size();
    }
    sortie.append(texte.substr(debut));
    return sortie;
}

// One rule whose letter case does not count: the match is made on the full
// lower-case forms, the text outside the matches keeps its own characters.
// A text whose lower-case form has another number of characters (it holds
// İ, for example) cannot be matched position by position and is left as it
// is.
std::string remplacer_sans_casse(std::string_view texte, const Substitution& regle) {
    const std::u32string originel = vers_utf32(texte);
    const std::u32string abaisse = vers_utf32(minuscules(texte));
    const std::u32string motif = vers_utf32(minuscules(regle.from));
    if (abaisse.size() != originel.size()) return std::string(texte);

    std::string sortie;
    std::size_t i = 0;
    while (i < originel.size()) {
        if (motif.size() <= originel.size() - i && abaisse.compare(i, motif.size(), motif) == 0) {
            sortie.append(regle.to);
            i += motif.size();
        } else {
            ajouter_utf8(sortie, originel[i]);
            ++i;
        }
    }
    return sortie;
}

bool est_ponctuation_double(char32_t c) { return c == U'!' || c == U':' || c == U';' || c == U'?'; }

// What may follow a mark that gets its no-break space: the end of the text
// (tested by the caller), white space, or one of these.
bool suite_admise(char32_t c) {
    return est_espace_unicode(c) || c == U'!' || c == U'"' || c == U')' || c == U';' || c == U'?' || c == U'»';
}

}  // namespace

std::string decoder_avec_pertes(std::string_view octets) {
    std::string sortie;
    sortie.reserve(octets.size());
    std::size_t pos = 0;
    while (pos < octets.size()) {
        const std::size_t debut = pos;
        if (lire_brut(octets, pos) < 0)
            ajouter_utf8(sortie, REMPLACEMENT);
        else
            sortie.append(octets.substr(debut, pos - debut));
    }
    return sortie;
}

std::u32string vers_utf32(std::string_view texte) {
    std::u32string sortie;
    sortie.reserve(texte.size());
    std::size_t pos = 0;
    while (pos < texte.size()) sortie.push_back(lire_caractere(texte, pos));
    return sortie;
}

std::string vers_utf8(std::u32string_view texte) {
    std::string sortie;
    sortie.reserve(texte.size());
    for (char32_t c : texte) ajouter_utf8(sortie, c);
    return sortie;
}

bool est_espace_unicode(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0; }

std::string rogner(std::string_view texte) {
    const std::u32string t = vers_utf32(texte);
    std::size_t debut = 0;
    std::size_t fin = t.size();
    while (debut < fin && est_espace_unicode(t[debut])) ++debut;
    while (fin > debut && est_espace_unicode(t[fin - 1])) --fin;
    return vers_utf8(std::u32string_view(t).substr(debut, fin - debut));
}

std::string minuscules(std::string_view texte) {
    icu::UnicodeString u = vers_icu(texte);
    return depuis_icu(u.toLower(icu::Locale::getRoot()));
}

std::string majuscules(std::string_view texte) {
    icu::UnicodeString u = vers_icu(texte);
    return depuis_icu(u.toUpper(icu::Locale::getRoot()));
}

std::size_t nombre_caracteres(std::string_view texte) {
    std::size_t n = 0;
    std::size_t pos = 0;
    while (pos < texte.size()) {
        lire_caractere(texte, pos);
        ++n;
    }
    return n;
}

std::vector<std::string> decouper_lignes(std::string_view texte) {
    std::vector<std::string> lignes;
    std::size_t debut = 0;
    while (debut < texte.size()) {
        std::size_t fin = texte.find('\n', debut);
        if (fin == std::string_view::npos) {
            lignes.emplace_back(texte.substr(debut));
            break;
        }
        std::size_t fin_ligne = fin;
        if (fin_ligne > debut && texte[fin_ligne - 1] == '\r') --fin_ligne;
        lignes.emplace_back(texte.substr(debut, fin_ligne - debut));
        debut = fin + 1;
    }
    return lignes;
}

std::string appliquer_substitutions(std::string_view texte, const std::vector<Substitution>& substitutions) {
    std::string courant(texte);
    for (const Substitution& regle : substitutions) {
        if (regle.from.empty()) continue;
        courant = regle.case_sensitive ? remplacer_exact(courant, regle) : remplacer_sans_casse(courant, regle);
    }
    return courant;
}

std::string majuscule_initiale(std::string_view texte) {
    std::size_t pos = 0;
    while (pos < texte.size()) {
        const std::size_t debut = pos;
        const char32_t c = lire_caractere(texte, pos);
        if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) {
            std::string sortie(texte.substr(0, debut));
            sortie += majuscules(vers_utf8(std::u32string(1, c)));
            sortie.append(texte.substr(pos));
            return sortie;
        }
    }
    return std::string(texte);
}

std::string typographie_francaise(std::string_view texte) {
    const std::u32string c = vers_utf32(texte);
    const std::size_t n = c.size();
    std::u32string nouveau;
    nouveau.reserve(n + n / 4);
    for (std::size_t i = 0; i < n; ++i) {
        if (c[i] == U'«') {
            nouveau.push_back(U'«');
            if (i + 1 < n && c[i + 1] != U' ') nouveau.push_back(ESPACE_INSECABLE);
            continue;
        }
        const bool marque = est_ponctuation_double(c[i]) || c[i] == U'»';
        if (marque && i != 0 && c[i - 1] != ESPACE_INSECABLE && !est_ponctuation_double(c[i - 1]) &&
            (i + 1 == n || suite_admise(c[i + 1]))) {
            while (!nouveau.empty() && (nouveau.back() == U' ' || nouveau.back() == ESPACE_INSECABLE))
                nouveau.pop_back();
            nouveau.push_back(ESPACE_INSECABLE);
            nouveau.push_back(c[i]);
            continue;
        }
        nouveau.push_back(c[i]);
    }
    for (std::size_t i = 0; i + 1 < nouveau.size(); ++i)
        if (nouveau[i] == U'«' && nouveau[i + 1] == U' ') nouveau[i + 1] = ESPACE_INSECABLE;
    return vers_utf8(nouveau);
}

std::string texte_traite(std::string_view texte, const Reglages& reglages) {
    std::string t = appliquer_substitutions(texte, reglages.substitutions);
    if (reglages.auto_capitalize) t = majuscule_initiale(t);
    if (reglages.french_typography) t = typographie_francaise(t);
    return t;
}

std::string texte_a_saisir(std::string_view traite, const Reglages& reglages) {
    std::string t;
    if (reglages.leading_space && !traite.empty()) t.push_back(' ');
    t.append(traite);
    if (reglages.auto_enter) t.push_back('\n');
    return t;
}

}  // namespace ivorel
