// services-essai: aucun
// The application context: its fields, the page's policy, the window icon's
// pixels and the page's allow-list.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <fstream>

#include "doubles/application_sans_ecran.hpp"
#include "configuration/configuration.hpp"
#include "configuration/fichiers_interface.hpp"
#include "base/json.hpp"
#include "base/version.hpp"

namespace ivorel {
namespace {

// The version is the build's; the page's package says the same.
TEST(Version, LePaquetDeLaPageDitLaVersionDuProgramme) {
    std::ifstream paquet(std::string(IVOREL_DOSSIER_SOURCES) + "/src/interface/package.json");
    ASSERT_TRUE(paquet.good());
    const Json json = Json::parse(paquet);
    EXPECT_EQ(json.at("version").get<std::string>(), VERSION_PROGRAMME);
}

// What the context holds that other parts rely on: the identifier, which
// names the user's data folders (their files are kept under it); one version
// for the build, the context and the package, whose triple is written out in
// the configuration; the embedded front end handed in; the one window
// "main", whose page the runtime finds among the embedded files. What the runtime makes of
// the window's description is tested on the desktop, on the window itself.
TEST(CadreContexte, IdentiteVersionEtPageDeLaFenetre) {
    auto c = creer_contexte(fichiers_interface());
    EXPECT_EQ(c.identifiant, "org.falmorex.ivorel.desktop");
    EXPECT_EQ(c.identifiant, IDENTIFIANT_APPLICATION);
    EXPECT_EQ(c.version, VERSION_PROGRAMME);
    EXPECT_EQ(fmt::format("{}.{}.{}", c.paquet.version.majeure, c.paquet.version.mineure,
                          c.paquet.version.correctif),
              VERSION_PROGRAMME);
    EXPECT_EQ(c.fichiers.nombre, fichiers_interface().nombre);
    EXPECT_EQ(c.fichiers.sources_globales, fichiers_interface().sources_globales);
    ASSERT_EQ(c.fenetres.size(), 1u);
    EXPECT_EQ(c.fenetres[0].label, LABEL_FENETRE_PRINCIPALE);
    // The runtime opens it by its name under the program's scheme: a file of
    // its own, not the fallback to the start page.
    EXPECT_TRUE(c.fichiers.contient(cadre::cle_demandee("/" + c.fenetres[0].page))) << c.fenetres[0].page;
}

// The policy that the window's page is served with, from the context the
// runtime is given, as the runtime serves it: everything from the program's
// own files, inline styles and data: images allowed, and no script but the
// page's own file and the one whose digest the embedded files carry.
TEST(CadreContexte, PolitiqueDeSecurite) {
    auto c = creer_contexte(fichiers_interface());
    ASSERT_EQ(c.fenetres.size(), 1u);
    auto page = cadre::servir_actif(c.fichiers, c.politique_securite, "/" + c.fenetres[0].page);
    EXPECT_EQ(page.statut, 200);
    ASSERT_EQ(page.entetes.size(), 1u);
    EXPECT_EQ(page.entetes[0].first, "Content-Security-Policy");
    ASSERT_EQ(c.fichiers.sources_globales.size(), 1u);
    EXPECT_EQ(page.entetes[0].second,
              "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:; "
              "script-src 'self' " +
                  c.fichiers.sources_globales[0]);
}

TEST(CadreContexte, IconeDeFenetre) {
    auto image = icone_fenetre();
    ASSERT_EQ(image.largeur, 32u);
    ASSERT_EQ(image.hauteur, 32u);
    ASSERT_EQ(image.rgba.size(), 4096u);
    auto pixel = [&](int x, int y) {
        const auto* p = &image.rgba[(y * 32 + x) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    using P = std::array<int, 4>;
    const P fond{0x0E, 0x0E, 0x16, 255}, bleu{0x46, 0x82, 0xB4, 255};
    EXPECT_EQ(pixel(16, 16), bleu);  // the dot
    EXPECT_EQ(pixel(15, 15), bleu);
    EXPECT_EQ(pixel(16, 10), fond);  // between the dot and the ring
    EXPECT_EQ(pixel(5, 16), fond);   // inside the square, outside the ring
    EXPECT_EQ(pixel(16, 28), fond);
    // The ring: about 8 px from the centre, blue with the dark square under it.
    auto anneau = pixel(16, 24);
    EXPECT_EQ(anneau[3], 255);
    EXPECT_GT(anneau[2], 0x60);
    // Rounded corners: the square's corner pixel is not fully covered.
    EXPECT_LT(pixel(3, 3)[3], 128);
    EXPECT_EQ(pixel(3, 16), fond);  // the square's edge, away from the corners
    // Around the square: transparent but for a faint dark halo.
    EXPECT_EQ(pixel(0, 0)[3], 0);
    EXPECT_GT(pixel(1, 16)[3], 0);
    EXPECT_LT(pixel(1, 16)[3], 48);
    // Symmetric about the centre, to a rounding step.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            for (int k = 0; k < 4; ++k) ASSERT_LE(std::abs(pixel(x, y)[k] - pixel(31 - x, 31 - y)[k]), 1) << x << "," << y;
}

TEST(CadreListeAcces, QuatreVingtQuatorzeEntreesParModule) {
    auto a = autorisations_page();
    EXPECT_EQ(a.liste.taille(), 94u);
    const std::pair<const char*, std::size_t> modules[] = {
        {"application", 8}, {"evenements", 4}, {"images", 5},  {"menus", 22}, {"chemins", 8},
        {"ressources", 1},  {"plateau", 12},   {"vue", 4},     {"fenetre", 30}};
    for (const auto& [m, n] : modules) EXPECT_EQ(a.liste.nombre_du_module(m), n) << m;
    for (const auto& [nom, autorisations] : a.liste.autorisees()) {
        ASSERT_EQ(autorisations.size(), 1u) << nom;
        const auto& g = autorisations[0];
        ASSERT_EQ(g.fenetres.size(), 1u);
        EXPECT_EQ(g.fenetres[0].texte(), "main");
        EXPECT_TRUE(g.vues.empty());
        EXPECT_TRUE(g.origine_locale);
    }
    // The four plugins have catalogs, none of whose commands is granted.
    std::size_t plugins = 0;
    for (const auto& c : a.catalogues) {
        if (c.module == "demarrage" || c.module == "raccourcis" || c.module == "presse_papiers" ||
            c.module == "notifications") {
            ++plugins;
            EXPECT_EQ(a.liste.nombre_du_module(c.module), 0u) << c.module;
        }
    }
    EXPECT_EQ(plugins, 4u);
}

TEST(CadreListeAcces, Decisions) {
    auto a = autorisations_page();
    struct Cas {
        const char* commande;
        const char* fenetre;
        bool locale;
        bool accorde;
    };
    const Cas cas[] = {
        {"fenetre.cacher", "main", true, true},
        {"fenetre.reduire", "main", true, true},
        {"fenetre.basculer_agrandissement_interne", "main", true, true},
        {"evenements.ecouter", "main", true, true},
        {"evenements.cesser_ecoute", "main", true, true},
        {"fenetre.titre", "main", true, true},
        {"fenetre.fermer", "main", true, false},
        {"fenetre.montrer", "main", true, false},
        {"fenetre.focaliser", "main", true, false},
        {"fenetre.commencer_glisser", "main", true, false},
        {"fenetre.basculer_agrandissement", "main", true, false},
        {"Fenetre.cacher", "main", true, false},
        {"fenetre.Cacher", "main", true, false},
        {"fenetre.cacher ", "main", true, false},
        {"fenetre.cacher", "Main", true, false},
        {"fenetre.cacher", "main2", true, false},
        {"fenetre.cacher", "", true, false},
        {"fenetre.cacher", "main", false, false},
        {"evenements.ecouter", "main", false, false},
        {"demarrage.activer", "main", true, false},
        {"raccourcis.enregistrer", "main", true, false},
        {"presse_papiers.ecrire_texte", "main", true, false},
        {"notifications.notifier", "main", true, false},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(std::string(c.commande) + " / " + c.fenetre + (c.locale ? "" : " / distante"));
        EXPECT_EQ(a.liste.accorde({c.commande, c.fenetre, c.fenetre, c.locale}), c.accorde);
    }
}

TEST(CadreListeAcces, LesCommandesDuProgrammePassentSansAutorisation) {
    cadre::Montage m;
    m.commandes = [](cadre::Application&, cadre::Appel& appel) {
        appel.reponse->reussir("\"" + appel.commande + "\"");
        return true;
    };
    cadre::ApplicationSansEcran app(std::move(m), creer_contexte(fichiers_interface()));
    for (const char* commande : {"lire_reglages", "etat_modeles", "definir_demarrage_automatique"}) {
        auto r = app.appeler(commande, Json::object(), "main", false);
        EXPECT_TRUE(r.ok) << commande;
        EXPECT_EQ(r.texte, std::string("\"") + commande + "\"");
    }
    auto refus = app.appeler("fenetre.montrer");
    EXPECT_EQ(refus.texte, "Command fenetre.montrer not allowed by ACL");
    auto plugin = app.appeler("presse_papiers.ecrire_texte", {{"texte", "x"}});
    EXPECT_EQ(plugin.texte, "Command presse_papiers.ecrire_texte not allowed by ACL");
    EXPECT_TRUE(app.appeler("fenetre.reduire").ok);
    EXPECT_EQ(app.demandes_fenetre(), (std::vector<std::string>{"reduire main"}));
}

}  // namespace
}  // namespace ivorel
