// HTTP GET for downloads (libcurl): redirects followed to HTTPS addresses
// only (another is refused with a message naming it), a status of 400 or
// more an error, TLS certificates always verified. The body is pulled by the
// caller in pieces, so a caller can look at its own state (a stop flag)
// between two reads; a stop flag given with the request also ends a wait for
// a silent server, and a server silent for too long fails the transfer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/resultat.hpp"
#include "coeur/options_http.hpp"

namespace ivorel::http {

// How often a wait for the server looks at the stop flag.
inline constexpr std::chrono::milliseconds INTERVALLE_ARRET{100};

struct Requete {
    std::string url;
    // Request headers of the caller's own (name, value), e.g. {"Range", "bytes=1000-"}.
    std::vector<std::pair<std::string, std::string>> entetes;
    // When given, a flag that, once true, ends any wait for the server (for
    // the head, for body bytes) within INTERVALLE_ARRET: the call then fails
    // with "transfer stopped". It must outlive the response.
    const std::atomic<bool>* arret = nullptr;
};

// The response to a GET whose head has arrived; its body is read with `lire`.
// Destroying it before the end of the body closes the connection.
class Reponse {
public:
    Reponse(Reponse&&) noexcept;
    Reponse& operator=(Reponse&&) noexcept;
    ~Reponse();

    // The status code of the final response (after redirects).
    long statut() const;
    // A header of the final response, by name (case ignored); nothing when absent.
    std::optional<std::string> entete(std::string_view nom) const;
    // Reads at most `taille` bytes of the body into `tampon` (fewer may come);
    // 0 is the end of the body. A failure of the transfer gives the client's
    // error text.
    Resultat<std::size_t> lire(char* tampon, std::size_t taille);

    struct Etat;

private:
    explicit Reponse(std::unique_ptr<Etat> etat);
    friend Resultat<Reponse> get(const Requete&, const Options&, long*);
    std::unique_ptr<Etat> etat_;
};

// Sends the GET and waits for the final response: libcurl follows every 3xx
// that names an address, and the response whose body comes (or that the
// transfer ends with) is the final one; its head is the one libcurl holds for
// that last request. A transport failure or a status of 400 or more gives the
// client's error text; when `statut_refus` is given it receives that status
// (0 for a transport failure) so that a caller can tell a refusal such as 416
// apart.
Resultat<Reponse> get(const Requete& requete, const Options& options = {}, long* statut_refus = nullptr);

}  // namespace ivorel::http
