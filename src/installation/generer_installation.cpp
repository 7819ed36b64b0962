// Writes the files that an installation adds for the desktop beside the
// program, under the folder given, as they go under the installation prefix:
//   share/applications/<identifier>.desktop             the applications menu's entry
//   share/icons/hicolor/32x32/apps/<identifier>.png     its icon, the window's icon
// Usage: generer_installation DOSSIER
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "configuration/configuration.hpp"
#include "plateforme/fichiers.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ivorel;

void ajouter_entier(std::string& octets, std::uint32_t v) {
    for (int decalage = 24; decalage >= 0; decalage -= 8) octets.push_back(static_cast<char>((v >> decalage) & 0xFF));
}

void ajouter_bloc(std::string& png, std::string_view type, const std::string& donnees) {
    ajouter_entier(png, static_cast<std::uint32_t>(donnees.size()));
    std::string corps = std::string(type) + donnees;
    png += corps;
    ajouter_entier(png, static_cast<std::uint32_t>(
                            crc32(0, reinterpret_cast<const Bytef*>(corps.data()), static_cast<uInt>(corps.size()))));
}

// The image as a PNG file: 8-bit RGBA, straight alpha, every row unfiltered.
bool encoder_png(const cadre::Image& image, std::string& png) {
    std::string lignes;
    for (std::uint32_t y = 0; y < image.hauteur; ++y) {
        lignes.push_back('\0');
        lignes.append(reinterpret_cast<const char*>(image.rgba.data()) + std::size_t(y) * image.largeur * 4,
                      std::size_t(image.largeur) * 4);
    }
    uLongf taille = compressBound(static_cast<uLong>(lignes.size()));
    std::string compresse(taille, '\0');
    if (compress2(reinterpret_cast<Bytef*>(compresse.data()), &taille, reinterpret_cast<const Bytef*>(lignes.data()),
                  static_cast<uLong>(lignes.size()), Z_BEST_COMPRESSION) != Z_OK)
        return false;
    compresse.resize(taille);

    std::string entete;
    ajouter_entier(entete, image.largeur);
    ajouter_entier(entete, image.hauteur);
    entete += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter set, no interlace
    png = "\x89PNG\r\n\x1a\n";
    ajouter_bloc(png, "IHDR", entete);
    ajouter_bloc(png, "IDAT", compresse);
    ajouter_bloc(png, "IEND", "");
    return true;
}

// The menu's entry. Exec names the program by its file name, found on PATH
// (the prefix's bin/), so that a moved installation needs no other change.
// The window manager's class of the program's windows is its file name with
// a capital, which StartupWMClass gives so that a desktop ties the window to
// this entry.
std::string entree_menu(const std::string& identifiant) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + std::string(NOM_PRODUIT) + "\n"
           "GenericName=Dictée vocale\n"
           "Comment=Dictée vocale transcrite sur votre ordinateur et tapée dans la fenêtre au premier plan\n"
           "Exec=ivorel\n"
           "Icon=" + identifiant + "\n"
           "Terminal=false\n"
           "Categories=Utility;Accessibility;\n"
           "StartupWMClass=Ivorel\n";
}

// The file `chemin` with `contenu`, readable by all as installed files are;
// its folders are made as the umask has them, since they are installed too.
bool ecrire(const fs::path& chemin, const std::string& contenu) {
    std::error_code erreur;
    fs::create_directories(chemin.parent_path(), erreur);
    auto ecrit = plateforme::ecrire_fichier(chemin, contenu, plateforme::Ouverture::creer_ou_vider,
                                            plateforme::DROITS_LECTURE_POUR_TOUS);
    if (!ecrit) std::fprintf(stderr, "generer_installation : %s non écrit : %s\n", chemin.c_str(), ecrit.erreur().c_str());
    return static_cast<bool>(ecrit);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage : generer_installation DOSSIER\n");
        return 2;
    }
    const fs::path dossier = argv[1];
    const std::string identifiant(IDENTIFIANT_APPLICATION);
    std::string png;
    if (!encoder_png(icone_fenetre(), png)) {
        std::fprintf(stderr, "generer_installation : compression de l'icône impossible\n");
        return 1;
    }
    bool ok = ecrire(dossier / "share/applications" / (identifiant + ".desktop"), entree_menu(identifiant));
    ok = ecrire(dossier / "share/icons/hicolor/32x32/apps" / (identifiant + ".png"), png) && ok;
    return ok ? 0 : 1;
}
