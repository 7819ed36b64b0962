// The local HTTPS server of the download tests (tests/outils/serveur_https.py),
// started on a free port of 127.0.0.1 and stopped by its process id when the
// object goes. Its certificate comes from an authority made with openssl for
// this test process; `options_http()` gives the client that authority.
//
// It serves the files of the folder given to it: GET /NOM with byte ranges
// (206 + Content-Range, 416 past the end). Misbehaviour is asked in the query
// string of the address, the controls combining:
//   coupure=N        close the connection once the body reached byte N of the file
//   ignorer_range=1  answer 200 with the whole file even for a Range request
//   corrompre=N      send byte N of the file with its bits inverted
//   statut=S         answer status S (404, 416, 500…), without body for 1xx, 204, 304
//   redirection=URL  answer 302 (or statut=S) to URL (percent-encode it: `encoder_url`)
//   http09=1         answer as HTTP/0.9: a body without status line, then close
//   decalage=N       answer a Range request with 206 starting at byte N instead
//   pause=N:MS       hold the body for MS ms at byte N; pause_tete=MS before the head
//   debit=OCTETS     at most OCTETS bytes per second
//   sans_longueur=1  no Content-Length: the body ends when the connection closes
//                    (with coupure=N, a body that ends cleanly at byte N)
//   longueur=N       Content-Length N (a 206 keeps its true Content-Range), N bytes at most, then close
//   fragmente=N      a chunked body, ended with its last chunk at byte N of the file
//   vide=1           200 with an empty body, also to a Range request
//   partie=N         206 from byte N to a request without a Range
// `journal()` lists the requests received, with their Range header. Made
// with `Protocole::http`, the same server speaks plain HTTP.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/http.hpp"
#include "support/dossier_temporaire.hpp"

namespace ivorel::test {

struct RequeteRecue {
    std::string chemin;                // path and query, as sent
    std::optional<std::string> range;  // the Range header, when there was one
};

class ServeurHttps {
public:
    enum class Protocole { https, http };

    // Starts the server for the files of `racine`. See `pret()`.
    explicit ServeurHttps(std::filesystem::path racine, Protocole protocole = Protocole::https);
    ~ServeurHttps();
    ServeurHttps(const ServeurHttps&) = delete;
    ServeurHttps& operator=(const ServeurHttps&) = delete;

    // True once it listens; otherwise `erreur()` says why.
    bool pret() const { return port_ != 0; }
    const std::string& erreur() const { return erreur_; }

    int port() const { return port_; }
    // "https://127.0.0.1:PORT" (or "http://…") followed by `chemin` ("/f.bin?coupure=10").
    std::string url(std::string_view chemin) const;
    // The client options that trust the tests' authority.
    http::Options options_http() const;
    std::vector<RequeteRecue> journal() const;
    void vider_journal() const;

private:
    std::filesystem::path racine_;
    Protocole protocole_;
    std::filesystem::path journal_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string erreur_;
};

// Percent-encodes a text for the query string (`redirection=`).
std::string encoder_url(std::string_view texte);


// Writes `taille` pseudo-random bytes (the same for the same `graine`) to
// `chemin` and returns them.
std::vector<char> ecrire_fichier_aleatoire(const std::filesystem::path& chemin, std::uint64_t taille,
                                           std::uint64_t graine = 1);

std::vector<char> lire_fichier(const std::filesystem::path& chemin);

// SHA-256 of bytes, 64 lower-case hexadecimal characters.
std::string sha256_hex(const std::vector<char>& octets);

}  // namespace ivorel::test
