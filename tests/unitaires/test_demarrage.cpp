// Start-up of the desktop application: what is registered and in which
// order, and the application context built on its own thread.
// ctest-etiquettes: fils
#include <gtest/gtest.h>

#include "cadre/application_sans_ecran.hpp"
#include "cadre/bureau_linux.hpp"
#include "configuration/fichiers_interface.hpp"
#include "demarrage.hpp"

namespace ivorel {
namespace {

struct EtatA {};
struct EtatB {};

TEST(CadreDemarrage, EnregistrementsDansLOrdre) {
    std::vector<std::string> journal;
    PiecesInterface pieces;
    pieces.commandes = [&](cadre::Application&, cadre::Appel& appel) {
        journal.push_back("commande " + appel.commande);
        appel.reponse->reussir("null");
        return true;
    };
    pieces.etats = [&](cadre::ConstructeurApplication& b) {
        b.gerer(std::make_shared<EtatA>()).gerer(std::make_shared<EtatB>());
    };
    pieces.preparation = [&](cadre::Application& app, bool afficher) -> Resultat<void> {
        journal.push_back(std::string("preparation ") + (afficher ? "visible" : "cachee"));
        EXPECT_NE(app.essayer_etat<EtatA>(), nullptr);
        EXPECT_NE(app.essayer_etat<EtatB>(), nullptr);
        return reussi();
    };
    pieces.evenements_fenetre = [&](cadre::Application&, const std::string& label, cadre::EvenementFenetre&) {
        journal.push_back("fenetre " + label);
    };
    auto montage = assembler_interface(false, std::move(pieces), cadre::services_bureau_linux()).extraire();
    std::vector<std::string> plugins;
    for (const auto& p : montage.plugins) plugins.push_back(p->nom());
    EXPECT_EQ(plugins,
              (std::vector<std::string>{"demarrage", "raccourcis", "presse_papiers", "notifications", "plateau"}));
    ASSERT_EQ(montage.etats.size(), 2u);
    EXPECT_EQ(montage.etats[0].first, std::type_index(typeid(EtatA)));
    EXPECT_EQ(montage.etats[1].first, std::type_index(typeid(EtatB)));

    cadre::ApplicationSansEcran app(std::move(montage), ContexteApplication{});
    ASSERT_TRUE(app.demarrer());
    EXPECT_TRUE(app.appeler("lire_reglages").ok);
    app.signaler_fenetre("main", cadre::TypeEvenementFenetre::DemandeFermeture);
    EXPECT_EQ(journal, (std::vector<std::string>{"preparation cachee", "commande lire_reglages", "fenetre main"}));
    // The plugins provide the clipboard and notification services.
    EXPECT_NE(app.service<cadre::ServicePressePapiers>(), nullptr);
    EXPECT_NE(app.service<cadre::ServiceNotifications>(), nullptr);
}

TEST(CadreDemarrage, LeContexteEstConstruitSurUnFilDeHuitMio) {
    auto c = contexte_sur_fil_dedie();
    EXPECT_EQ(c.identifiant, "org.falmorex.ivorel.desktop");
    EXPECT_EQ(c.fichiers.nombre, fichiers_interface().nombre);
    // Every permission of the allow-list names a command of a catalog.
    ASSERT_GT(c.autorisations.liste.taille(), 0u);
    for (const auto& [nom, _] : c.autorisations.liste.autorisees()) {
        const auto point = nom.find('.');
        ASSERT_NE(point, std::string::npos) << nom;
        bool trouve = false;
        for (const auto& catalogue : c.autorisations.catalogues)
            if (catalogue.module == nom.substr(0, point))
                for (const auto& commande : catalogue.commandes) trouve = trouve || commande == nom.substr(point + 1);
        EXPECT_TRUE(trouve) << nom;
    }
    ASSERT_EQ(c.fenetres.size(), 1u);
    EXPECT_EQ(c.fenetres[0].label, "main");
}

}  // namespace
}  // namespace ivorel
