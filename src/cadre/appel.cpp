#include "cadre/appel.hpp"

#include <fmt/format.h>

namespace ivorel::cadre {

Reponse::Reponse(std::string commande, Envoi envoi) : commande_(std::move(commande)), envoi_(std::move(envoi)) {}

Reponse::~Reponse() {
    if (!repondue()) envoyer(false, fmt::format("Command {} was not answered", commande_));
}

bool Reponse::envoyer(bool ok, std::string texte) {
    Envoi envoi;
    {
        std::lock_guard verrou(mutex_);
        if (!envoi_) return false;
        envoi.swap(envoi_);
    }
    envoi(ok, std::move(texte));
    return true;
}

bool Reponse::reussir(std::string json) { return envoyer(true, std::move(json)); }
bool Reponse::echouer(std::string message) { return envoyer(false, std::move(message)); }

bool Reponse::repondue() const {
    std::lock_guard verrou(mutex_);
    return !envoi_;
}

}  // namespace ivorel::cadre
