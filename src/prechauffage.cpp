#include "prechauffage.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstdint>
#include <fmt/format.h>
#include <system_error>

#include "dossiers.hpp"
#include "modeles.hpp"
#include "plateforme/chemins_systeme.hpp"
#include "plateforme/erreur_systeme.hpp"
#include "plateforme/fichiers.hpp"
#include "reglages.hpp"

namespace fs = std::filesystem;

namespace ivorel {

namespace {

void ajouter_u32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void ajouter_u16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}

// `erreur`: the system's error text.
Echec non_ecrit(const std::string& erreur) { return echec(fmt::format("Fichier d'essai non écrit : {}", erreur)); }

}  // namespace

std::string image_fichier_essai() {
    constexpr std::uint32_t donnees = 16000;
    std::string s = "RIFF";
    ajouter_u32(s, 36 + donnees);
    s += "WAVEfmt ";
    ajouter_u32(s, 16);
    ajouter_u16(s, 1);      // PCM
    ajouter_u16(s, 1);      // mono
    ajouter_u32(s, 16000);  // samples per second
    ajouter_u32(s, 32000);  // bytes per second
    ajouter_u16(s, 2);      // block alignment
    ajouter_u16(s, 16);     // bits per sample
    s += "data";
    ajouter_u32(s, donnees);
    s.append(donnees, '\0');
    return s;
}

Resultat<bool> essai_moteur(const fs::path& programme, const fs::path& modele, const ContexteSysteme& sys) {
    // A folder of our own (mode 0700, fresh name) holds the file, created
    // exclusively: nobody else can place a link where it is written, and two
    // warm-ups never share it.
    std::string gabarit = (plateforme::dossier_temporaire(sys.env()) / "ivorel-prechauffage.XXXXXX").string();
    if (::mkdtemp(gabarit.data()) == nullptr) return non_ecrit(plateforme::texte_erreur_systeme(errno));
    const fs::path dossier = gabarit;
    const fs::path fichier = dossier / "ivorel-prechauffage.wav";
    auto nettoyer = [&] {
        std::error_code ec;
        fs::remove(fichier, ec);
        fs::remove(dossier, ec);
    };

    auto ecrit = plateforme::ecrire_fichier(fichier, image_fichier_essai(), plateforme::Ouverture::creer_exclusif,
                                            plateforme::DROITS_PRIVES);
    if (!ecrit) {
        nettoyer();
        return non_ecrit(ecrit.erreur());
    }

    plateforme::Commande commande = commande_moteur(programme, sys);
    commande.argument("-m").argument(modele.string()).argument("-f").argument(fichier.string());
    commande.argument("--no-timestamps").argument("--no-prints");
    Resultat<plateforme::SortieProcessus> sortie = plateforme::executer(commande);
    nettoyer();

    // The page tells the user the card is ready on true: only a run that
    // succeeded says so.
    if (!sortie) return echec(fmt::format("Préchauffage impossible : {}", sortie.erreur()));
    if (sortie->code) {
        if (*sortie->code == 0) return true;
        return echec(fmt::format("Préchauffage échoué : le moteur a fini avec le code {}", *sortie->code));
    }
    return echec(fmt::format("Préchauffage échoué : le moteur a été arrêté par le signal {}", sortie->signal));
}

Resultat<bool> prechauffer(std::string_view identifiant, const ContexteSysteme& sys) {
    const VarianteMoteur* variante = trouver_variante(identifiant);
    if (variante == nullptr) return echec("Choix inconnu");
    if (variante->acceleration.empty()) return false;
    if (!moteur_installe(*variante, sys)) return false;
    Resultat<fs::path> donnees = dossier_donnees(IDENTIFIANT_APPLICATION, sys.env());
    if (!donnees) return echec(donnees.erreur());

    // The first model of the catalog whose file is on disk; the chosen
    // model plays no part.
    fs::path modele;
    for (const Modele& m : CATALOGUE_MODELES) {
        Resultat<fs::path> chemin = chemin_modele(m, sys.env());
        std::error_code ec;
        if (chemin && fs::is_regular_file(fs::status(*chemin, ec))) {
            modele = *chemin;
            break;
        }
    }
    if (modele.empty()) return false;

    Resultat<fs::path> programme = executable_moteur(*variante, sys);
    if (!programme) return echec(programme.erreur());
    return essai_moteur(*programme, modele, sys);
}

}  // namespace ivorel
