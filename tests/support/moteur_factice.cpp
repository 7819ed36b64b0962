#include "support/moteur_factice.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "support/dossier_temporaire.hpp"
#include "support/processus_test.hpp"

namespace fs = std::filesystem;

namespace ivorel::test {

fs::path programme_moteur_factice() { return fs::path(IVOREL_DOSSIER_OUTILS) / "moteur_factice"; }

fs::path chemin_moteur_reel() {
    const char* ailleurs = std::getenv("IVOREL_MOTEUR_REEL");
    // A variable that is set but empty counts as unset, and the path fixed at build time is used.
    return ailleurs != nullptr && *ailleurs != '\0' ? fs::path(ailleurs) : fs::path(IVOREL_MOTEUR_REEL);
}

bool exiger_moteur_reel() {
    const fs::path moteur = chemin_moteur_reel();
    std::error_code erreur;
    if (fs::is_regular_file(moteur, erreur)) return true;
    // FAIL() returns from the function it is written in: here the lambda.
    [&] {
        FAIL() << "le moteur réel manque : " << moteur.string() << " ; construisez-le avec : bash "
               << mot_shell(IVOREL_DOSSIER_SOURCES "/scripts/construire-moteur.sh") << " "
               << mot_shell(IVOREL_DOSSIER_CONSTRUCTION);
    }();
    return false;
}

fs::path installer_moteur_factice(const fs::path& dossier, const Json& controles, const std::string& nom) {
    fs::create_directories(dossier);
    fs::path programme = dossier / nom;
    fs::copy_file(programme_moteur_factice(), programme, fs::copy_options::overwrite_existing);
    // The control file has a fixed name, so two engines installed in the same folder under
    // different names share the controls written last.
    ecrire_texte(dossier / "moteur_factice.json", json_compact(controles));
    return programme;
}

std::string en_hex(const std::string& octets) {
    static const char chiffres[] = "0123456789abcdef";
    std::string hex;
    // The unsigned type keeps bytes from 0x80 up from becoming negative indexes: 0xe9 gives 14 and
    // 9, so "e9".
    for (unsigned char c : octets) {
        hex.push_back(chiffres[c >> 4]);
        hex.push_back(chiffres[c & 15]);
    }
    return hex;
}

std::vector<Json> lire_journal(const fs::path& journal) {
    std::vector<Json> runs;
    // A journal that cannot be read comes back as an empty text, and so as no runs.
    std::istringstream lignes(lire_texte(journal));
    for (std::string ligne; std::getline(lignes, ligne);)
        if (!ligne.empty()) runs.push_back(Json::parse(ligne));
    return runs;
}

}  // namespace ivorel::test
