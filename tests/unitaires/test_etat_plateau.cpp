// services-essai: aucun
// The tray state and the label of the item "dicter" when what they change is
// not there: no icon "principale", no `ElementDicter`, one that holds no item
// or whose lock is broken. Each change then succeeds and changes nothing.
#include <gtest/gtest.h>

#include <stdexcept>

#include "doubles/application_sans_ecran.hpp"
#include "icones/icones.hpp"
#include "application/plateau_dictee.hpp"

namespace ivorel {
namespace {

using cadre::ApplicationSansEcran;
using cadre::ElementSansEcran;
using cadre::IconeSansEcran;

TEST(EtatIcone, SansIconePrincipaleRienNeChange) {
    struct Cas {
        const char* nom;
        const char* id;  // the icon the application has; nullptr: none
        // The whole history, oldest first, beginning with the tooltip the test sets itself; a
        // single entry therefore means the state change added none.
        std::vector<std::string> infobulles;  // its tooltips afterwards
    };
    const Cas cas[] = {
        {"aucune icône", nullptr, {}},
        {"une autre icône", "autre", {"Ivorel : prêt"}},
        {"l'icône principale", "principale", {"Ivorel : prêt", "Ivorel : enregistrement"}},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        ApplicationSansEcran app;
        std::shared_ptr<IconeSansEcran> icone;
        if (c.id != nullptr) {
            icone = std::make_shared<IconeSansEcran>(c.id);
            ASSERT_TRUE(icone->definir_image(icones::PRET).ok());
            ASSERT_TRUE(icone->definir_infobulle("Ivorel : prêt").ok());
            app.ajouter_icone(icone);
        }
        // With no icon at all, this result is the only thing the case can check.
        auto r = definir_etat_icone(app, EtatIcone::EnEnregistrement);
        EXPECT_TRUE(r.ok()) << r.erreur();
        if (icone) {
            EXPECT_EQ(icone->infobulles(), c.infobulles);
            // The length of the expected history also picks the image: two entries mean the change
            // reached the icon, one means it kept PRET.
            EXPECT_EQ(icone->image(), c.infobulles.size() == 2 ? icones::ENREGISTREMENT : icones::PRET);
        }
    }
}

TEST(LibelleDicter, SansElementDicterRienNeChange) {
    struct Cas {
        const char* nom;
        // Receives the item even when the case leaves it unregistered, so that its text can be
        // compared afterwards in every case.
        std::function<void(ApplicationSansEcran&, std::shared_ptr<ElementSansEcran>)> preparer;
        const char* texte;  // the item's text afterwards
    };
    const std::vector<Cas> cas = {
        {"non enregistré", [](auto&, auto) {}, "Dicter"},
        {"sans élément",
         [](ApplicationSansEcran& app, auto) {
             // The `ElementDicter` is registered but wraps a null pointer, unlike the first case,
             // where the application has none.
             app.gerer(std::make_shared<ElementDicter>(std::shared_ptr<cadre::ElementMenu>()));
         },
         "Dicter"},
        {"verrou cassé",
         [](ApplicationSansEcran& app, std::shared_ptr<ElementSansEcran> element) {
             auto dicter = std::make_shared<ElementDicter>(element);
             // Throwing from inside the access is what breaks the lock. The exception comes back
             // out of `acceder`, so it is caught here and the broken object can still be
             // registered.
             try {
                 (void)dicter->acceder([](std::shared_ptr<cadre::ElementMenu>&) { throw std::runtime_error("panne"); });
             } catch (const std::runtime_error&) {
             }
             app.gerer(dicter);
         },
         "Dicter"},
        {"avec l'élément",
         [](ApplicationSansEcran& app, std::shared_ptr<ElementSansEcran> element) {
             // The counterpart of the three cases above: it shows that the same call does change
             // the label once a usable item is registered.
             app.gerer(std::make_shared<ElementDicter>(element));
         },
         "Arrêter la dictée"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        ApplicationSansEcran app;
        auto element = std::make_shared<ElementSansEcran>("dicter", "Dicter");
        c.preparer(app, element);
        // Passing true asks for the label of a running dictation, which differs from the initial
        // "Dicter", so a change can't go unnoticed.
        auto r = libeller_dicter(app, true);
        EXPECT_TRUE(r.ok()) << r.erreur();
        EXPECT_EQ(element->texte(), c.texte);
    }
}

}  // namespace
}  // namespace ivorel
