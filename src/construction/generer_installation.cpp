// Writes the files that an installation adds for the desktop beside the
// program, under the folder given, as they go under the installation prefix:
//   share/icons/hicolor/32x32/apps/<identifier>.png     the menu entry's icon, the window's icon
//   share/applications/<identifier>                     the applications menu's entry
// The icon is the build's; the entry is written by the installation itself,
// since it names the installed program by its path. The entry's file is the
// identifier, which ends in ".desktop": its desktop file id, what a user gives
// gtk-launch, is then the identifier itself.
// Usage: generer_installation icone DOSSIER
//        generer_installation entree DOSSIER PROGRAMME
// The second writes the entry that starts PROGRAMME by its path, and
// removes the entry of the older name "<identifier>.desktop" that an earlier
// installation left there; it writes on its output what it did, one line
// each: "Installing: <path>", "Up-to-date: <path>" (the entry was already
// so), "Removing: <path>".
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/configuration.hpp"
#include "construction/generateur.hpp"
#include "plateforme/erreur_systeme.hpp"
#include "plateforme/fichiers.hpp"
#include "plateforme/linux/entree_desktop.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ivorel;

const construction::Generateur GENERATEUR{"generer_installation", {"icone DOSSIER", "entree DOSSIER PROGRAMME"}};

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

// The menu's entry. Exec names the installed program by its path, so that
// it starts whatever PATH holds (Debian puts ~/.local/bin there only at a
// login after the folder was made); a moved installation is installed again.
// The window manager's class of the program's windows is its file name with
// a capital, which StartupWMClass gives so that a desktop ties the window to
// this entry.
Resultat<std::string> entree_menu(const std::string& identifiant, const fs::path& programme) {
    auto exec = plateforme::ligne_exec(programme, {});
    if (!exec) return echec(exec.erreur());
    return plateforme::texte_entree_desktop(
        {{"Type", "Application"},
         {"Name", std::string(NOM_PRODUIT)},
         {"GenericName", "Dictée vocale"},
         {"Comment", "Dictée vocale transcrite sur votre ordinateur et tapée dans la fenêtre au premier plan"},
         {"Exec", *exec},
         {"Icon", identifiant},
         {"Terminal", "false"},
         {"Categories", "Utility;Accessibility;"},
         {"StartupWMClass", "Ivorel"}});
}

// The file `chemin` with `contenu`, readable by all as installed files are;
// its folders are made as the umask has them, since they are installed too.
bool ecrire(const fs::path& chemin, const std::string& contenu) {
    std::error_code erreur;
    fs::create_directories(chemin.parent_path(), erreur);
    auto ecrit = plateforme::ecrire_fichier(chemin, contenu, plateforme::Ouverture::creer_ou_vider,
                                            plateforme::DROITS_LECTURE_POUR_TOUS);
    if (!ecrit) GENERATEUR.signaler(chemin.string() + " non écrit : " + ecrit.erreur());
    return static_cast<bool>(ecrit);
}

int ecrire_icone(const fs::path& dossier, const std::string& identifiant) {
    std::string png;
    if (!encoder_png(icone_fenetre(), png)) {
        GENERATEUR.signaler("compression de l'icône impossible");
        return 1;
    }
    return ecrire(dossier / "share/icons/hicolor/32x32/apps" / (identifiant + ".png"), png) ? 0 : 1;
}

// The entry is replaced whole, never seen half written by a menu that reads
// the folder meanwhile, and left as it is when it already holds the same.
// A relative PROGRAMME (a relative prefix) is taken from the current folder,
// as the installation takes the prefix.
int ecrire_entree(const fs::path& dossier, const std::string& identifiant, const fs::path& programme) {
    const fs::path absolu = fs::absolute(programme).lexically_normal();
    auto texte = entree_menu(identifiant, absolu);
    if (!texte) {
        GENERATEUR.signaler(absolu.string() + " : " + texte.erreur());
        return 1;
    }
    const fs::path applications = dossier / "share/applications";
    const fs::path entree = applications / identifiant;
    std::error_code erreur;
    if (plateforme::lire_fichier_entier(entree, erreur) == *texte) {
        std::printf("Up-to-date: %s\n", entree.c_str());
    } else {
        fs::create_directories(applications, erreur);
        auto remplace = plateforme::remplacer_fichier(entree, ".partiel", *texte, plateforme::DROITS_LECTURE_POUR_TOUS,
                                                      plateforme::SiEchec::retirer_provisoire);
        if (!remplace) {
            GENERATEUR.signaler(entree.string() + " non écrit : " + remplace.erreur());
            return 1;
        }
        std::printf("Installing: %s\n", entree.c_str());
    }
    // Beside it, the older name would show a second entry in the menu.
    const fs::path ancienne = applications / (identifiant + ".desktop");
    if (fs::remove(ancienne, erreur)) {
        std::printf("Removing: %s\n", ancienne.c_str());
    } else if (erreur) {
        GENERATEUR.signaler(ancienne.string() + " non retiré : " + plateforme::texte_erreur_systeme(erreur));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string identifiant(IDENTIFIANT_APPLICATION);
    return GENERATEUR.demarrer(argc, argv, [&](std::size_t forme, const std::vector<std::string>& arguments) {
        return forme == 0 ? ecrire_icone(arguments[1], identifiant)
                          : ecrire_entree(arguments[1], identifiant, arguments[2]);
    });
}
