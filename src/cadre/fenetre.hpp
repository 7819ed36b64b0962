// What the framework is told about a window before it exists, and the window
// events it hands to the program's window-event handler.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ivorel::cadre {

// A decoded image: 8-bit RGBA, straight alpha, rows top first.
struct Image {
    std::uint32_t largeur = 0;
    std::uint32_t hauteur = 0;
    std::vector<std::uint8_t> rgba;
};

struct Taille {
    std::uint32_t largeur = 0;
    std::uint32_t hauteur = 0;
    bool operator==(const Taille&) const = default;
};

// A window the framework creates at start. Sizes are logical pixels.
struct DescriptionFenetre {
    std::string label;
    std::string titre;
    std::string page;  // path of the embedded page it opens, e.g. "index.html"
    Taille taille{800, 600};
    std::optional<Taille> taille_minimale;
    std::optional<Taille> taille_maximale;
    bool centree = true;
    bool decorations = true;
    bool ombre = true;
    bool redimensionnable = true;
    bool agrandissable = true;
    bool reductible = true;
    bool fermable = true;
    bool visible = true;
    bool focus = true;
    bool focalisable = true;
    bool plein_ecran = false;
    bool agrandie = false;
    bool transparente = false;
    bool toujours_dessus = false;
    bool toujours_dessous = false;
    bool dans_barre_taches = true;
    bool protegee_capture = false;
    bool depot_fichiers = true;
    bool raccourcis_zoom = false;
    bool navigation_privee = false;
    bool outils_developpement = false;
};

enum class TypeEvenementFenetre {
    DemandeFermeture,  // the user or the system asked to close the window
    Focus,
    PerteFocus,
};

struct EvenementFenetre {
    TypeEvenementFenetre type;
    // For a close request: set by the handler to keep the window open.
    bool fermeture_annulee = false;
    void annuler_fermeture() { fermeture_annulee = true; }
};

}  // namespace ivorel::cadre
