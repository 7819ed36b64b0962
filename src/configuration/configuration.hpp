// The application configuration: everything the desktop framework is built
// from, fixed in the program.
#pragma once

#include <string_view>

#include "cadre/acces.hpp"
#include "cadre/actifs.hpp"
#include "cadre/fenetre.hpp"
#include "cadre/contexte.hpp"
#include "coeur/reglages.hpp"  // IDENTIFIANT_APPLICATION
#include "base/version.hpp"

namespace ivorel {

inline constexpr std::string_view NOM_PRODUIT = "Ivorel";
inline constexpr std::string_view VERSION_PRODUIT = VERSION_PROGRAMME;
inline constexpr std::string_view DESCRIPTION_PAQUET = "Dictee vocale locale, multiplateforme";
inline constexpr std::string_view LABEL_FENETRE_PRINCIPALE = "main";

// The page's content security policy, before the framework completes it.
inline constexpr std::string_view POLITIQUE_SECURITE =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:";

// The window `main`.
cadre::DescriptionFenetre fenetre_principale();

// The default window icon: 32 × 32 straight RGBA, computed from its drawing
// (a near-black rounded square holding a steel-blue ring and dot).
cadre::Image icone_fenetre();

// The program's one capability and the permission authority it resolves to.
cadre::Capacite capacite_page();
Autorisations autorisations_page();

// Builds the whole context; `fichiers` is the embedded front end, copied in.
ContexteApplication creer_contexte(const cadre::FichiersEmbarques& fichiers);

}  // namespace ivorel
