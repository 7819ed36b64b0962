// services-essai: aucun
// Start-up of the desktop application: what is registered and in which
// order, and the application context built on its own thread.
// ctest-etiquettes: fils
#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdint>
#include <stdexcept>

#include "doubles/application_sans_ecran.hpp"
#include "cadre/linux/bureau.hpp"
#include "configuration/configuration.hpp"
#include "configuration/fichiers_interface.hpp"
#include "coeur/contexte_programme.hpp"
#include "application/demarrage_interface.hpp"
#include "application/dictee.hpp"
#include "application/telechargement.hpp"
#include "plateforme/fils.hpp"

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
    const plateforme::EnvironnementFixe env;
    auto montage =
        assembler_interface(false, std::move(pieces), cadre::services_bureau_linux(), contexte_programme(env)).extraire();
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
    EXPECT_EQ(dynamic_cast<cadre::Plugin&>(app.service<cadre::ServicePressePapiers>()).nom(), "presse_papiers");
    EXPECT_EQ(dynamic_cast<cadre::Plugin&>(app.service<cadre::ServiceNotifications>()).nom(), "notifications");
}

// The program's own start-up: its managed state, each once, the context the
// one it was given and the dictation state with no recording.
TEST(CadreDemarrage, LeDemarrageDuProgrammeEnregistreLeContexteInterruptionsPuisEnCours) {
    const plateforme::EnvironnementFixe env{{{"LOCALAPPDATA", "/donnees"}}};
    const ContexteProgramme programme = contexte_programme(env);
    auto montage =
        assembler_interface(true, pieces_interface(programme), cadre::services_bureau_linux(), programme).extraire();
    std::vector<std::type_index> types;
    for (const auto& [type, _] : montage.etats) types.push_back(type);
    EXPECT_EQ(types,
              (std::vector<std::type_index>{typeid(ContexteProgramme), typeid(Interruptions), typeid(EnCours)}));
    ASSERT_EQ(montage.etats.size(), 3u);
    const auto* contexte = static_cast<const ContexteProgramme*>(montage.etats[0].second.get());
    ASSERT_TRUE(contexte->dossier_donnees);
    EXPECT_EQ(*contexte->dossier_donnees, "/donnees/org.falmorex.ivorel.desktop");
    auto* en_cours = static_cast<EnCours*>(montage.etats[2].second.get());
    bool vide = false;
    ASSERT_TRUE(en_cours->enregistrement.acceder([&](std::optional<Enregistrement>& e) { vide = !e; }));
    EXPECT_TRUE(vide);
    EXPECT_FALSE(en_cours->enregistre);
    EXPECT_EQ(en_cours->fins, 0);
}

// What the thread that builds the context saw of itself.
struct FilVu {
    pthread_t fil{};
    std::size_t pile = 0;
    std::string nom;
};
FilVu fil_vu;

ContexteApplication creer_en_notant_le_fil(const cadre::FichiersEmbarques& fichiers) {
    fil_vu.fil = pthread_self();
    pthread_attr_t attributs;
    if (pthread_getattr_np(pthread_self(), &attributs) == 0) {
        pthread_attr_getstacksize(&attributs, &fil_vu.pile);
        pthread_attr_destroy(&attributs);
    }
    char nom[16] = {};
    pthread_getname_np(pthread_self(), nom, sizeof nom);
    fil_vu.nom = nom;
    return creer_contexte(fichiers);
}

TEST(CadreDemarrage, LeContexteEstConstruitSurUnFilDeHuitMio) {
    const plateforme::EnvironnementFixe env{{{"LOCALAPPDATA", "/donnees"}}};
    auto c = contexte_sur_fil_dedie(contexte_programme(env), &creer_en_notant_le_fil);
    EXPECT_FALSE(pthread_equal(fil_vu.fil, pthread_self()));
    EXPECT_EQ(fil_vu.pile, 8u * 1024 * 1024);
    EXPECT_EQ(fil_vu.nom, "creer-contexte");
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
    // The page keeps its data in the program's local data folder.
    ASSERT_TRUE(c.dossier_page) << c.dossier_page.erreur();
    EXPECT_EQ(*c.dossier_page, "/donnees/org.falmorex.ivorel.desktop/webview");
    // Nothing asks for the loop-stall meter.
    EXPECT_EQ(c.mesure_boucle, cadre::MesureBoucle::Eteinte);
}

// A stack the system will not give (below its least, beyond what the
// address space holds) is refused with its error before the work runs, never
// replaced by the default one.
TEST(CadreDemarrage, UnePileRefuseeNeLancePasLeTravail) {
    for (const std::size_t taille : {std::size_t{1}, SIZE_MAX / 2}) {
        bool lance = false;
        const auto fil = plateforme::executer_sur_fil(taille, [&] { lance = true; });
        ASSERT_FALSE(fil) << taille;
        EXPECT_NE(fil.erreur().find("(os error "), std::string::npos) << fil.erreur();
        EXPECT_FALSE(lance) << taille;
    }
}

// The variable asks the runtime for the loop-stall meter with its lines.
TEST(CadreDemarrage, LaMesureDeLaBoucleVientDeLEnvironnement) {
    const plateforme::EnvironnementFixe env{{{"LOCALAPPDATA", "/donnees"}, {"IVOREL_MESURE_BOUCLE", "1"}}};
    EXPECT_EQ(contexte_sur_fil_dedie(contexte_programme(env)).mesure_boucle, cadre::MesureBoucle::Journalisee);
}

// A context that cannot be built: the thread's diagnostic, then the fixed
// line, and the process ends with 101.
TEST(CadreDemarrage, UnContexteQuiEchoueArreteLeProgramme) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const plateforme::EnvironnementFixe env;
    EXPECT_EXIT(contexte_sur_fil_dedie(contexte_programme(env),
                                       [](const cadre::FichiersEmbarques&) -> ContexteApplication {
                    throw std::runtime_error("table des fichiers illisible");
                }),
                testing::ExitedWithCode(101),
                "création du contexte d'application : table des fichiers illisible\n"
                "la création du contexte d'application généré a échoué\n");
}

}  // namespace
}  // namespace ivorel
