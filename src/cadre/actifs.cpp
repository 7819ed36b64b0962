/*
 * Turns a request path into a table key, finds the matching Brotli-compressed entry and returns
 * its bytes with a content type and, for HTML, a content-security policy. servir_actif drives the
 * rest: it normalises the path with cle_demandee, tries fallback keys in order, decompresses the
 * first one present and completes the policy with that document's hash sources. Nothing is cached,
 * so each request decompresses its file again. The functions keep no shared state and only read
 * the table they are given.
 */
#include "cadre/actifs.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace ivorel::cadre {

namespace {

// Decodes through a fixed 16384-byte buffer into a growing vector, since an entry records only its
// compressed size. Returns nothing when the decoder cannot be created or the stream does not
// decode completely.
std::optional<std::vector<std::uint8_t>> decompresser(const std::uint8_t* donnees, std::size_t taille) {
    BrotliDecoderState* etat = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (etat == nullptr) return std::nullopt;
    std::vector<std::uint8_t> sortie;
    std::uint8_t tampon[16384];
    std::size_t entree_restante = taille;
    const std::uint8_t* entree = donnees;
    BrotliDecoderResult r;
    do {
        std::size_t sortie_restante = sizeof tampon;
        std::uint8_t* suivant = tampon;
        // The decoder advances entree and entree_restante itself, so only the output window is
        // reset on each pass; suivant ends just past the last byte written.
        r = BrotliDecoderDecompressStream(etat, &entree_restante, &entree, &sortie_restante, &suivant, nullptr);
        sortie.insert(sortie.end(), tampon, suivant);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(etat);
    // The whole input was supplied at the start, so a request for more input means a truncated
    // stream and fails like a corrupt one; the partial output is dropped.
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return sortie;
}

int valeur_hexa(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decoder_pourcents(std::string_view s) {
    std::string r;
    r.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape needs two hex digits: "%2F" gives 2 * 16 + 15 = 47, which is "/". A malformed
        // or cut-off one, such as "%zz" or a final "%4", is copied as it stands.
        if (s[i] == '%' && i + 2 < s.size()) {
            int h = valeur_hexa(s[i + 1]), l = valeur_hexa(s[i + 2]);
            if (h >= 0 && l >= 0) {
                r.push_back(static_cast<char>(h * 16 + l));
                i += 2;
                continue;
            }
        }
        r.push_back(s[i]);
    }
    return r;
}

// Replaces every invalid UTF-8 sequence by U+FFFD (one per maximal invalid
// subpart, as decoders usually do).
std::string utf8_avec_remplacement(std::string_view s) {
    static constexpr std::string_view remplacement = "\xEF\xBF\xBD";
    std::string r;
    r.reserve(s.size());
    std::size_t i = 0;
    auto octet = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    while (i < s.size()) {
        unsigned char c = octet(i);
        if (c < 0x80) {
            r.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // Stays 0 for a byte that cannot start a sequence: a lone continuation byte, C0, C1, or F5
        // and above.
        std::size_t longueur = 0;
        // These bounds apply to the second byte only. They narrow after E0 and F0 to refuse
        // overlong forms, after ED to refuse surrogates, and after F4 to refuse code points above
        // U+10FFFF.
        unsigned char bas = 0x80, haut = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) longueur = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            longueur = 3;
            if (c == 0xE0) bas = 0xA0;
            if (c == 0xED) haut = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            longueur = 4;
            if (c == 0xF0) bas = 0x90;
            if (c == 0xF4) haut = 0x8F;
        }
        if (longueur == 0) {
            r += remplacement;
            ++i;
            continue;
        }
        std::size_t j = 1;
        for (; j < longueur && i + j < s.size(); ++j) {
            unsigned char d = octet(i + j);
            unsigned char min = j == 1 ? bas : 0x80, max = j == 1 ? haut : 0xBF;
            if (d < min || d > max) break;
        }
        if (j == longueur) {
            r.append(s.substr(i, longueur));
        } else {
            r += remplacement;
        }
        // j counts the accepted bytes, the lead included, so the loop always advances and the byte
        // that broke a sequence is read again as a new start: E2 82 41 gives one U+FFFD, then "A".
        i += j;
    }
    return r;
}

bool finit_par(std::string_view s, std::string_view fin) {
    return s.size() >= fin.size() && s.substr(s.size() - fin.size()) == fin;
}

}  // namespace

// A linear search on the exact key; with duplicate keys the first entry wins.
std::optional<std::vector<std::uint8_t>> FichiersEmbarques::lire(std::string_view cle) const {
    for (std::size_t i = 0; i < nombre; ++i)
        if (entrees[i].cle == cle) return decompresser(entrees[i].donnees, entrees[i].taille);
    return std::nullopt;
}

bool FichiersEmbarques::contient(std::string_view cle) const {
    for (std::size_t i = 0; i < nombre; ++i)
        if (entrees[i].cle == cle) return true;
    return false;
}

