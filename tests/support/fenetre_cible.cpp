#include "support/fenetre_cible.hpp"

#include <thread>

namespace ivorel::test {

FenetreCible::FenetreCible(const std::string& titre)
    : processus_({std::string(IVOREL_DOSSIER_OUTILS) + "/fenetre_cible", titre}) {
    if (auto ligne = processus_.attendre_ligne("FENETRE "))
        fenetre_ = std::stoull(*ligne, nullptr, 16);
    // The window manager gives a new window the focus once it has taken it
    // in charge; a test that moves the focus earlier could see it come back.
    if (fenetre_ != 0) processus_.attendre_ligne("FOCUS");
}

std::string FenetreCible::texte() {
    processus_.ecrire_ligne("lire");
    auto hexa = processus_.attendre_ligne("TEXTE ");
    std::string texte;
    if (!hexa) return "<pas de réponse>";
    for (std::size_t i = 0; i + 1 < hexa->size(); i += 2)
        texte.push_back(static_cast<char>(std::stoi(hexa->substr(i, 2), nullptr, 16)));
    return texte;
}

void FenetreCible::vider() {
    processus_.ecrire_ligne("vider");
    processus_.attendre_ligne("VIDE");
}

std::string FenetreCible::attendre_texte(const std::string& attendu, std::chrono::milliseconds limite) {
    auto echeance = std::chrono::steady_clock::now() + limite;
    std::string lu;
    do {
        lu = texte();
        if (lu == attendu) return lu;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < echeance);
    return lu;
}

}  // namespace ivorel::test
