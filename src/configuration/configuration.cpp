/*
 * Builds the fixed description that the desktop framework starts from: the window, its icon, the
 * page's permissions and the package's identity. `creer_contexte` gathers them all, calling the
 * other builders and adding the embedded page it is given. The icon is computed sample by sample
 * from distances to its shapes rather than read from an image. The window and the capability are
 * tied by one shared label, so the permissions apply to that window.
 */
#include "configuration/configuration.hpp"

#include <algorithm>
#include <cmath>

namespace ivorel {

cadre::DescriptionFenetre fenetre_principale() {
    cadre::DescriptionFenetre f;
    f.label = std::string(LABEL_FENETRE_PRINCIPALE);
    f.titre = std::string(NOM_PRODUIT);
    f.page = "index.html";
    f.taille = {560, 640};
    f.taille_minimale = cadre::Taille{460, 420};
    f.taille_maximale = std::nullopt;
    f.centree = true;
    // With no system title bar, hiding and minimising from the page rest on the permissions
    // granted in `capacite_page`.
    f.decorations = false;
    f.ombre = true;
    f.redimensionnable = f.agrandissable = f.reductible = f.fermable = true;
    f.visible = true;
    f.focus = f.focalisable = true;
    f.plein_ecran = f.agrandie = false;
    f.transparente = false;
    f.toujours_dessus = f.toujours_dessous = false;
    f.dans_barre_taches = true;
    f.protegee_capture = false;
    f.depot_fichiers = true;
    f.raccourcis_zoom = false;
    f.navigation_privee = false;
    f.outils_developpement = false;
    return f;
}

namespace {

// Signed distance from (x, y) to a rounded square centred at (c, c).
double distance_carre_arrondi(double x, double y, double c, double demi_cote, double rayon) {
    // Measured from the centre of the nearest corner's arc. With c = 16, half side 13 and radius
    // 6, the point (29, 16) gives dx = 6 and dy = -7, hence 6 + 0 - 6 = 0, on the edge; the centre
    // gives -13, and the corner (29, 29) about 2.5, outside.
    double dx = std::abs(x - c) - (demi_cote - rayon);
    double dy = std::abs(y - c) - (demi_cote - rayon);
    double exterieur = std::hypot(std::max(dx, 0.0), std::max(dy, 0.0));
    double interieur = std::min(std::max(dx, dy), 0.0);
    return exterieur + interieur - rayon;
}

struct Couleur {
    double r, g, b, a;
};

// "Over" compositing, straight alpha.
Couleur sur(Couleur dessus, Couleur dessous) {
    double a = dessus.a + dessous.a * (1 - dessus.a);
    // Two fully transparent layers have no colour, and dividing by `a` below would fail.
    if (a <= 0) return {0, 0, 0, 0};
    auto canal = [&](double h, double b) { return (h * dessus.a + b * dessous.a * (1 - dessus.a)) / a; };
    return {canal(dessus.r, dessous.r), canal(dessus.g, dessous.g), canal(dessus.b, dessous.b), a};
}

}  // namespace

cadre::Image icone_fenetre() {
    constexpr int cote = 32, sous = 4;
    constexpr double centre = 16.0;
    const Couleur fond{0x0E / 255.0, 0x0E / 255.0, 0x16 / 255.0, 1.0};
    const Couleur bleu{0x46 / 255.0, 0x82 / 255.0, 0xB4 / 255.0, 1.0};
    cadre::Image image{cote, cote, std::vector<std::uint8_t>(cote * cote * 4)};
    for (int py = 0; py < cote; ++py) {
        for (int px = 0; px < cote; ++px) {
            // Average the pixel's samples, each composited from the bottom up:
            // halo, square, ring, dot.
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < sous; ++sy) {
                for (int sx = 0; sx < sous; ++sx) {
                    // Samples sit at the middle of their sub-cells, at 0.125, 0.375, 0.625 and
                    // 0.875 of the pixel, so the drawing stays symmetrical about 16.
                    double x = px + (sx + 0.5) / sous, y = py + (sy + 0.5) / sous;
                    double d_carre = distance_carre_arrondi(x, y, centre, 13.0, 6.0);
                    double d_centre = std::hypot(x - centre, y - centre);
                    Couleur c{0, 0, 0, 0};
                    // The halo starts at 18% opacity on the edge and fades with distance: 1.2
                    // pixels out, about 6.6% is left. The square spans 3 to 29, which leaves it
                    // three pixels on each side.
                    if (d_carre > 0) c = {fond.r, fond.g, fond.b, 0.18 * std::exp(-d_carre / 1.2)};
                    else c = fond;
                    if (std::abs(d_centre - 8.0) <= 0.5) c = sur(bleu, c);
                    if (d_centre <= 4.0) c = sur(bleu, c);
                    // Colours are summed weighted by their alpha, so that faint halo samples
                    // hardly tint a pixel that the square partly covers.
                    r += c.r * c.a;
                    g += c.g * c.a;
                    b += c.b * c.a;
                    a += c.a;
                }
            }
            const int n = sous * sous;
            std::uint8_t* p = &image.rgba[(py * cote + px) * 4];
            double alpha = a / n;
            auto octet = [](double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
            // Dividing by the summed alpha, not by the sample count, undoes that weighting and
            // gives back straight colour.
            p[0] = a > 0 ? octet(r / a) : 0;
            p[1] = a > 0 ? octet(g / a) : 0;
            p[2] = a > 0 ? octet(b / a) : 0;
            p[3] = octet(alpha);
        }
    }
    return image;
}

cadre::Capacite capacite_page() {
    cadre::Capacite c;
    c.fenetres = {std::string(LABEL_FENETRE_PRINCIPALE)};
    c.vues = {};
    c.origine_locale = true;
    c.accord_defaut_cadre = true;
    c.permissions = {"fenetre.cacher", "fenetre.reduire"};
    return c;
}

Autorisations autorisations_page() {
    Autorisations a;
    a.catalogues = cadre::catalogues_cadre();
    const auto& plugins = cadre::catalogues_plugins();
    a.catalogues.insert(a.catalogues.end(), plugins.begin(), plugins.end());
    // Resolved against the framework's catalogs alone, where both of the capability's permissions
    // belong; the plugins' catalogs are joined only to `catalogues`.
    a.liste = cadre::ListeAcces::resoudre({capacite_page()}, cadre::catalogues_cadre());
    return a;
}

ContexteApplication creer_contexte(const cadre::FichiersEmbarques& fichiers) {
    ContexteApplication c;
    c.nom_produit = std::string(NOM_PRODUIT);
    c.version = std::string(VERSION_PRODUIT);
    c.identifiant = std::string(IDENTIFIANT_APPLICATION);
    c.fenetres = {fenetre_principale()};
    c.politique_securite = std::string(POLITIQUE_SECURITE);
    c.dossier_interface = "../dist";
    c.fichiers = fichiers;
    c.icone_fenetre = icone_fenetre();
    c.paquet.nom = std::string(NOM_PRODUIT);
    // Written as numbers, apart from the text of `VERSION_PRODUIT`, so a new version has to be set
    // here too.
    c.paquet.version = VersionSemantique{0, 2, 0, "", ""};
    c.paquet.auteurs = "";
    c.paquet.description = std::string(DESCRIPTION_PAQUET);
    c.paquet.nom_paquet = "ivorel";
    c.autorisations = autorisations_page();
    c.interface_globale = false;
    return c;
}

}  // namespace ivorel
