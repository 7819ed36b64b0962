// The embedded front end: a read-only table of files stored Brotli-compressed,
// and how a request of the webview for one of them is answered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ivorel::cadre {

// One entry: an absolute "/"-separated key and the file's Brotli bytes.
struct FichierEmbarque {
    std::string_view cle;
    const std::uint8_t* donnees;
    std::size_t taille;
};

// The table with its entry count and its content-security hash sources.
struct FichiersEmbarques {
    const FichierEmbarque* entrees = nullptr;
    std::size_t nombre = 0;
    // Sources every document gets ("'sha256-…'" of the page's script).
    std::vector<std::string> sources_globales;
    // Each document's own sources, keyed like the table.
    std::map<std::string, std::vector<std::string>, std::less<>> sources_documents;

    // The decompressed bytes of the entry with exactly this key, in a new
    // buffer, or nothing when there is no such entry (or it does not decode).
    std::optional<std::vector<std::uint8_t>> lire(std::string_view cle) const;
    // The global sources followed by the document's own.
    std::vector<std::string> sources_hachage(std::string_view cle) const;
    bool contient(std::string_view cle) const;
};

struct ReponseActif {
    int statut = 200;
    std::string type_contenu;
    std::vector<std::pair<std::string, std::string>> entetes;  // besides the content type
    std::vector<std::uint8_t> corps;
};

// The key a request path resolves to, before the fallbacks: the path cut at
// "?" or "#", one trailing "/" dropped, percent escapes decoded, read as
// UTF-8 (invalid sequences become U+FFFD), the leading "/" dropped, "" →
// "index.html", components ("/" or "\") joined under a leading "/".
std::string cle_demandee(std::string_view chemin);

// Answers one request for `chemin` (the address's path, query and fragment
// included) from the table: the fallbacks, the content type, and the policy
// header (the policy completed with the document's hash sources) on HTML.
ReponseActif servir_actif(const FichiersEmbarques& fichiers, std::string_view politique, std::string_view chemin);

// The policy with the document's hash sources added to "script-src",
// creating that directive with "'self'" when the policy has none.
std::string completer_politique(std::string_view politique, const std::vector<std::string>& sources_script);

// Content type from the bytes' signature, else from the path's extension.
std::string type_contenu(std::string_view chemin, const std::vector<std::uint8_t>& octets);

}  // namespace ivorel::cadre
