/*
 * Gives read access to the process's environment variables through one shared, stateless instance.
 */
#include "plateforme/environnement.hpp"

#include <cstdlib>

namespace ivorel::plateforme {

namespace {
class EnvironnementProcessus : public Environnement {
public:
    std::optional<std::string> lire(const std::string& nom) const override {
        const char* valeur = std::getenv(nom.c_str());
        // A variable set to nothing gives an empty string; only an absent one gives nullopt.
        if (valeur == nullptr) return std::nullopt;
        return std::string(valeur);
    }
};
}  // namespace

const Environnement& environnement_processus() {
    static const EnvironnementProcessus instance;
    return instance;
}

}  // namespace ivorel::plateforme
