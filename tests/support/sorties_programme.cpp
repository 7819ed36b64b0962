/*
 * Turns the text lines of child processes into values that tests can check. Some functions wait
 * for new lines through attendre_ligne, which drops the lines it passes; the others scan the lines
 * already read, so what they find depends on earlier reads. Missing or failed page reports become
 * GoogleTest failures with null values, so the calling test continues.
 */
#include "support/sorties_programme.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <regex>

namespace ivorel::test {

namespace {

// The number that ends `ligne` after `prefixe`, or nothing when the line is
// not of that form.
std::optional<long> nombre_apres(const std::string& ligne, const std::string& prefixe, const std::string& suffixe) {
    const auto debut = ligne.find(prefixe);
    if (debut == std::string::npos || ligne.size() < suffixe.size() ||
        ligne.compare(ligne.size() - suffixe.size(), suffixe.size(), suffixe) != 0)
        return std::nullopt;
    const std::string chiffres =
        ligne.substr(debut + prefixe.size(), ligne.size() - suffixe.size() - debut - prefixe.size());
    // Digits only, so stol cannot meet a sign, a space or an empty text.
    if (chiffres.empty() || chiffres.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stol(chiffres);
}

}  // namespace

std::vector<std::string> avec_erreurs(const std::vector<std::string>& ligne) {
    // The shell takes the first word of the command as $0 and the rest as "$@", so no argument is
    // split or reinterpreted. exec keeps the process id, so signals sent to it reach the program
    // itself.
    std::vector<std::string> r = {"sh", "-c", "exec \"$0\" \"$@\" 2>&1"};
    r.insert(r.end(), ligne.begin(), ligne.end());
    return r;
}

std::vector<std::string> lignes_prefixees(const ProcessusTest& p, const std::string& prefixe) {
    std::vector<std::string> r;
    for (const auto& l : p.lignes())
        if (l.rfind(prefixe, 0) == 0) r.push_back(l.substr(prefixe.size()));
    return r;
}

std::optional<std::string> reponse_panneau(ProcessusTest& panneau) {
    for (;;) {
        // The empty prefix accepts each line; the time limit starts anew for each one, so other
        // output prolongs the wait.
        auto l = panneau.attendre_ligne("");
        if (!l || l->rfind("FAIT", 0) == 0 || l->rfind("ERREUR", 0) == 0) return l;
    }
}

Json rapport(ProcessusTest& p, const std::string& cle, std::chrono::milliseconds limite) {
    return rapports(p, {cle}, limite)[cle];
}

std::map<std::string, Json> rapports(ProcessusTest& p, const std::vector<std::string>& cles,
                                     std::chrono::milliseconds limite) {
    std::map<std::string, Json> vus;
    // One deadline covers all the keys: with 5 s allowed and 3 s spent on the first, 2 s remain
    // for the others.
    const auto echeance = std::chrono::steady_clock::now() + limite;
    // The keys must be distinct, since the loop counts the entries found against the length of the
    // list.
    while (vus.size() < cles.size()) {
        const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(echeance - std::chrono::steady_clock::now());
        auto l = p.attendre_ligne("RAPPORT ", std::max(reste, std::chrono::milliseconds(0)));
        if (!l) break;
        auto espace = l->find(' ');
        const std::string nom = l->substr(0, espace);
        Json valeur = espace == std::string::npos ? Json() : Json::parse(l->substr(espace + 1), nullptr, false);
        if (nom == "echec") {
            ADD_FAILURE() << "le scénario a échoué : " << valeur.dump();
            break;
        }
        // The first report of a key wins; later ones read while waiting for other keys are
        // dropped.
        if (std::find(cles.begin(), cles.end(), nom) != cles.end() && !vus.count(nom)) vus[nom] = std::move(valeur);
    }
    for (const auto& cle : cles)
        if (!vus.count(cle)) {
            ADD_FAILURE() << "pas de rapport " << cle;
            vus[cle] = Json();
        }
    return vus;
}

long ArretsBoucle::pire_tenu() const {
    long r = 0;
    // A stall of 120 ms with 50 ms spent waiting for a processor counts as 70 ms.
    for (const ArretBoucleLu& a : arrets) r = std::max(r, a.duree - a.attente_processeur);
    return r;
}

ArretsBoucle arrets_boucle(const ProcessusTest& p, std::size_t depuis) {
    static const std::regex ARRET(
        "boucle d'événements : arrêt de ([0-9]+) ms(, dont ([0-9]+) ms en attente d'un processeur)?");
    ArretsBoucle r;
    const auto& lignes = p.lignes();
    for (std::size_t i = depuis; i < lignes.size(); ++i) {
        std::smatch m;
        // The whole line must match. Group 2 is the optional ending and group 3 its number, so a
        // line without that ending gives a wait of 0.
        if (std::regex_match(lignes[i], m, ARRET))
            r.arrets.push_back({std::stol(m[1]), m[3].matched ? std::stol(m[3]) : 0});
        else if (auto n = nombre_apres(lignes[i], "boucle d'événements : plus long arrêt ", " ms"))
            r.plus_long = n;
    }
    return r;
}

void afficher_lignes(const ProcessusTest* programme, const char* nom, const ProcessusTest* panneau) {
    // Prints all of the program's lines before the panel's, so the transcript does not show how
    // they interleaved in time.
    for (const auto* p : {programme, panneau})
        if (p != nullptr)
            for (const auto& l : p->lignes())
                if (l.rfind("IMAGE ", 0) != 0) std::cerr << (p == panneau ? "panneau" : nom) << "| " << l << "\n";
}

}  // namespace ivorel::test
