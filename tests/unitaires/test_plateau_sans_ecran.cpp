// services-essai: aucun
// The headless tray, which the program's own tests use in place of the
// desktop's.
// ctest-etiquettes: fils
#include <gtest/gtest.h>

#include <thread>

#include "doubles/application_boucle.hpp"
#include "doubles/plateau_sans_ecran.hpp"

namespace ivorel::cadre {
namespace {

TEST(PlateauSansEcran, IconeMenuEtEvenements) {
    Montage m;
    m.plugins.push_back(std::make_unique<PlateauSansEcran>());
    ApplicationSansEcran app(std::move(m), ContexteApplication{});
    ASSERT_TRUE(app.demarrer().ok());
    auto* plateau = &app.service<PlateauSansEcran>();
    // The icon is made through the concrete type here and looked up through the application later,
    // so both routes must lead to this one object.
    EXPECT_EQ(&app.service<ServicePlateau>(), plateau);

    auto dicter = plateau->creer_element("dicter", "Dicter").valeur();
    auto quitter = plateau->creer_element("quitter", "Quitter").valeur();
    std::vector<std::string> vus;
    DescriptionIcone d;
    d.id = "principale";
    d.image_png = {1, 2, 3};
    d.infobulle = "Ivorel : prêt";
    // The null entry stands for a separator, which `menu` reads back as "-".
    d.menu = {dicter, nullptr, quitter};
    d.menu_au_clic_gauche = false;
    d.sur_evenement = [&](Application&, const EvenementIcone& e) { vus.push_back("icône " + e.id); };
    d.sur_menu = [&](Application&, const std::string& id) { vus.push_back("menu " + id); };
    auto icone = plateau->creer_icone(std::move(d));
    ASSERT_TRUE(icone.ok());

    // The cast to the headless icon gives access to the tooltip and image it holds.
    auto trouvee = std::dynamic_pointer_cast<IconeSansEcran>(app.icone_plateau("principale"));
    ASSERT_NE(trouvee, nullptr);
    EXPECT_EQ(trouvee->infobulle(), "Ivorel : prêt");
    EXPECT_EQ(trouvee->image(), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(plateau->menu_au_clic_gauche("principale"), false);
    // An unknown icon gives no value, which keeps it apart from an icon whose setting is false.
    EXPECT_EQ(plateau->menu_au_clic_gauche("autre"), std::nullopt);

    // The element is changed after the icon took it into its menu, and the menu read back must
    // show the new text.
    ASSERT_TRUE(dicter->definir_texte("Arrêter la dictée").ok());
    EXPECT_EQ(plateau->menu("principale"), (std::vector<std::string>{"Arrêter la dictée", "-", "Quitter"}));

    plateau->signaler({TypeEvenementIcone::Clic, "principale", BoutonSouris::Gauche, EtatBouton::Relache});
    plateau->choisir("principale", "quitter");
    // An id that no icon bears calls no handler, so `vus` ends with two entries and not three.
    plateau->choisir("inconnue", "quitter");
    EXPECT_EQ(vus, (std::vector<std::string>{"icône principale", "menu quitter"}));
}

// With an event loop, the handlers run on it, as the desktop's tray runs
// them, and the test's click returns once they have.
TEST(PlateauSansEcran, LesGestionnairesTournentSurLaBoucle) {
    const std::thread::id test = std::this_thread::get_id();
    Montage m;
    m.plugins.push_back(std::make_unique<PlateauSansEcran>());
    ApplicationAvecBoucle app(std::move(m), ContexteApplication{});
    ASSERT_TRUE(app.demarrer().ok());
    auto* plateau = &app.service<PlateauSansEcran>();
    ASSERT_NE(plateau, nullptr);
    // No lock guards this vector: the loop's thread fills it, and the test reads it only once
    // `signaler` and `choisir` have returned.
    std::vector<std::pair<std::string, bool>> vus;  // what ran, and whether on the loop
    DescriptionIcone d;
    d.id = "principale";
    d.sur_evenement = [&](Application& a, const EvenementIcone& e) {
        // The thread is compared as well, since `sur_boucle` alone would not show that the loop
        // runs apart from the test's own thread.
        vus.emplace_back("icône " + e.id, a.sur_boucle() && std::this_thread::get_id() != test);
    };
    d.sur_menu = [&](Application& a, const std::string& id) {
        vus.emplace_back("menu " + id, a.sur_boucle() && std::this_thread::get_id() != test);
    };
    ASSERT_TRUE(plateau->creer_icone(std::move(d)).ok());

    plateau->signaler({TypeEvenementIcone::Clic, "principale", BoutonSouris::Gauche, EtatBouton::Relache});
    // This icon was given no menu: the id goes to `sur_menu` as it is, without a matching element.
    plateau->choisir("principale", "dicter");
    EXPECT_EQ(vus, (std::vector<std::pair<std::string, bool>>{{"icône principale", true}, {"menu dicter", true}}));
    app.arreter();
}

}  // namespace
}  // namespace ivorel::cadre
