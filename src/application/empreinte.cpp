#include "application/empreinte.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "coeur/modeles.hpp"
#include "plateforme/erreur_systeme.hpp"
#include "plateforme/fichiers.hpp"

namespace ivorel {

namespace {

constexpr std::size_t TAILLE_MORCEAU = 1048576;

struct LibererContexte {
    void operator()(EVP_MD_CTX* contexte) const { EVP_MD_CTX_free(contexte); }
};

std::string hexadecimal(const unsigned char* octets, unsigned int taille) {
    static constexpr char CHIFFRES[] = "0123456789abcdef";
    std::string texte;
    texte.reserve(taille * 2);
    for (unsigned int i = 0; i < taille; ++i) {
        texte.push_back(CHIFFRES[octets[i] >> 4]);
        texte.push_back(CHIFFRES[octets[i] & 0x0f]);
    }
    return texte;
}

}  // namespace

Resultat<std::string> empreinte_fichier(const std::filesystem::path& chemin,
                                        const std::function<bool()>& continuer) {
    const auto fichier = plateforme::ouvrir_en_lecture(chemin);
    if (!fichier) return echec("Lecture impossible : " + fichier.erreur());

    const std::unique_ptr<EVP_MD_CTX, LibererContexte> contexte(EVP_MD_CTX_new());
    if (!contexte || EVP_DigestInit_ex(contexte.get(), EVP_sha256(), nullptr) != 1)
        return echec("Lecture impossible : " + plateforme::texte_erreur_systeme(ENOMEM));

    // Each read goes straight from the system into this 1 MiB buffer.
    std::vector<char> tampon(TAILLE_MORCEAU);
    for (std::uint64_t position = 0;;) {
        if (position > 0 && continuer && !continuer())
            return echec("Lecture interrompue : " + plateforme::texte_erreur_systeme(ECANCELED));
        // A short piece is the end of the file; a folder opened in place of
        // a file fails here (EISDIR).
        const Resultat<std::size_t> lus = fichier->lire(position, tampon);
        if (!lus) return echec("Lecture interrompue : " + lus.erreur());
        EVP_DigestUpdate(contexte.get(), tampon.data(), *lus);
        position += *lus;
        if (*lus < tampon.size()) break;
    }

    unsigned char condense[EVP_MAX_MD_SIZE];
    unsigned int taille = 0;
    EVP_DigestFinal_ex(contexte.get(), condense, &taille);
    return hexadecimal(condense, taille);
}

Resultat<void> ecrire_marque(const std::filesystem::path& chemin, std::string_view empreinte) {
    // Replaced whole, never emptied and rewritten in place: a crash of the
    // system leaves the old marker or the new one, not an empty file.
    auto ecrit = plateforme::remplacer_fichier(chemin, SUFFIXE_PROVISOIRE_MARQUE, empreinte, plateforme::DROITS_PRIVES,
                                               plateforme::SiEchec::retirer_provisoire);
    if (!ecrit) return echec("Marque non écrite : " + ecrit.erreur());
    return reussi();
}

}  // namespace ivorel