std::vector<std::string> FichiersEmbarques::sources_hachage(std::string_view cle) const {
    std::vector<std::string> r = sources_globales;
    auto it = sources_documents.find(cle);
    if (it != sources_documents.end()) r.insert(r.end(), it->second.begin(), it->second.end());
    return r;
}

// For "/docs/mon%20guide/?x=1" the steps give "/docs/mon%20guide/", "/docs/mon%20guide",
// "/docs/mon guide", "docs/mon guide" and finally "/docs/mon guide". Decoding comes before the
// split, so "%2F" separates components too, while an encoded slash at the end is not dropped.
// Empty components are kept: "//a" stays "//a".
std::string cle_demandee(std::string_view chemin) {
    auto coupe = chemin.find_first_of("?#");
    if (coupe != std::string_view::npos) chemin = chemin.substr(0, coupe);
    if (!chemin.empty() && chemin.back() == '/') chemin.remove_suffix(1);
    std::string decode = utf8_avec_remplacement(decoder_pourcents(chemin));
    std::string_view p = decode;
    if (!p.empty() && p.front() == '/') p.remove_prefix(1);
    if (p.empty()) p = "index.html";
    std::string cle;
    std::size_t debut = 0;
    for (;;) {
        auto sep = p.find_first_of("/\\", debut);
        cle += '/';
        cle += p.substr(debut, sep == std::string_view::npos ? std::string_view::npos : sep - debut);
        if (sep == std::string_view::npos) break;
        debut = sep + 1;
    }
    return cle;
}

std::string type_contenu(std::string_view chemin, const std::vector<std::uint8_t>& octets) {
    if (octets.size() >= 4 && std::equal(octets.begin(), octets.begin() + 4, "wOF2")) return "application/font-woff";
    auto coupe = chemin.find_first_of("?#");
    if (coupe != std::string_view::npos) chemin = chemin.substr(0, coupe);
    auto barre = chemin.find_last_of("/\\");
    std::string_view nom = barre == std::string_view::npos ? chemin : chemin.substr(barre + 1);
    auto point = nom.rfind('.');
    std::string_view ext = point == std::string_view::npos ? std::string_view() : nom.substr(point);
    if (ext == ".js") return "text/javascript";
    if (ext == ".css") return "text/css";
    return "text/html";
}

std::string completer_politique(std::string_view politique, const std::vector<std::string>& sources_script) {
    // Directives are separated by ";"; find "script-src" among their names.
    std::vector<std::string> directives;
    std::size_t debut = 0;
    // "<=" lets an empty policy or one ending in ";" take a last pass with an empty piece, which
    // is then discarded.
    while (debut <= politique.size()) {
        auto fin = politique.find(';', debut);
        std::string_view d = politique.substr(debut, fin == std::string_view::npos ? std::string_view::npos : fin - debut);
        while (!d.empty() && d.front() == ' ') d.remove_prefix(1);
        while (!d.empty() && d.back() == ' ') d.remove_suffix(1);
        if (!d.empty()) directives.emplace_back(d);
        if (fin == std::string_view::npos) break;
        debut = fin + 1;
    }
    bool trouvee = false;
    for (auto& d : directives) {
        // The space after the name keeps longer names such as "script-src-elem" from matching.
        if (d == "script-src" || d.rfind("script-src ", 0) == 0) {
            for (const auto& s : sources_script) d += " " + s;
            trouvee = true;
        }
    }
    if (!trouvee) {
        std::string d = "script-src 'self'";
        for (const auto& s : sources_script) d += " " + s;
        directives.push_back(std::move(d));
    }
    std::string r;
    for (std::size_t i = 0; i < directives.size(); ++i) {
        if (i) r += "; ";
        r += directives[i];
    }
    return r;
}

ReponseActif servir_actif(const FichiersEmbarques& fichiers, std::string_view politique, std::string_view chemin) {
    const std::string cle = cle_demandee(chemin);
    // "/docs" tries "/docs", "/docs.html", "/docs/index.html", then "/index.html", so an unknown
    // path gets the main page.
    const std::string candidats[] = {cle, cle + ".html", cle + "/index.html", "/index.html"};
    for (const auto& candidat : candidats) {
        if (!fichiers.contient(candidat)) continue;
        auto octets = fichiers.lire(candidat);
        // An entry that is present but does not decode ends the search and leads to the 500
        // answer, not to the next candidate.
        if (!octets) break;
        ReponseActif r;
        r.type_contenu = type_contenu(cle, *octets);
        // The test and the hash sources use the candidate actually served, not the requested key:
        // "/docs" served from "/docs.html" needs the policy with the sources of "/docs.html".
        if (finit_par(candidat, ".html"))
            r.entetes.emplace_back("Content-Security-Policy",
                                   completer_politique(politique, fichiers.sources_hachage(candidat)));
        r.corps = std::move(*octets);
        return r;
    }
    ReponseActif r;
    r.statut = 500;
    r.type_contenu = "text/plain";
    std::string texte = "asset not found: " + cle;
    r.corps.assign(texte.begin(), texte.end());
    return r;
}

}  // namespace ivorel::cadre
