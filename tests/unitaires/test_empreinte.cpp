// services-essai: aucun
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "application/empreinte.hpp"
#include "support/dossier_temporaire.hpp"

namespace fs = std::filesystem;
using ivorel::empreinte_fichier;

namespace {

class Empreinte : public ::testing::Test {
protected:
    fs::path ecrire(const std::string& nom, const std::string& contenu) {
        ivorel::test::ecrire_texte(dossier_ / nom, contenu);
        return dossier_ / nom;
    }

    ivorel::test::DossierTemporaire dossier_;
};

// A byte pattern that differs from one mebibyte piece to the next, so that a
// piece fed twice, skipped or cut short changes the digest.
std::string motif(std::size_t taille) {
    // The values repeat every 251 bytes. One mebibyte is 4177 × 251 + 149 bytes, so the second
    // piece starts 149 places into the cycle and not at its beginning. The bytes start 7, 38, 69.
    std::string octets(taille, '\0');
    for (std::size_t i = 0; i < taille; ++i) octets[i] = static_cast<char>((i * 31 + 7) % 251);
    return octets;
}

}  // namespace

TEST_F(Empreinte, DigestDuContenuEntier) {
    struct Cas {
        const char* nom;
        std::string contenu;
        const char* attendu;
    };
    // The sizes cover an empty file, a short one, exactly one piece, and 2 × 1048576 + 524291
    // bytes, which ends on a partial piece of odd length. Changing `motif` changes the last two
    // digests.
    const Cas cas[] = {
        {"vide", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"un-mebioctet", motif(1048576), "1c59b8670027384143781a8a8bff2f3b44bd8818d0f53b13b064c2375a1afe38"},
        {"deux-mebioctets-et-demi", motif(2621443),
         "d65729a2959c5986fd3fc10e47c7e1be4e6eed9d35bacf4df3910a42eb9ac4f0"},
    };
    for (const Cas& c : cas) {
        const auto empreinte = empreinte_fichier(ecrire(c.nom, c.contenu));
        ASSERT_TRUE(empreinte.ok()) << c.nom << " : " << empreinte.erreur();
        EXPECT_EQ(*empreinte, c.attendu) << c.nom;
    }
}

TEST_F(Empreinte, FichierAbsent) {
    const auto empreinte = empreinte_fichier(dossier_ / "absent.bin");
    ASSERT_FALSE(empreinte.ok());
    EXPECT_EQ(empreinte.erreur(), "Lecture impossible : No such file or directory (os error 2)");
}

TEST_F(Empreinte, DossierALaPlaceDuFichier) {
    fs::create_directory(dossier_ / "modele.bin");
    // On Linux a folder can be opened for reading and fails only at the first read, hence
    // `interrompue` here and `impossible` for the absent file.
    const auto empreinte = empreinte_fichier(dossier_ / "modele.bin");
    ASSERT_FALSE(empreinte.ok());
    EXPECT_EQ(empreinte.erreur(), "Lecture interrompue : Is a directory (os error 21)");
}
