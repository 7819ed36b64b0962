#include "reponse_telechargement.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>

namespace ivorel {

namespace {

constexpr std::uint64_t INFINI = std::numeric_limits<std::uint64_t>::max();

// A decimal number taking the whole text; none for anything else (a sign,
// spaces, an empty text, a value past 64 bits).
std::optional<std::uint64_t> nombre(std::string_view texte) {
    if (texte.empty()) return std::nullopt;
    std::uint64_t n = 0;
    const char* fin = texte.data() + texte.size();
    auto [p, ec] = std::from_chars(texte.data(), fin, n);
    if (ec != std::errc() || p != fin) return std::nullopt;
    return n;
}

// a + b, saturated at the largest value (a length that overflows is too large).
std::uint64_t somme(std::uint64_t a, std::uint64_t b) { return b > INFINI - a ? INFINI : a + b; }

// The size of the whole file that the head announces, the body starting at
// byte `deja`; none when it announces nothing readable.
std::optional<std::uint64_t> taille_annoncee(const TeteReponse& tete, std::uint64_t deja,
                                             const std::optional<PlageContenu>& plage) {
    std::optional<std::uint64_t> annoncee;
    auto retenir = [&](std::uint64_t t) { annoncee = std::max(annoncee.value_or(0), t); };
    if (tete.longueur)
        if (auto n = nombre(*tete.longueur)) retenir(somme(deja, *n));
    if (tete.statut == 206 && plage) {
        retenir(somme(plage->fin, 1));
        if (plage->total) retenir(*plage->total);
    }
    return annoncee;
}

}  // namespace

std::optional<PlageContenu> lire_plage(std::string_view valeur) {
    constexpr std::string_view UNITE = "bytes ";
    if (!valeur.starts_with(UNITE)) return std::nullopt;
    valeur.remove_prefix(UNITE.size());
    const auto tiret = valeur.find('-');
    const auto barre = valeur.find('/');
    if (tiret == std::string_view::npos || barre == std::string_view::npos || barre < tiret) return std::nullopt;
    auto debut = nombre(valeur.substr(0, tiret));
    auto fin = nombre(valeur.substr(tiret + 1, barre - tiret - 1));
    const std::string_view texte_total = valeur.substr(barre + 1);
    if (!debut || !fin || *debut > *fin) return std::nullopt;
    PlageContenu plage{*debut, *fin, std::nullopt};
    if (texte_total != "*") {
        plage.total = nombre(texte_total);
        if (!plage.total || plage.fin >= *plage.total) return std::nullopt;
    }
    return plage;
}

Resultat<Accueil> accueillir_reponse(const TeteReponse& tete, std::uint64_t demande, std::uint64_t attendu) {
    const std::optional<PlageContenu> plage = tete.plage ? lire_plage(*tete.plage) : std::nullopt;
    Accueil accueil;
    if (demande > 0 && tete.statut == 206) {
        // Only a range that starts exactly at the partial file's end can be
        // appended; any other is dropped and the whole file asked for again.
        if (!plage || plage->debut != demande) return Accueil{Suite::redemander, 0};
        accueil = Accueil{Suite::prolonger, demande};
    }
    if (attendu > 0) {
        const auto annoncee = taille_annoncee(tete, accueil.deja, plage);
        if (annoncee && *annoncee > attendu)
            return echec(fmt::format("Téléchargement refusé : le serveur annonce {} octets, plus que les {} attendus.",
                                     *annoncee, attendu));
    }
    return accueil;
}

std::size_t BorneCorps::admettre(std::size_t n) {
    if (attendu_ == 0) {
        recus_ = somme(recus_, n);
        return n;
    }
    const std::uint64_t reste = recus_ >= attendu_ ? 0 : attendu_ - recus_;
    const std::size_t admis = n <= reste ? n : static_cast<std::size_t>(reste);
    if (admis < n) depassee_ = true;
    recus_ += admis;
    return admis;
}

std::string message_trop_recu(std::uint64_t attendu) {
    return fmt::format("Téléchargement arrêté : le serveur envoie plus que les {} octets attendus.", attendu);
}

}  // namespace ivorel
