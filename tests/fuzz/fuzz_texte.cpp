// The text post-processing chain on arbitrary bytes: switches, up to four
// substitutions and the text all come from the input.
//
// Properties: the rules apply in order, each to the result of the one
// before; on valid UTF-8 (text and rules) every step gives valid UTF-8;
// French typography only adds, removes or swaps spaces (U+0020) and no-break
// spaces, so the other characters come out unchanged and in order; the text
// to type is the processed text with at most its leading space and final
// line feed.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "commun.hpp"
#include "coeur/reglages.hpp"
#include "coeur/texte.hpp"
#include "base/texte_utf8.hpp"

using namespace ivorel;

namespace {

std::u32string sans_espaces(const std::string& texte) {
    std::u32string reste;
    for (char32_t c : vers_utf32(texte))
        if (c != U' ' && c != ESPACE_INSECABLE) reste.push_back(c);
    return reste;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    FuzzedDataProvider fournisseur(donnees, taille);
    Reglages reglages = reglages_par_defaut();
    reglages.auto_capitalize = fournisseur.ConsumeBool();
    reglages.french_typography = fournisseur.ConsumeBool();
    reglages.leading_space = fournisseur.ConsumeBool();
    reglages.auto_enter = fournisseur.ConsumeBool();
    const int nombre = fournisseur.ConsumeIntegralInRange(0, 4);
    bool valide = true;
    for (int i = 0; i < nombre; ++i) {
        Substitution s;
        s.case_sensitive = fournisseur.ConsumeBool();
        s.from = fournisseur.ConsumeRandomLengthString(16);
        s.to = fournisseur.ConsumeRandomLengthString(16);
        valide = valide && utf8_valide(s.from) && utf8_valide(s.to);
        reglages.substitutions.push_back(std::move(s));
    }
    const std::string texte = fournisseur.ConsumeRemainingBytesAsString();
    valide = valide && utf8_valide(texte);

    // The rules one at a time, each on the result of the one before, as the
    // chain applies them. Rules can multiply the text (a one-letter `from`
    // with a long `to`, several times over): past what a dictation holds the
    // input says nothing more.
    std::string substitue = texte;
    for (const Substitution& regle : reglages.substitutions) {
        substitue = appliquer_substitutions(substitue, {regle});
        if (substitue.size() > 65536) return 0;
    }
    fuzz::exiger(appliquer_substitutions(texte, reglages.substitutions) == substitue,
                 "la chaîne des substitutions n'applique pas chaque règle au résultat de la précédente");
    const std::string majuscule = majuscule_initiale(substitue);
    const std::string typographie = typographie_francaise(majuscule);
    const std::string traite = texte_traite(texte, reglages);
    const std::string a_saisir = texte_a_saisir(traite, reglages);
    if (valide) {
        for (const std::string* t :
             std::initializer_list<const std::string*>{&substitue, &majuscule, &typographie, &traite, &a_saisir})
            fuzz::exiger(utf8_valide(*t), "un texte valide donne un texte invalide", *t);
        fuzz::exiger(sans_espaces(typographie) == sans_espaces(majuscule),
                     "la typographie a changé autre chose que des espaces", majuscule);
    }
    std::string attendu = traite;
    if (reglages.leading_space && !traite.empty()) attendu.insert(0, " ");
    if (reglages.auto_enter) attendu += "\n";
    fuzz::exiger(a_saisir == attendu, "le texte à saisir n'est pas le texte traité");
    return 0;
}
