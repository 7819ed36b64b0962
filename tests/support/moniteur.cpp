#include "support/moniteur.hpp"

#include <cstring>

namespace ivorel::test {

EnregistreurMoniteur::EnregistreurMoniteur()
    : fichier_(dossier_ / "moniteur.raw"),
      parec_({"sh", "-c",
              "exec parec -d haut_parleur.monitor --raw --format=float32le --rate=48000 --channels=2 "
              "--latency-msec=100 > '" + fichier_.string() + "'"}) {}

std::size_t EnregistreurMoniteur::trames() const {
    std::error_code e;
    const auto taille = std::filesystem::file_size(fichier_, e);
    return e ? 0 : static_cast<std::size_t>(taille / 8);
}

bool EnregistreurMoniteur::attendre_debut() {
    return attendre_que([&] { return trames() >= 9600; });
}

std::vector<float> EnregistreurMoniteur::arreter() {
    parec_.terminer();
    const std::string octets = lire_texte(fichier_);
    std::vector<float> echantillons(octets.size() / 4);
    std::memcpy(echantillons.data(), octets.data(), echantillons.size() * 4);
    return echantillons;
}

std::vector<std::vector<float>> sons_enregistres(const std::vector<float>& stereo, std::size_t silence) {
    std::vector<std::vector<float>> sons;
    const std::size_t n = stereo.size() / 2;
    std::size_t k = 0;
    while (k < n) {
        while (k < n && stereo[2 * k] == 0.0f) ++k;
        if (k == n) break;
        const std::size_t debut = k > 0 ? k - 1 : 0;
        std::size_t dernier = k, zeros = 0;
        for (; k < n && zeros < silence; ++k) {
            if (stereo[2 * k] != 0.0f) {
                dernier = k;
                zeros = 0;
            } else {
                ++zeros;
            }
        }
        std::vector<float> son;
        for (std::size_t j = debut; j <= dernier; ++j) son.push_back(stereo[2 * j]);
        sons.push_back(std::move(son));
    }
    return sons;
}

}  // namespace ivorel::test
