// services-essai: aucun
// ctest-etiquettes: fils
// A model download from the local HTTPS server cut a hundred times, each
// time at a random offset, in turn abruptly (the connection dropped before
// the length it announced), or cleanly (a body without a length whose
// connection closes, a chunked body ended with its last chunk): every
// attempt resumes from the partial file, and the last one ends with the
// exact model file, verified, and its marker.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "coeur/modeles.hpp"
#include "support/essai_serveur.hpp"
#include "support/dossier_temporaire.hpp"
#include "application/telechargement.hpp"

namespace {

using namespace ivorel;
using namespace ivorel::test;
namespace fs = std::filesystem;

class CoupuresTelechargement : public EssaiServeurHttps {};

TEST_F(CoupuresTelechargement, CentCoupuresPuisFichierExactVerifieEtMarque) {
    constexpr std::uint64_t TAILLE = 4'000'000;
    const std::vector<char> contenu = ecrire_fichier_aleatoire(fixtures_->chemin() / "modele.bin", TAILLE, 21);
    const std::string empreinte = sha256_hex(contenu);
    app_.gerer(std::make_shared<Interruptions>());

    std::mt19937_64 hasard(std::random_device{}());
    std::uniform_int_distribution<std::uint64_t> position(1, TAILLE - 1);
    std::set<std::uint64_t> coupures;
    while (coupures.size() < 100) coupures.insert(position(hasard));

    auto entree = [&](const std::string& chemin) {
        return Modele{"small", "Small", "ggml-small.bin", adresse(chemin), empreinte, "Pour les tests.", TAILLE};
    };
    struct Coupure {
        const char* requete;
        const char* message;  // its beginning
    };
    const Coupure sortes[] = {
        {"?coupure=", "Transfert interrompu : "},
        {"?sans_longueur=1&coupure=", "Téléchargement incomplet : "},
        {"?fragmente=", "Téléchargement incomplet : "},
    };
    std::uint64_t avant = 0;
    std::size_t i = 0;
    for (std::uint64_t c : coupures) {
        const Coupure& sorte = sortes[i++ % std::size(sortes)];
        SCOPED_TRACE(std::string(sorte.requete) + std::to_string(c));
        serveur_->vider_journal();
        const Modele m = entree("/modele.bin" + std::string(sorte.requete) + std::to_string(c));
        const ContexteProgramme contexte = contexte_serveur(m);
        auto r = telecharger_modele(app_, "small", contexte)();
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.erreur().starts_with(sorte.message)) << r.erreur();
        // Resumed from what the partial file held, and holding the file's
        // bytes up to the cut.
        const auto journal = serveur_->journal();
        ASSERT_EQ(journal.size(), 1u);
        EXPECT_EQ(journal[0].range,
                  avant == 0 ? std::nullopt : std::optional<std::string>("bytes=" + std::to_string(avant) + "-"));
        const fs::path partiel = *chemin_partiel_modele(m, contexte);
        ASSERT_EQ(fs::file_size(partiel), c);
        EXPECT_FALSE(fs::exists(*chemin_modele(m, contexte)));
        avant = c;
    }
    const std::vector<char> partiel =
        lire_fichier(*chemin_partiel_modele(entree("/modele.bin"), contexte_programme(env_)));
    EXPECT_TRUE(std::equal(partiel.begin(), partiel.end(), contenu.begin()));

    serveur_->vider_journal();
    const Modele m = entree("/modele.bin");
    const ContexteProgramme contexte = contexte_serveur(m);
    auto r = telecharger_modele(app_, "small", contexte)();
    ASSERT_TRUE(r) << r.erreur();
    EXPECT_TRUE(r->verifie);
    EXPECT_EQ(serveur_->journal().at(0).range, "bytes=" + std::to_string(avant) + "-");
    EXPECT_TRUE(lire_fichier(*chemin_modele(m, contexte)) == contenu);
    EXPECT_EQ(lire_texte(*chemin_marque_modele(m, contexte)), empreinte);
    EXPECT_FALSE(fs::exists(*chemin_partiel_modele(m, contexte)));
}

}  // namespace
