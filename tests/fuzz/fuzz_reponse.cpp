// The response handling of the downloads: a head (status, Content-Length,
// Content-Range) taken against the resume offset and the catalog's expected
// size, then the body's pieces counted against that size.
//
// The input is read in order: a status byte (even: 200, 1 mod 4: 206, else a
// status of the next two bytes; with 0x40 set, the request sent no Range
// although the partial file holds the offset's bytes, as after a resume
// answered elsewhere), the offset asked for with Range (the partial file's
// size) and the expected size (8 bytes each, little-endian), then each
// header as a form byte (0: absent; 1: a well-formed value made from the
// next numbers; else raw text of the length the form byte gives) and its
// bytes, then the sizes of the body's pieces (2 bytes each). The properties:
// a response that is neither 200 nor 206 is refused, whatever its headers; a
// well-formed value that the head announces never passes the expected size
// once the head is taken (counting what the partial file holds when the body
// continues it); a refusal names a size that does pass it; the body
// continues the partial file only from exactly its end, and a 206 replaces
// it only from byte 0; a body is never written under a head whose length
// contradicts its range, nor in place of the partial file's bytes unless it
// announces the whole file at the expected size; an answer set aside says
// why, and only for one of those reasons; and the bytes admitted never take
// the file past the expected size, the first piece cut short marking the
// body as too long and no byte admitted after it.
// couche: application

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commun.hpp"
#include "application/reponse_telechargement.hpp"

using namespace ivorel;

