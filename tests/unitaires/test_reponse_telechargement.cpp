// services-essai: aucun
// How a download takes a response's head and its body's pieces against the
// catalog's expected size and the resume offset.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "application/reponse_telechargement.hpp"

namespace {

using namespace ivorel;

TEST(ReponseTelechargement, PlagesLues) {
    const struct {
        const char* valeur;
        std::optional<PlageContenu> plage;
    } cas[] = {
        {"bytes 1000-2999/3000", PlageContenu{1000, 2999, 3000}},
        {"bytes 0-0/1", PlageContenu{0, 0, 1}},
        {"bytes 1000-2999/*", PlageContenu{1000, 2999, std::nullopt}},
        {"bytes 5-4/10", std::nullopt},   // ends before it starts
        {"bytes 0-9/5", std::nullopt},    // past its own total
        {"bytes -5/10", std::nullopt},
        {"bytes 1-2", std::nullopt},
        {"bytes  1-2/3", std::nullopt},
        {"octets 1-2/3", std::nullopt},
        {"bytes 1-18446744073709551616/*", std::nullopt},  // past 64 bits
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.valeur);
        EXPECT_EQ(lire_plage(c.valeur), c.plage);
    }
}

TEST(ReponseTelechargement, TeteAccueillieOuRefusee) {
    const auto refus = [](const char* annonce, const char* attendu) {
        return std::string("Téléchargement refusé : le serveur annonce ") + annonce + " octets, plus que les " + attendu +
               " attendus.";
    };
    const auto inattendue = [](long statut) {
        return "Téléchargement impossible : réponse inattendue du serveur (statut " + std::to_string(statut) + ").";
    };
    const auto ecarte = [](std::string raison) { return Accueil{Suite::ecarter, 0, std::move(raison)}; };
    // A first request (nothing asked, nothing held) and a resume from byte 1000.
    const PositionDemande premiere{0, 0, 3000};
    const PositionDemande reprise{1000, 1000, 3000};
    // The request that follows a resume answered elsewhere: no Range, the
    // partial file's bytes still there.
    const PositionDemande redemande{0, 1000, 3000};
    const struct {
        const char* nom;
        TeteReponse tete;
        PositionDemande position;
        std::optional<Accueil> accueil;  // none: refused with `message`
        std::string message;
    } cas[] = {
        {"200 de la bonne taille", {200, "3000", {}}, premiere, Accueil{Suite::remplacer, 0, {}}, ""},
        {"200 trop long d'un octet", {200, "3001", {}}, premiere, std::nullopt, refus("3001", "3000")},
        {"200 sans longueur", {200, {}, {}}, premiere, Accueil{Suite::remplacer, 0, {}}, ""},
        {"longueur illisible", {200, "12abc", {}}, premiere, Accueil{Suite::remplacer, 0, {}}, ""},
        {"200 plus court, sans partiel à perdre", {200, "10", {}}, premiere, Accueil{Suite::remplacer, 0, {}}, ""},
        {"200 à une reprise : le partiel ne compte plus", {200, "3000", {}}, reprise,
         Accueil{Suite::remplacer, 0, {}}, ""},
        // A 200 empties a partial file only when it announces the whole file.
        {"200 vide à une reprise", {200, "0", {}}, reprise,
         ecarte("le serveur renvoie le fichier depuis le début en annonçant 0 octets au lieu de 3000"), ""},
        {"200 sans longueur à une reprise", {200, {}, {}}, reprise,
         ecarte("le serveur renvoie le fichier depuis le début sans en annoncer la taille"), ""},
        {"200 illisible à une redemande", {200, "12abc", {}}, redemande,
         ecarte("le serveur renvoie le fichier depuis le début sans en annoncer la taille"), ""},
        {"206 au bon endroit", {206, "2000", "bytes 1000-2999/3000"}, reprise, Accueil{Suite::prolonger, 1000, {}}, ""},
        {"206 au bon endroit, sans longueur", {206, {}, "bytes 1000-2999/3000"}, reprise,
         Accueil{Suite::prolonger, 1000, {}}, ""},
        // A head that contradicts itself is not written, short or long.
        {"206 dont la longueur est plus courte que la plage", {206, "500", "bytes 1000-2999/3000"}, reprise,
         ecarte("le serveur annonce 500 octets pour une plage qui en compte 2000"), ""},
        {"206 dont la longueur est plus longue que la plage", {206, "1500", "bytes 1000-1999/3000"}, reprise,
         ecarte("le serveur annonce 1500 octets pour une plage qui en compte 1000"), ""},
        {"206 sans total : le partiel compte", {206, "2001", "bytes 1000-3000/*"}, reprise, std::nullopt,
         refus("3001", "3000")},
        {"206 dont le total dépasse", {206, {}, "bytes 1000-1999/4000"}, reprise, std::nullopt, refus("4000", "3000")},
        {"longueur démesurée", {206, "18446744073709551615", "bytes 1000-2999/*"}, reprise, std::nullopt,
         refus("18446744073709552615", "3000")},
        // The partial file's bytes and the length add up past 64 bits: more
        // than any expected size, the largest one included.
        {"longueur qui passe 64 bits avec le partiel", {206, "18446744073709551079", "bytes 1000-1999/*"},
         {1000, 1000, 18446744073709551615u}, std::nullopt, refus("18446744073709552079", "18446744073709551615")},
        {"longueur au plus juste de 64 bits", {206, "18446744073709550615", "bytes 1000-18446744073709551614/*"},
         {1000, 1000, 18446744073709551615u}, Accueil{Suite::prolonger, 1000, {}}, ""},
        {"206 ailleurs", {206, "2500", "bytes 500-2999/3000"}, reprise, Accueil{Suite::redemander, 0, {}}, ""},
        {"206 sans plage lisible", {206, "2000", "bytes 1000-"}, reprise, Accueil{Suite::redemander, 0, {}}, ""},
        // Without a Range, a 206 is the file only from its first byte.
        {"206 depuis 0 sans plage demandée", {206, "3000", "bytes 0-2999/3000"}, premiere,
         Accueil{Suite::remplacer, 0, {}}, ""},
        {"206 depuis 0, court, sans partiel à perdre", {206, "10", "bytes 0-9/3000"}, premiere,
         Accueil{Suite::remplacer, 0, {}}, ""},
        {"206 ailleurs sans plage demandée", {206, "2500", "bytes 500-2999/3000"}, premiere,
         ecarte("le serveur envoie le fichier à partir de l'octet 500 au lieu du début"), ""},
        {"206 ailleurs à une redemande", {206, "2500", "bytes 500-2999/3000"}, redemande,
         ecarte("le serveur envoie le fichier à partir de l'octet 500 au lieu du début"), ""},
        {"206 illisible sans plage demandée", {206, "2000", "bytes 1000-"}, premiere,
         ecarte("le serveur envoie une partie du fichier sans dire laquelle"), ""},
        {"206 depuis 0 à une redemande, entier", {206, {}, "bytes 0-2999/3000"}, redemande,
         Accueil{Suite::remplacer, 0, {}}, ""},
        {"206 depuis 0 à une redemande, court", {206, {}, "bytes 0-9/3000"}, redemande,
         ecarte("le serveur renvoie les octets 0 à 9 au lieu du fichier entier"), ""},
        {"sans taille attendue, sans borne", {200, "99999999999", {}}, {0, 0, 0}, Accueil{Suite::remplacer, 0, {}}, ""},
        {"sans taille attendue, le partiel peut être remplacé", {200, {}, {}}, {1000, 1000, 0},
         Accueil{Suite::remplacer, 0, {}}, ""},
        // A final response that is neither the file nor a part of it: never
        // written, whatever its head says.
        {"304 à une reprise", {304, {}, {}}, reprise, std::nullopt, inattendue(304)},
        {"300 avec un corps", {300, "11", {}}, premiere, std::nullopt, inattendue(300)},
        {"204 sans taille attendue", {204, {}, {}}, {0, 0, 0}, std::nullopt, inattendue(204)},
        {"203 d'un fichier entier", {203, "3000", {}}, premiere, std::nullopt, inattendue(203)},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        auto r = accueillir_reponse(c.tete, c.position);
        if (!c.accueil) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.erreur(), c.message);
            continue;
        }
        ASSERT_TRUE(r) << r.erreur();
        EXPECT_EQ(r->suite, c.accueil->suite);
        EXPECT_EQ(r->deja, c.accueil->deja);
        EXPECT_EQ(r->raison, c.accueil->raison);
    }
}

// A body is admitted up to the expected size, counted from what the file
// already held, and not a byte further.
TEST(ReponseTelechargement, CorpsBorne) {
    BorneCorps reprise(1000, 3000);
    EXPECT_EQ(reprise.admettre(1500), 1500u);
    EXPECT_FALSE(reprise.depassee());
    EXPECT_EQ(reprise.admettre(600), 500u);
    EXPECT_TRUE(reprise.depassee());
    EXPECT_EQ(reprise.admettre(10), 0u);
    EXPECT_EQ(reprise.recus(), 3000u);

    BorneCorps juste(0, 3000);
    EXPECT_EQ(juste.admettre(3000), 3000u);
    EXPECT_FALSE(juste.depassee()) << "exactly the expected size is not too much";
    EXPECT_EQ(juste.admettre(1), 0u);
    EXPECT_TRUE(juste.depassee());

    BorneCorps sans_borne(0, 0);
    EXPECT_EQ(sans_borne.admettre(1'000'000), 1'000'000u);
    EXPECT_FALSE(sans_borne.depassee());
}

}  // namespace
