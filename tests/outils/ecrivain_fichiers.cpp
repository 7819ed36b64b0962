// Writes the settings and the history through the program's own writers,
// for the tests that run it beside another process or kill it (APPDATA and
// LOCALAPPDATA name its folders). It prints one line after each operation
// has returned: "reglages n" or "historique n" (or "echec …"), written
// unbuffered, so that a line read means that operation had finished.
//
// Without arguments: a loop of rounds, for the test that kills it at random
// instants. Each round n saves the settings with `microphone` "essai-n" and
// appends the history entry "entree-n"; n continues from what the files
// hold.
//
// With arguments "reglages NOM N" or "historique NOM N": once a line has
// been read on its standard input (so that two of them start together), N
// saves of the one record whose texts all come from NOM (`microphone` NOM),
// or N appends of the entries "NOM-1" to "NOM-N" to a history that keeps
// them all; then the line "fin".
// outil-coeur
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <string_view>

#include "coeur/contexte_programme.hpp"
#include "coeur/historique.hpp"
#include "coeur/reglages.hpp"

namespace {

void dire(const std::string& ligne) {
    const std::string texte = ligne + "\n";
    std::size_t ecrit = 0;
    while (ecrit < texte.size()) {
        const ssize_t n = ::write(1, texte.data() + ecrit, texte.size() - ecrit);
        if (n <= 0) _exit(3);
        ecrit += static_cast<std::size_t>(n);
    }
}

// The n of "PREFIXEn", 0 when the text is not of that form.
std::uint64_t numero(std::string_view texte, std::string_view prefixe) {
    if (!texte.starts_with(prefixe)) return 0;
    std::uint64_t n = 0;
    auto [fin, erreur] = std::from_chars(texte.data() + prefixe.size(), texte.data() + texte.size(), n);
    return erreur == std::errc() && fin == texte.data() + texte.size() ? n : 0;
}


int en_concurrence(const std::string& sorte, const std::string& nom, std::uint64_t n,
                   const ivorel::ContexteProgramme& contexte) {
    using namespace ivorel;
    char c = 0;
    while (::read(0, &c, 1) == 1 && c != '\n') {
    }
    if (sorte == "reglages") {
        Reglages reglages = reglages_par_defaut();
        reglages.microphone = nom;
        reglages.vocabulary.assign(200, nom + std::string(40, nom.back()));
        for (std::uint64_t i = 1; i <= n; ++i) {
            if (auto r = enregistrer_reglages(reglages, contexte); r) dire("reglages " + std::to_string(i));
            else dire("echec " + r.erreur());
        }
    } else {
        for (std::uint64_t i = 1; i <= n; ++i) {
            if (auto r = ajouter_historique(nom + "-" + std::to_string(i), 1000000, contexte); r)
                dire("historique " + std::to_string(i));
            else dire("echec " + r.erreur());
        }
    }
    dire("fin");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace ivorel;
    const ContexteProgramme contexte = contexte_programme(plateforme::environnement_processus());
    if (argc == 4) return en_concurrence(argv[1], argv[2], std::strtoull(argv[3], nullptr, 10), contexte);
    Reglages reglages = charger_reglages(contexte);
    std::uint64_t n_reglages = numero(reglages.microphone, "essai-");
    const std::vector<Entree> entrees = charger_historique(contexte);
    std::uint64_t n_historique = entrees.empty() ? 0 : numero(entrees.front().text, "entree-");
    // A settings file of some size, so that a kill can land inside a write.
    reglages.vocabulary.assign(200, std::string(40, 'v'));
    for (;;) {
        reglages.microphone = "essai-" + std::to_string(++n_reglages);
        if (auto r = enregistrer_reglages(reglages, contexte); r) dire("reglages " + std::to_string(n_reglages));
        else dire("echec " + r.erreur());
        const std::uint64_t n = ++n_historique;
        if (auto r = ajouter_historique("entree-" + std::to_string(n), 100, contexte); r)
            dire("historique " + std::to_string(n));
        else dire("echec " + r.erreur());
    }
}
