// Makes one of the program's writes that put a file or a folder in place by
// a rename, through the program's own writers, for the test that watches
// their system calls. The data folders and the autostart folder come from
// the environment (APPDATA, LOCALAPPDATA, XDG_CONFIG_HOME):
//   ecritures_durables reglages|historique|demarrage
//   ecritures_durables modele URL EMPREINTE TAILLE AUTORITE.pem
//   ecritures_durables moteur URL EMPREINTE AUTORITE.pem
// `modele` downloads the model `small` from URL (its file, then its
// marker); `moteur` installs the variant `windows-x64-nvidia` from the
// archive at URL (its folder, with its marker inside). Prints "ok", or
// "erreur " and the message.
#include <atomic>
#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "doubles/application_sans_ecran.hpp"
#include "cadre/demarrage_automatique.hpp"
#include "coeur/historique.hpp"
#include "application/installation_moteur.hpp"
#include "plateforme/fichiers.hpp"
#include "coeur/reglages.hpp"
#include "application/telechargement.hpp"

using namespace ivorel;

namespace {

int repondre(const Resultat<void>& r) {
    if (r) std::printf("ok\n");
    else std::printf("erreur %s\n", r.erreur().c_str());
    return r ? 0 : 1;
}

Resultat<void> sans_valeur(const auto& r) {
    if (!r) return echec(r.erreur());
    return reussi();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string sorte = argv[1];
    const plateforme::Environnement& env = plateforme::environnement_processus();
    ContexteProgramme contexte = contexte_programme(env);
    if (sorte == "reglages" && argc == 2)
        return repondre(sans_valeur(enregistrer_reglages(reglages_par_defaut(), contexte)));
    if (sorte == "historique" && argc == 2) return repondre(ajouter_historique("mes mots", 10, contexte));
    if (sorte == "demarrage" && argc == 2)
        return repondre(cadre::creer_entree_demarrage("Ivorel", "/bin/true", {"--autostart"},
                                                      contexte.dossier_demarrage_session)
                            ->activer());

    cadre::ApplicationSansEcran app;
    if (sorte == "modele" && argc == 6) {
        const Modele m{"small", "Small", "ggml-small.bin", argv[2], argv[3], "", std::stoull(argv[4])};
        contexte.modeles = std::span<const Modele>(&m, 1);
        contexte.http.autorite_certificats = argv[5];
        app.gerer(std::make_shared<Interruptions>());
        auto chemin = chemin_modele(m, contexte);
        if (!chemin) return repondre(echec(chemin.erreur()));
        if (auto cree = plateforme::creer_dossiers(chemin->parent_path()); !cree) return repondre(cree);
        return repondre(
            tache_telechargement_modele("small", std::make_shared<std::atomic<bool>>(false), app, contexte));
    }
    if (sorte == "moteur" && argc == 5) {
        VarianteMoteur v = CATALOGUE_MOTEURS[1];
        v.url = argv[2];
        v.empreinte = argv[3];
        contexte.moteurs = std::span<const VarianteMoteur>(&v, 1);
        contexte.http.autorite_certificats = argv[4];
        auto dossier = dossier_moteur(v, contexte);
        if (!dossier) return repondre(echec(dossier.erreur()));
        if (auto cree = plateforme::creer_dossiers(dossier->parent_path()); !cree) return repondre(cree);
        return repondre(tache_installation_moteur(std::string(v.identifiant), app, contexte));
    }
    return 2;
}
