#include "support/moteur_factice.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "support/dossier_temporaire.hpp"

namespace fs = std::filesystem;

namespace ivorel::test {

fs::path programme_moteur_factice() { return fs::path(IVOREL_DOSSIER_OUTILS) / "moteur_factice"; }

fs::path chemin_moteur_reel() { return IVOREL_MOTEUR_REEL; }

bool moteur_reel_present() {
    const fs::path moteur = chemin_moteur_reel();
    std::error_code erreur;
    if (fs::is_regular_file(moteur, erreur)) return true;
    const char* promis = std::getenv("IVOREL_ENV_TEST");
    if (promis != nullptr && std::string(promis) == "1")
        ADD_FAILURE() << "moteur réel absent : " << moteur << " (scripts/construire-moteur.sh)";
    return false;
}

fs::path installer_moteur_factice(const fs::path& dossier, const Json& controles, const std::string& nom) {
    fs::create_directories(dossier);
    fs::path programme = dossier / nom;
    fs::copy_file(programme_moteur_factice(), programme, fs::copy_options::overwrite_existing);
    ecrire_texte(dossier / "moteur_factice.json", json_compact(controles));
    return programme;
}

std::string en_hex(const std::string& octets) {
    static const char chiffres[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : octets) {
        hex.push_back(chiffres[c >> 4]);
        hex.push_back(chiffres[c & 15]);
    }
    return hex;
}

std::vector<Json> lire_journal(const fs::path& journal) {
    std::vector<Json> runs;
    std::istringstream lignes(lire_texte(journal));
    for (std::string ligne; std::getline(lignes, ligne);)
        if (!ligne.empty()) runs.push_back(Json::parse(ligne));
    return runs;
}

}  // namespace ivorel::test
