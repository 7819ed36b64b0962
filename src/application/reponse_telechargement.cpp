#include "application/reponse_telechargement.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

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

// a + b, saturated at the largest value.
std::uint64_t somme(std::uint64_t a, std::uint64_t b) { return b > INFINI - a ? INFINI : a + b; }

// A size that a head announces: the sum of two 64-bit values (what the
// partial file holds and the body's length), kept exact past 64 bits, so
// that a length near the largest value is never taken for a size that fits.
struct Taille {
    bool au_dela = false;  // 2^64 more than `bas`
    std::uint64_t bas = 0;

    static Taille somme(std::uint64_t a, std::uint64_t b) { return {b > INFINI - a, a + b}; }
    // Past 64 bits first, then the low part: the order of the sizes.
    friend auto operator<=>(const Taille&, const Taille&) = default;
    bool depasse(std::uint64_t limite) const { return au_dela || bas > limite; }
    std::string texte() const {
        std::string t = std::to_string(bas);
        if (!au_dela) return t;
        // 2^64 + bas, in decimal.
        std::string r = "18446744073709551616";
        int retenue = 0;
        for (std::size_t i = 0; i < r.size(); ++i) {
            const std::size_t j = r.size() - 1 - i;
            const int chiffre = (r[j] - '0') + retenue + (i < t.size() ? t[t.size() - 1 - i] - '0' : 0);
            r[j] = static_cast<char>('0' + chiffre % 10);
            retenue = chiffre / 10;
        }
        return retenue != 0 ? "1" + r : r;
    }
};

// The size of the whole file that the head announces, the body starting at
// byte `deja`; none when it announces nothing readable.
std::optional<Taille> taille_annoncee(const TeteReponse& tete, std::uint64_t deja,
                                      const std::optional<PlageContenu>& plage) {
    std::optional<Taille> annoncee;
    auto retenir = [&](Taille t) { annoncee = std::max(annoncee.value_or(Taille{}), t); };
    if (tete.longueur)
        if (auto n = nombre(*tete.longueur)) retenir(Taille::somme(deja, *n));
    if (tete.statut == 206 && plage) {
        retenir(Taille::somme(plage->fin, 1));
        if (plage->total) retenir(Taille{false, *plage->total});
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

Resultat<Accueil> accueillir_reponse(const TeteReponse& tete, const PositionDemande& position) {
    // Only the file or a part of it is written: any other final response
    // leaves the partial file as it is.
    if (tete.statut != 200 && tete.statut != 206)
        return echec(fmt::format("Téléchargement impossible : réponse inattendue du serveur (statut {}).", tete.statut));
    std::optional<PlageContenu> plage;
    if (tete.plage) plage = lire_plage(*tete.plage);
    const bool partie = tete.statut == 206;
    Accueil accueil;
    if (partie && position.depuis > 0) {
        // Only a range that starts exactly at the partial file's end can be
        // appended; any other is dropped and the whole file asked for again.
        if (!plage || plage->debut != position.depuis) return Accueil{Suite::redemander, 0, {}};
        accueil = Accueil{Suite::prolonger, position.depuis, {}};
    }
    if (position.attendu > 0) {
        const auto annoncee = taille_annoncee(tete, accueil.deja, plage);
        if (annoncee && annoncee->depasse(position.attendu))
            return echec(fmt::format("Téléchargement refusé : le serveur annonce {} octets, plus que les {} attendus.",
                                     annoncee->texte(), position.attendu));
    }
    const auto ecarter = [](std::string raison) { return Accueil{Suite::ecarter, 0, std::move(raison)}; };
    // Plain values, read once: a missing or unreadable length, a missing or
    // unreadable range.
    const std::optional<std::uint64_t> lue = tete.longueur ? nombre(*tete.longueur) : std::nullopt;
    const bool a_longueur = lue.has_value();
    const std::uint64_t longueur = lue.value_or(0);
    const std::uint64_t debut = plage ? plage->debut : 0;
    const std::uint64_t fin = plage ? plage->fin : 0;
    if (partie && plage && a_longueur && longueur != fin - debut + 1)
        return ecarter(
            fmt::format("le serveur annonce {} octets pour une plage qui en compte {}", longueur, fin - debut + 1));
    // Without a Range the whole file was asked for: a part is the file only
    // when it starts at its first byte.
    if (partie && position.depuis == 0 && (!plage || debut != 0))
        return ecarter(plage ? fmt::format("le serveur envoie le fichier à partir de l'octet {} au lieu du début", debut)
                             : std::string("le serveur envoie une partie du fichier sans dire laquelle"));
    // The bytes the partial file holds are given up only for the whole file.
    if (accueil.suite == Suite::remplacer && position.partiel > 0 && position.attendu > 0) {
        if (partie && fin + 1 != position.attendu)
            return ecarter(fmt::format("le serveur renvoie les octets 0 à {} au lieu du fichier entier", fin));
        if (!partie && !a_longueur)
            return ecarter("le serveur renvoie le fichier depuis le début sans en annoncer la taille");
        if (!partie && longueur != position.attendu)
            return ecarter(fmt::format(
                "le serveur renvoie le fichier depuis le début en annonçant {} octets au lieu de {}", longueur,
                position.attendu));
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
