#include "application/fichier_temporaire.hpp"

#include <mutex>
#include <set>
#include <system_error>

#include "plateforme/fichiers.hpp"

namespace fs = std::filesystem;

namespace ivorel {

namespace {

// The folders of the files that exist, so that the end of the program can
// remove them; once it has, no new file is made.
struct Registre {
    std::mutex mutex;
    std::set<fs::path> dossiers;
    bool ferme = false;
};

Registre& registre() {
    static Registre r;
    return r;
}

void supprimer(const fs::path& dossier) {
    std::error_code erreur;
    fs::remove_all(dossier, erreur);
}

}  // namespace

// The registry's lock covers the registry alone: the folder is made and the
// file written without it, so that neither another file nor the clean-up at
// the end waits for a long write. A file finished after the clean-up is
// removed at once.
Resultat<FichierTemporaire> FichierTemporaire::ecrire(std::string_view prefixe, std::string_view nom,
                                                      std::string_view octets, const fs::path& temporaire) {
    Registre& r = registre();
    {
        std::lock_guard verrou(r.mutex);
        if (r.ferme) return echec("le programme se termine");
    }
    auto cree = plateforme::creer_dossier_unique(temporaire, prefixe);
    if (!cree) return echec(cree.erreur());
    const fs::path dossier = *cree;
    const fs::path fichier = dossier / nom;
    auto ecrit = plateforme::ecrire_fichier(fichier, octets, plateforme::Ouverture::creer_exclusif,
                                            plateforme::DROITS_PRIVES);
    if (!ecrit) {
        supprimer(dossier);
        return echec(ecrit.erreur());
    }
    {
        std::lock_guard verrou(r.mutex);
        if (!r.ferme) {
            r.dossiers.insert(dossier);
            return FichierTemporaire(dossier, fichier);
        }
    }
    supprimer(dossier);
    return echec("le programme se termine");
}

FichierTemporaire::FichierTemporaire(FichierTemporaire&& autre) noexcept
    : dossier_(std::move(autre.dossier_)), fichier_(std::move(autre.fichier_)) {
    autre.dossier_.clear();
    autre.fichier_.clear();
}

FichierTemporaire& FichierTemporaire::operator=(FichierTemporaire&& autre) noexcept {
    if (this != &autre) {
        retirer();
        dossier_ = std::move(autre.dossier_);
        fichier_ = std::move(autre.fichier_);
        autre.dossier_.clear();
        autre.fichier_.clear();
    }
    return *this;
}

FichierTemporaire::~FichierTemporaire() { retirer(); }

void FichierTemporaire::retirer() {
    if (dossier_.empty()) return;
    Registre& r = registre();
    {
        std::lock_guard verrou(r.mutex);
        r.dossiers.erase(dossier_);
    }
    supprimer(dossier_);
    dossier_.clear();
    fichier_.clear();
}

void retirer_fichiers_temporaires() {
    Registre& r = registre();
    std::set<fs::path> dossiers;
    {
        std::lock_guard verrou(r.mutex);
        r.ferme = true;
        dossiers.swap(r.dossiers);
    }
    for (const fs::path& dossier : dossiers) supprimer(dossier);
}

}  // namespace ivorel
