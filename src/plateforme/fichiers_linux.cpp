/*
 * Opens, reads, locks, writes, renames and removes files through Linux system calls, and hands
 * failures back as return values or error codes. A descriptor has one owner at a time: a
 * Descripteur inside a function, or the VerrouFichier or FichierEnEcriture given to the caller,
 * with -1 standing for none. remplacer_fichier builds on the other functions: it resolves links,
 * writes and closes a temporary file beside the target, then renames it over the target. The names
 * it makes, like those of mettre_de_cote, have the shape that retirer_variantes looks for when
 * given the same suffix.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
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
    // Without O_CREAT, a missing file is an error (ENOENT) instead of being created empty.
    return O_APPEND;
}

// What stands at a path instead of a regular file.
enum class NonRegulier { tube = 1, peripherique, prise, autre };

// Gives a text to the NonRegulier values, which have no errno of their own. They start at 1
// because an error_code of value 0 tests as no error.
class CategorieFichiers final : public std::error_category {
public:
    const char* name() const noexcept override { return "fichiers"; }
    std::string message(int valeur) const override {
        switch (static_cast<NonRegulier>(valeur)) {
            case NonRegulier::tube:
                return "Not a regular file: named pipe";
            case NonRegulier::peripherique:
                return "Not a regular file: device";
            case NonRegulier::prise:
                return "Not a regular file: socket";
            case NonRegulier::autre:
                break;
        }
        return "Not a regular file";
    }
};

// Whether `etat` is a regular file; otherwise the error that says what it is.
std::error_code erreur_si_non_regulier(const struct stat& etat) {
    if (S_ISREG(etat.st_mode)) return {};
    // A folder has a standard code, so callers can compare with EISDIR; the other kinds need the
    // category above.
    if (S_ISDIR(etat.st_mode)) return std::error_code(EISDIR, std::generic_category());
    NonRegulier sorte = NonRegulier::autre;
    if (S_ISFIFO(etat.st_mode)) sorte = NonRegulier::tube;
    else if (S_ISCHR(etat.st_mode) || S_ISBLK(etat.st_mode)) sorte = NonRegulier::peripherique;
    else if (S_ISSOCK(etat.st_mode)) sorte = NonRegulier::prise;
    return std::error_code(static_cast<int>(sorte), categorie_fichiers());
}

// Closes its descriptor on every way out of a function. To hand the descriptor on, take it with
// std::exchange(valeur, -1), or the caller receives a number that has just been closed.
struct Descripteur {
    int valeur = -1;
    ~Descripteur() {
        if (valeur >= 0) ::close(valeur);
    }
};

// "{base}" and "{extension}" of a file name: reglages.json gives reglages and
// .json; a name without extension gives itself and nothing.
std::pair<std::string, std::string> base_et_extension(const std::filesystem::path& chemin) {
    // Only the last extension is split off: archive.tar.gz gives archive.tar and .gz. A leading
    // dot belongs to the name, so .profil gives .profil and nothing.
    return {chemin.stem().string(), chemin.extension().string()};
}

}  // namespace

const std::error_category& categorie_fichiers() {
    // One shared instance, since error categories are compared by address: two objects would make
    // equal codes differ.
    static const CategorieFichiers categorie;
    return categorie;
}

// Gives nullopt with `erreur` set on failure; an empty file is a success and gives an empty
// string.
std::optional<std::string> lire_fichier_entier(const std::filesystem::path& chemin, std::error_code& erreur) {
    erreur.clear();
    // Without O_NONBLOCK, opening a named pipe waits for a writer for ever.
    Descripteur fichier{::open(chemin.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (fichier.valeur < 0) {
        erreur.assign(errno, std::generic_category());
        return std::nullopt;
    }
    struct stat etat {};
    // Asked of the open descriptor, not of the path, so that the file checked is the file read
    // even if the path changes meanwhile.
    if (::fstat(fichier.valeur, &etat) != 0) {
        erreur.assign(errno, std::generic_category());
        return std::nullopt;
    }
    if ((erreur = erreur_si_non_regulier(etat))) return std::nullopt;
    std::string contenu;
    // Read block by block until the end instead of trusting st_size, which may be 0 for files
    // under /proc or out of date for a file still growing.
    char tampon[65536];
    for (;;) {
        const ssize_t lus = ::read(fichier.valeur, tampon, sizeof tampon);
        if (lus < 0) {
            // A signal came before any byte was read: nothing is lost by trying again.
            if (errno == EINTR) continue;
            erreur.assign(errno, std::generic_category());
            return std::nullopt;
        }
        if (lus == 0) return contenu;
        contenu.append(tampon, static_cast<std::size_t>(lus));
    }
}

// Creates each missing folder from the root down: /a/b gives /a, then /a/b. Folders made before a
// failure stay, and an empty path succeeds without doing anything.
Resultat<void> creer_dossiers(const std::filesystem::path& chemin) {
    std::filesystem::path courant;
    for (const auto& morceau : chemin) {
        courant /= morceau;
        // The root is not ours to create, and a trailing slash yields an empty last piece: /a/b/
        // is walked as "/", "a", "b" and "".
        if (morceau == courant.root_path() || morceau == courant.root_name() || morceau.empty()) continue;
        if (::mkdir(courant.c_str(), 0700) == 0) continue;
        // Kept now, because the stat below may overwrite errno.
        const int code = errno;
        struct stat etat {};
        // An existing folder, or a link to one, is fine; anything else at
        // the path stops the creation.
        if (code == EEXIST && ::stat(courant.c_str(), &etat) == 0) {
            if (S_ISDIR(etat.st_mode)) continue;
            return echec(texte_erreur_systeme(ENOTDIR));
        }
        // A link whose target is missing also ends here: mkdir says EEXIST, stat fails, and the
        // EEXIST text is given.
        return echec(texte_erreur_systeme(code));
    }
    return reussi();
}

Resultat<std::filesystem::path> creer_dossier_unique(const std::filesystem::path& parent, std::string_view prefixe) {
    // mkdtemp writes its choice over the six X in place, so the string must be modifiable and
    // holds the real name afterwards. The parent must already exist.
    std::string gabarit = (parent / (std::string(prefixe) + ".XXXXXX")).string();
    if (::mkdtemp(gabarit.data()) == nullptr) return echec(texte_erreur_systeme(errno));
    return std::filesystem::path(gabarit);
}

VerrouFichier::VerrouFichier(VerrouFichier&& autre) noexcept
    : descripteur_(std::exchange(autre.descripteur_, -1)) {}

VerrouFichier& VerrouFichier::operator=(VerrouFichier&& autre) noexcept {
    if (this != &autre) {
        // Assigning over a held lock releases that lock before the new one is taken over.
        if (descripteur_ >= 0) ::close(descripteur_);
        descripteur_ = std::exchange(autre.descripteur_, -1);
    }
    return *this;
}

// Closing the file releases the lock.
VerrouFichier::~VerrouFichier() {
    if (descripteur_ >= 0) ::close(descripteur_);
}

namespace {

// The lock file opened for its lock: created 0600 when absent, a link at the
// path refused, and only a regular file kept.
Resultat<int> ouvrir_fichier_verrou(const std::filesystem::path& chemin) {
    Descripteur fichier{
        ::open(chemin.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0600)};
    if (fichier.valeur < 0) return echec(texte_erreur_systeme(errno));
    struct stat etat {};
    // The error text is built before `fichier` is destroyed, so its close cannot change the errno
    // reported.
    if (::fstat(fichier.valeur, &etat) != 0) return echec(texte_erreur_systeme(errno));
    if (auto erreur = erreur_si_non_regulier(etat)) return echec(texte_erreur_systeme(erreur));
    return std::exchange(fichier.valeur, -1);
}

}  // namespace

// Waits as long as another holder keeps the lock. Each call opens the file anew, so a thread that
// calls again while holding the lock waits for itself. The lock file stays after release: deleting
// it could let two callers lock different files at one path.
Resultat<VerrouFichier> verrouiller_fichier(const std::filesystem::path& chemin) {
    auto ouvert = ouvrir_fichier_verrou(chemin);
    if (!ouvert) return echec(ouvert.erreur());
    Descripteur fichier{*ouvert};
    // flock, not fcntl: an fcntl lock belongs to the whole process and would
    // not keep two of its threads apart.
    while (::flock(fichier.valeur, LOCK_EX) != 0) {
        if (errno != EINTR) return echec(texte_erreur_systeme(errno));
    }
    return VerrouFichier(std::exchange(fichier.valeur, -1));
}

// Three outcomes: an error, a success holding the lock, or a success holding an empty optional
// when someone else has it.
Resultat<std::optional<VerrouFichier>> essayer_verrouiller_fichier(const std::filesystem::path& chemin) {
    auto ouvert = ouvrir_fichier_verrou(chemin);
    if (!ouvert) return echec(ouvert.erreur());
    Descripteur fichier{*ouvert};
    while (::flock(fichier.valeur, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::optional<VerrouFichier>();
        if (errno != EINTR) return echec(texte_erreur_systeme(errno));
    }
    return std::optional<VerrouFichier>(VerrouFichier(std::exchange(fichier.valeur, -1)));
}

std::filesystem::path fichier_designe(const std::filesystem::path& chemin) {
    // As many links as the system itself follows; a longer chain (a loop)
    // is left to fail where it is used.
    std::filesystem::path courant = chemin;
    for (int i = 0; i < 40; ++i) {
        std::error_code erreur;
        // A path that does not exist is not a link either, so it is returned as it is; a dangling
        // link therefore gives the name its target would have.
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(courant, erreur))) return courant;
        const std::filesystem::path lien = std::filesystem::read_symlink(courant, erreur);
        if (erreur) return courant;
        // A relative target counts from the folder of the link, not from the current one: /a/lien
        // pointing to b/f gives /a/b/f.
        courant = lien.is_absolute() ? lien : courant.parent_path() / lien;
    }
    return courant;
}

// Removes what earlier writes left beside `cible`. For reglages.json and .tmp, that is
// reglages.json.tmp and names such as reglages.812-3.json.tmp. Nothing is reported: a folder that
// cannot be opened or a file that cannot be removed is passed over.
void retirer_variantes(const std::filesystem::path& cible, std::string_view suffixe) {
    const auto [base, extension] = base_et_extension(cible);
    const std::string nom = cible.filename().string() + std::string(suffixe);
    const std::string debut = base + ".";
    const std::string fin = extension + std::string(suffixe);
    std::error_code erreur;
    // A bare file name has an empty parent, which cannot be opened as a folder; "." can.
    std::filesystem::directory_iterator dossier(cible.parent_path().empty() ? "." : cible.parent_path(), erreur);
    if (erreur) return;
    for (const auto& entree : dossier) {
        const std::string n = entree.path().filename().string();
        // The length test asks for at least one character between the two ends, without overlap:
        // "reglages." and ".json.tmp" are 9 characters each, so a match has 19 or more. What
        // stands between them is not examined.
        const bool variante = n == nom || (n.size() > debut.size() + fin.size() && n.starts_with(debut) &&
                                           n.ends_with(fin));
        if (variante) ::unlink(entree.path().c_str());
    }
}

// Renames the file to the first free name and returns that name, never overwriting. For
// reglages.json and .bak: reglages.json.bak, then reglages.2.json.bak, up to 9999.
Resultat<std::filesystem::path> mettre_de_cote(const std::filesystem::path& chemin, std::string_view suffixe) {
    const auto [base, extension] = base_et_extension(chemin);
    for (int n = 1; n < 10000; ++n) {
        std::filesystem::path vers = chemin;
        vers.replace_filename(n == 1 ? chemin.filename().string() + std::string(suffixe)
                                     : base + "." + std::to_string(n) + extension + std::string(suffixe));
        // The kernel checks and renames in one step; testing for the name first would let another
        // process create it in between.
        if (::renameat2(AT_FDCWD, chemin.c_str(), AT_FDCWD, vers.c_str(), RENAME_NOREPLACE) == 0) return vers;
        if (errno == EEXIST) continue;
        if (errno != EINVAL) return echec(texte_erreur_systeme(errno));
        // A file system without RENAME_NOREPLACE: a hard link is refused
        // over an existing name as well.
        if (::link(chemin.c_str(), vers.c_str()) == 0) {
            ::unlink(chemin.c_str());
            return vers;
        }
        if (errno != EEXIST) return echec(texte_erreur_systeme(errno));
    }
    return echec(texte_erreur_systeme(EEXIST));
}

// Two equal identities suggest an unchanged file: device and inode change when another file is
// renamed into place, size and times when it is written to. Links are followed, and any failure of
// stat gives nullopt.
std::optional<IdentiteFichier> identite_fichier(const std::filesystem::path& chemin) {
    struct stat etat {};
    if (::stat(chemin.c_str(), &etat) != 0) return std::nullopt;
    const auto nanosecondes = [](const timespec& t) {
        // Widened to 64 bits before multiplying; 2 s and 5 ns give 2000000005.
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    return IdentiteFichier{static_cast<std::uint64_t>(etat.st_dev), static_cast<std::uint64_t>(etat.st_ino),
                           static_cast<std::uint64_t>(etat.st_size), nanosecondes(etat.st_mtim),
                           nanosecondes(etat.st_ctim)};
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

// An error from this close is lost; call fermer first when the outcome of the writing matters.
FichierEnEcriture::~FichierEnEcriture() {
    if (descripteur_ >= 0) ::close(descripteur_);
}

// Returns once every octet is handed to the system. After an error, what was already written stays
// in the file.
Resultat<void> FichierEnEcriture::ecrire(std::string_view octets) {
    if (descripteur_ < 0) return echec(texte_erreur_systeme(EBADF));
    std::size_t ecrits = 0;
    while (ecrits < octets.size()) {
        const ssize_t n = ::write(descripteur_, octets.data() + ecrits, octets.size() - ecrits);
        if (n < 0) {
            if (errno == EINTR) continue;
            return echec(texte_erreur_systeme(errno));
        }
        // write may take only a part: if 6 of 10 bytes went, the next round starts at offset 6
        // with 4 left.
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

// `droits` count only when the file is created, and the process's umask is taken off them; an
// existing file keeps its mode.
Resultat<FichierEnEcriture> ouvrir_en_ecriture(const std::filesystem::path& chemin, Ouverture ouverture,
                                               Droits droits, Cible cible) {
    // Opened without blocking, so that a named pipe without a reader is
    // refused at once (ENXIO) instead of waiting for one, then checked.
    const int sans_attente = cible == Cible::fichier_ordinaire ? O_NONBLOCK | O_NOCTTY : 0;
    const int descripteur = ::open(chemin.c_str(), O_WRONLY | O_CLOEXEC | sans_attente | drapeaux(ouverture),
                                   static_cast<mode_t>(droits));
    if (descripteur < 0) return echec(texte_erreur_systeme(errno));
    // Owned from here on, so that the error returns below close it.
    FichierEnEcriture fichier(descripteur);
    // O_NONBLOCK served only the opening, and is taken off again once the file is known to be
    // regular.
    if (cible == Cible::fichier_ordinaire) {
        struct stat etat {};
        if (::fstat(descripteur, &etat) != 0) return echec(texte_erreur_systeme(errno));
        if (auto erreur = erreur_si_non_regulier(etat)) return echec(texte_erreur_systeme(erreur));
        ::fcntl(descripteur, F_SETFL, ::fcntl(descripteur, F_GETFL) & ~O_NONBLOCK);
    }
    return fichier;
}

// Writes straight into the file, so a failure can leave it partly written; remplacer_fichier keeps
// the old content until the new one is complete.
Resultat<void> ecrire_fichier(const std::filesystem::path& chemin, std::string_view octets, Ouverture ouverture,
                              Droits droits, Cible cible) {
    auto fichier = ouvrir_en_ecriture(chemin, ouverture, droits, cible);
    if (!fichier) return echec(fichier.erreur());
    if (auto ecrit = fichier->ecrire(octets); !ecrit) return ecrit;
    // Closed explicitly, since some write errors only show at close.
    return fichier->fermer();
}

// True when the file was removed, false when there was none. A link is removed itself, not its
// target.
Resultat<bool> supprimer_fichier(const std::filesystem::path& chemin) {
    if (::unlink(chemin.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    return echec(texte_erreur_systeme(errno));
}

Remplacement remplacer_fichier(const std::filesystem::path& chemin, std::string_view suffixe_provisoire,
                               std::string_view octets, Droits droits, SiEchec si_echec,
                               const std::function<Resultat<void>()>& avant_remplacement) {
    // Through a link, the file it names is replaced, and the temporary file
    // goes beside that file so that the rename stays within one folder.
    const std::filesystem::path cible = fichier_designe(chemin);
    // Shared by all threads; with the process number it gives each write its own name. The third
    // write of process 812 to reglages.json with .tmp uses reglages.812-3.json.tmp.
    static std::atomic<unsigned long> ecritures{0};
    const auto [base, extension] = base_et_extension(cible);
    std::filesystem::path provisoire = cible;
    provisoire.replace_filename(base + "." + std::to_string(::getpid()) + "-" + std::to_string(++ecritures) +
                                extension + std::string(suffixe_provisoire));

    // Only a temporary file this call opened is ever removed.
    auto echouer = [&](EtapeRemplacement etape, std::string erreur) {
        if (si_echec == SiEchec::retirer_provisoire) ::unlink(provisoire.c_str());
        return Remplacement(etape, std::move(erreur));
    };

    auto fichier = ouvrir_en_ecriture(provisoire, Ouverture::creer_exclusif, droits);
    // Not through `echouer`: a file already at that name belongs to someone else and must stay.
    if (!fichier) return Remplacement(EtapeRemplacement::ecriture, fichier.erreur());
    if (auto ecrit = fichier->ecrire(octets); !ecrit) return echouer(EtapeRemplacement::ecriture, ecrit.erreur());
    // Must come before the rename, so that a late write error is found while the old file is still
    // in place.
    if (auto ferme = fichier->fermer(); !ferme) return echouer(EtapeRemplacement::ecriture, ferme.erreur());

    // Runs when the new content is complete but the target still untouched; its failure abandons
    // the replacement.
    if (avant_remplacement) {
        if (auto pret = avant_remplacement(); !pret) return echouer(EtapeRemplacement::preparation, pret.erreur());
    }
    // Readers of the path see either the old file or the whole new one. The new file has its own
    // mode, from `droits`, not that of the file it replaces.
    if (std::rename(provisoire.c_str(), cible.c_str()) != 0)
        return echouer(EtapeRemplacement::remplacement, texte_erreur_systeme(errno));
    return {};
}

}  // namespace ivorel::plateforme
