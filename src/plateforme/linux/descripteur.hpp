// The owner of a file descriptor, and the write of a whole buffer to one, for
// the Linux platform layer's units alone.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "base/resultat.hpp"
#include "plateforme/erreur_systeme.hpp"

namespace ivorel::plateforme {

// A file descriptor closed when it goes out of scope; -1 owns nothing.
class Descripteur {
public:
    Descripteur() = default;
    explicit Descripteur(int fd) : fd_(fd) {}
    Descripteur(const Descripteur&) = delete;
    Descripteur& operator=(const Descripteur&) = delete;
    Descripteur(Descripteur&& autre) noexcept : fd_(autre.fd_) { autre.fd_ = -1; }
    Descripteur& operator=(Descripteur&& autre) noexcept {
        if (this != &autre) {
            fermer();
            fd_ = autre.fd_;
            autre.fd_ = -1;
        }
        return *this;
    }
    ~Descripteur() { fermer(); }

    int get() const { return fd_; }
    bool ouvert() const { return fd_ >= 0; }
    void fermer() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Hands the descriptor to a new owner without closing it.
    int liberer() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// Writes all of `octets` at the descriptor's position (an interrupted write is
// resumed); the system's error text on failure.
inline Resultat<void> ecrire_tout(int descripteur, std::string_view octets) {
    while (!octets.empty()) {
        const ssize_t ecrits = ::write(descripteur, octets.data(), octets.size());
        if (ecrits < 0) {
            if (errno == EINTR) continue;
            return echec(texte_erreur_systeme(errno));
        }
        octets.remove_prefix(static_cast<std::size_t>(ecrits));
    }
    return reussi();
}

}  // namespace ivorel::plateforme
