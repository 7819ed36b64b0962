#include "application/empreinte.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "coeur/modeles.hpp"
#include "plateforme/erreur_systeme.hpp"
#include "plateforme/fichiers.hpp"

namespace ivorel {

namespace {

constexpr std::size_t TAILLE_MORCEAU = 1048576;

struct FermerFichier {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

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
    errno = 0;
    const std::unique_ptr<std::FILE, FermerFichier> fichier(std::fopen(chemin.c_str(), "rb"));
    if (!fichier) return echec("Lecture impossible : " + plateforme::texte_erreur_systeme(errno));
    // Unbuffered: each fread goes straight from the system into our 1 MiB
    // buffer, with no second copy through the stream's own buffer.
    std::setvbuf(fichier.get(), nullptr, _IONBF, 0);

    const std::unique_ptr<EVP_MD_CTX, LibererContexte> contexte(EVP_MD_CTX_new());
    if (!contexte || EVP_DigestInit_ex(contexte.get(), EVP_sha256(), nullptr) != 1)
        return echec("Lecture impossible : " + plateforme::texte_erreur_systeme(ENOMEM));

    std::vector<unsigned char> tampon(TAILLE_MORCEAU);
    for (bool premier = true;; premier = false) {
        if (!premier && continuer && !continuer())
            return echec("Lecture interrompue : " + plateforme::texte_erreur_systeme(ECANCELED));
        errno = 0;
        const std::size_t lus = std::fread(tampon.data(), 1, tampon.size(), fichier.get());
        if (lus > 0) EVP_DigestUpdate(contexte.get(), tampon.data(), lus);
        if (lus < tampon.size()) {
            // A short piece is either the end of the file or a read error
            // (a folder opened in place of a file gives EISDIR here).
            if (std::ferror(fichier.get()))
                return echec("Lecture interrompue : " + plateforme::texte_erreur_systeme(errno));
            if (std::feof(fichier.get())) break;
        }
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
