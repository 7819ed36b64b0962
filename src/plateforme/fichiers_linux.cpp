#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "plateforme/erreur_systeme.hpp"
#include "plateforme/fichiers.hpp"

namespace ivorel::plateforme {

namespace {

int drapeaux(Ouverture ouverture) {
    switch (ouverture) {
        case Ouverture::creer_ou_vider:
            return O_CREAT | O_TRUNC;
        case Ouverture::creer_exclusif:
            return O_CREAT | O_EXCL | O_NOFOLLOW;
        case Ouverture::prolonger_existant:
            break;
    }
    return O_APPEND;
}

}  // namespace

std::optional<IdentiteFichier> identite_fichier(const std::filesystem::path& chemin) {
    struct stat etat {};
    if (::stat(chemin.c_str(), &etat) != 0) return std::nullopt;
    return IdentiteFichier{static_cast<std::uint64_t>(etat.st_dev), static_cast<std::uint64_t>(etat.st_ino),
                           static_cast<std::uint64_t>(etat.st_size),
                           static_cast<std::int64_t>(etat.st_mtim.tv_sec) * 1'000'000'000 + etat.st_mtim.tv_nsec};
}

FichierEnEcriture::FichierEnEcriture(FichierEnEcriture&& autre) noexcept
    : descripteur_(std::exchange(autre.descripteur_, -1)) {}

FichierEnEcriture& FichierEnEcriture::operator=(FichierEnEcriture&& autre) noexcept {
    if (this != &autre) {
        if (descripteur_ >= 0) ::close(descripteur_);
        descripteur_ = std::exchange(autre.descripteur_, -1);
    }
    return *this;
}

FichierEnEcriture::~FichierEnEcriture() {
    if (descripteur_ >= 0) ::close(descripteur_);
}

Resultat<void> FichierEnEcriture::ecrire(std::string_view octets) {
    if (descripteur_ < 0) return echec(texte_erreur_systeme(EBADF));
    std::size_t ecrits = 0;
    while (ecrits < octets.size()) {
        const ssize_t n = ::write(descripteur_, octets.data() + ecrits, octets.size() - ecrits);
        if (n < 0) {
            if (errno == EINTR) continue;
            return echec(texte_erreur_systeme(errno));
        }
        ecrits += static_cast<std::size_t>(n);
    }
    return reussi();
}

Resultat<void> FichierEnEcriture::fermer() {
    if (descripteur_ < 0) return echec(texte_erreur_systeme(EBADF));
    // The descriptor is released even when close reports an error: it is
    // never closed a second time.
    const int descripteur = std::exchange(descripteur_, -1);
    if (::close(descripteur) != 0) return echec(texte_erreur_systeme(errno));
    return reussi();
}

Resultat<FichierEnEcriture> ouvrir_en_ecriture(const std::filesystem::path& chemin, Ouverture ouverture,
                                               Droits droits) {
    const int descripteur =
        ::open(chemin.c_str(), O_WRONLY | O_CLOEXEC | drapeaux(ouverture), static_cast<mode_t>(droits));
    if (descripteur < 0) return echec(texte_erreur_systeme(errno));
    return FichierEnEcriture(descripteur);
}

Resultat<void> ecrire_fichier(const std::filesystem::path& chemin, std::string_view octets, Ouverture ouverture,
                              Droits droits) {
    auto fichier = ouvrir_en_ecriture(chemin, ouverture, droits);
    if (!fichier) return echec(fichier.erreur());
    if (auto ecrit = fichier->ecrire(octets); !ecrit) return ecrit;
    return fichier->fermer();
}

Resultat<bool> supprimer_fichier(const std::filesystem::path& chemin) {
    if (::unlink(chemin.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    return echec(texte_erreur_systeme(errno));
}

Remplacement remplacer_fichier(const std::filesystem::path& chemin, std::string_view suffixe_provisoire,
                               std::string_view octets, Droits droits, SiEchec si_echec,
                               const std::function<Resultat<void>()>& avant_remplacement) {
    std::filesystem::path provisoire = chemin;
    provisoire += suffixe_provisoire;

    // Only a temporary file this call opened is ever removed.
    auto echouer = [&](EtapeRemplacement etape, std::string erreur) {
        if (si_echec == SiEchec::retirer_provisoire) ::unlink(provisoire.c_str());
        return Remplacement(etape, std::move(erreur));
    };

    auto fichier = ouvrir_en_ecriture(provisoire, Ouverture::creer_ou_vider, droits);
    if (!fichier) return Remplacement(EtapeRemplacement::ecriture, fichier.erreur());
    if (auto ecrit = fichier->ecrire(octets); !ecrit) return echouer(EtapeRemplacement::ecriture, ecrit.erreur());
    if (auto ferme = fichier->fermer(); !ferme) return echouer(EtapeRemplacement::ecriture, ferme.erreur());

    if (avant_remplacement) {
        if (auto pret = avant_remplacement(); !pret) return echouer(EtapeRemplacement::preparation, pret.erreur());
    }
    if (std::rename(provisoire.c_str(), chemin.c_str()) != 0)
        return echouer(EtapeRemplacement::remplacement, texte_erreur_systeme(errno));
    return {};
}

}  // namespace ivorel::plateforme