namespace {

class Lecteur {
public:
    Lecteur(const std::uint8_t* donnees, std::size_t taille) : d_(donnees), n_(taille) {}
    bool fini() const { return i_ >= n_; }
    std::uint8_t octet() { return i_ < n_ ? d_[i_++] : 0; }
    std::uint64_t nombre(int largeur) {
        std::uint64_t v = 0;
        for (int k = 0; k < largeur; ++k) v |= static_cast<std::uint64_t>(octet()) << (8 * k);
        return v;
    }
    std::string texte(std::size_t longueur) {
        std::string t;
        while (t.size() < longueur && !fini()) t.push_back(static_cast<char>(octet()));
        return t;
    }

private:
    const std::uint8_t* d_;
    std::size_t n_;
    std::size_t i_ = 0;
};

// A header's value, and whether it is a well-formed one built here.
struct Entete {
    std::optional<std::string> valeur;
    bool bien_forme = false;
};

// A number near `pres` (the offsets and sizes of the case) or anywhere, so
// that the boundaries are reached often.
std::uint64_t nombre_choisi(Lecteur& l, std::uint64_t pres) {
    const std::uint8_t genre = l.octet();
    const std::uint64_t n = l.nombre(genre & 1 ? 8 : 2);
    return genre & 2 ? pres + static_cast<std::int16_t>(n) : n;
}

Entete longueur(Lecteur& l, std::uint64_t pres) {
    const std::uint8_t forme = l.octet();
    if (forme == 0) return {};
    if (forme == 1) return {std::to_string(nombre_choisi(l, pres)), true};
    return {l.texte(forme - 2u), false};
}

// {D, F, T or none}, when the built value is well formed.
struct PlageConstruite {
    std::uint64_t debut, fin;
    std::optional<std::uint64_t> total;
};

Entete plage(Lecteur& l, std::uint64_t demande, std::uint64_t attendu, std::optional<PlageConstruite>& construite) {
    const std::uint8_t forme = l.octet();
    if (forme == 0) return {};
    if (forme == 1) {
        const std::uint64_t d = nombre_choisi(l, demande);
        const std::uint64_t f = nombre_choisi(l, attendu);
        const bool etoile = l.octet() & 1;
        const std::uint64_t t = etoile ? 0 : nombre_choisi(l, attendu);
        const std::string valeur =
            "bytes " + std::to_string(d) + "-" + std::to_string(f) + "/" + (etoile ? std::string("*") : std::to_string(t));
        const bool bien_forme = d <= f && (etoile || f < t);
        if (bien_forme) construite = PlageConstruite{d, f, etoile ? std::nullopt : std::optional<std::uint64_t>(t)};
        return {valeur, bien_forme};
    }
    return {l.texte(forme - 2u), false};
}

// `a + b > limite`, without overflow.
bool depasse(std::uint64_t a, std::uint64_t b, std::uint64_t limite) { return a > limite || b > limite - a; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    Lecteur l(donnees, taille);
    const std::uint8_t genre = l.octet();
    const long statut = genre % 2 == 0 ? 200 : genre % 4 == 1 ? 206 : static_cast<long>(l.nombre(2));
    const std::uint64_t demande = l.nombre(8);
    const std::uint64_t attendu = l.nombre(8);
    const Entete cl = longueur(l, attendu > demande ? attendu - demande : attendu);
    std::optional<PlageConstruite> construite;
    const Entete cr = plage(l, demande, attendu, construite);
    const TeteReponse tete{statut, cl.valeur, cr.valeur};

    // A well-formed range reads back as built; whatever is read is coherent.
    if (cr.valeur) {
        const auto lue = lire_plage(*cr.valeur);
        if (construite) {
            fuzz::exiger(lue.has_value(), "plage bien formée illisible", *cr.valeur);
            fuzz::exiger(lue->debut == construite->debut && lue->fin == construite->fin &&
                             lue->total == construite->total,
                         "plage mal lue", *cr.valeur);
        }
        if (lue)
            fuzz::exiger(lue->debut <= lue->fin && (!lue->total || lue->fin < *lue->total), "plage incohérente acceptée",
                         *cr.valeur);
    }

    // The offset asked for, and what the partial file holds.
    const std::uint64_t depuis = (genre & 0x40) != 0 ? 0 : demande;
    const std::uint64_t partiel = demande;
    const Resultat<Accueil> accueil = accueillir_reponse(tete, {depuis, partiel, attendu});
    // Where the body would start when it continues the partial file.
    const bool continue_partiel = depuis > 0 && statut == 206 && construite && construite->debut == depuis;
    const std::uint64_t deja = continue_partiel ? depuis : 0;
    const std::uint64_t valeur_cl = cl.bien_forme ? std::stoull(*cl.valeur) : 0;
    const bool cl_depasse = cl.bien_forme && depasse(deja, valeur_cl, attendu);
    const bool cr_depasse = statut == 206 && construite &&
                            (construite->fin >= attendu || (construite->total && *construite->total > attendu));

    if (statut != 200 && statut != 206) {
        fuzz::exiger(!accueil, "réponse sans le fichier acceptée", std::to_string(statut));
        fuzz::exiger(accueil.erreur() == "Téléchargement impossible : réponse inattendue du serveur (statut " +
                                             std::to_string(statut) + ").",
                     "message d'une réponse inattendue", accueil.erreur());
        return 0;
    }
    if (!accueil) {
        fuzz::exiger(attendu > 0, "refus sans taille attendue", accueil.erreur());
        fuzz::exiger(accueil.erreur().starts_with("Téléchargement refusé : le serveur annonce "), "message de refus",
                     accueil.erreur());
        // With nothing but well-formed headers, a refusal names one that passes.
        if ((!cl.valeur || cl.bien_forme) && (!cr.valeur || cr.bien_forme))
            fuzz::exiger(cl_depasse || cr_depasse, "refus d'une tête qui tient dans la taille attendue");
        return 0;
    }

    const bool bien_formes = (!cl.valeur || cl.bien_forme) && (!cr.valeur || cr.bien_forme);
    const auto lue = cr.valeur ? lire_plage(*cr.valeur) : std::nullopt;
    const bool contredite = statut == 206 && construite && cl.bien_forme &&
                            valeur_cl != construite->fin - construite->debut + 1;
    const bool entier_annonce = statut == 200 ? cl.bien_forme && valeur_cl == attendu
                                              : construite && construite->debut == 0 && construite->fin + 1 == attendu;
    switch (accueil->suite) {
        case Suite::prolonger:
            fuzz::exiger(statut == 206 && depuis > 0 && accueil->deja == depuis, "prolongé sans 206 à la reprise");
            fuzz::exiger(!cr.valeur || !cr.bien_forme || continue_partiel, "prolongé depuis un autre octet");
            fuzz::exiger(!bien_formes || !contredite, "prolongé sous une tête qui se contredit");
            break;
        case Suite::remplacer:
            fuzz::exiger(accueil->deja == 0, "remplacé sans repartir de zéro");
            fuzz::exiger(!(depuis > 0 && statut == 206), "206 d'une reprise pris comme un fichier entier");
            fuzz::exiger(statut == 200 || (lue && lue->debut == 0), "206 pris comme le fichier hors de l'octet 0",
                         cr.valeur.value_or(""));
            fuzz::exiger(!bien_formes || !contredite, "remplacé sous une tête qui se contredit");
            if (bien_formes && partiel > 0 && attendu > 0)
                fuzz::exiger(entier_annonce, "partiel remplacé sans l'annonce du fichier entier");
            break;
        case Suite::redemander:
            fuzz::exiger(depuis > 0 && statut == 206 && !continue_partiel, "redemandé sans raison");
            return 0;
        case Suite::ecarter:
            fuzz::exiger(!accueil->raison.empty() && accueil->deja == 0, "écarté sans raison");
            if (bien_formes) {
                const bool partie_ailleurs = statut == 206 && depuis == 0 && !(construite && construite->debut == 0);
                const bool partiel_perdu = partiel > 0 && attendu > 0 && !continue_partiel && !entier_annonce;
                fuzz::exiger(contredite || partie_ailleurs || partiel_perdu, "écarté sans raison valable",
                             accueil->raison);
            }
            return 0;
    }
    if (attendu > 0) {
        fuzz::exiger(!cl_depasse, "longueur annoncée au-delà de la taille attendue acceptée", cl.valeur.value_or(""));
        fuzz::exiger(!cr_depasse, "plage annoncée au-delà de la taille attendue acceptée", cr.valeur.value_or(""));
    }

    BorneCorps borne(accueil->deja, attendu);
    std::uint64_t admis_total = 0;
    bool coupe = false;
    while (!l.fini()) {
        const std::size_t n = static_cast<std::size_t>(l.nombre(2));
        const std::size_t admis = borne.admettre(n);
        fuzz::exiger(admis <= n, "plus d'octets admis que lus");
        if (coupe) fuzz::exiger(admis == 0, "des octets admis après la fin");
        if (admis < n) coupe = true;
        admis_total += admis;
        fuzz::exiger(borne.depassee() == coupe, "corps trop long non signalé");
        fuzz::exiger(borne.recus() == accueil->deja + admis_total, "octets comptés");
        if (attendu > 0)
            fuzz::exiger(borne.recus() <= (accueil->deja > attendu ? accueil->deja : attendu),
                         "fichier au-delà de la taille attendue");
        else
            fuzz::exiger(admis == n, "borne sans taille attendue");
    }
    return 0;
}
