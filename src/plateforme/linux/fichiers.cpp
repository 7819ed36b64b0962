#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>

#include "plateforme/erreur_systeme.hpp"
#include "plateforme/fichiers.hpp"
#include "plateforme/linux/descripteur.hpp"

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

// What stands at a path instead of a regular file.
enum class NonRegulier { tube = 1, peripherique, prise, lien, autre };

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
            case NonRegulier::lien:
                return "Not a regular file: symbolic link";
            case NonRegulier::autre:
                break;
        }
        return "Not a regular file";
    }
};

// Whether `etat` is a regular file; otherwise the error that says what it is.
std::error_code erreur_si_non_regulier(const struct stat& etat) {
    if (S_ISREG(etat.st_mode)) return {};
    if (S_ISDIR(etat.st_mode)) return std::error_code(EISDIR, std::generic_category());
    NonRegulier sorte = NonRegulier::autre;
    if (S_ISFIFO(etat.st_mode)) sorte = NonRegulier::tube;
    else if (S_ISCHR(etat.st_mode) || S_ISBLK(etat.st_mode)) sorte = NonRegulier::peripherique;
    else if (S_ISSOCK(etat.st_mode)) sorte = NonRegulier::prise;
    return std::error_code(static_cast<int>(sorte), categorie_fichiers());
}

// The error of an open of `chemin` that failed with `code`. Two refusals
// say what stands at the path rather than the system's word for the
// refusal: a socket, which no open takes (ENXIO, as for a named pipe opened
// for writing without a reader), and, for an open that does not follow a
// final link (`suivre` false), the link itself (ELOOP).
std::error_code erreur_ouverture(const std::filesystem::path& chemin, int code, bool suivre) {
    struct stat etat {};
    if (code == ENXIO && ::stat(chemin.c_str(), &etat) == 0 && !S_ISREG(etat.st_mode))
        return erreur_si_non_regulier(etat);
    if (code == ELOOP && !suivre && ::lstat(chemin.c_str(), &etat) == 0 && S_ISLNK(etat.st_mode))
        return std::error_code(static_cast<int>(NonRegulier::lien), categorie_fichiers());
    return std::error_code(code, std::generic_category());
}

// "{base}" and "{extension}" of a file name: reglages.json gives reglages and
// .json; a name without extension gives itself and nothing.
std::pair<std::string, std::string> base_et_extension(const std::filesystem::path& chemin) {
    return {chemin.stem().string(), chemin.extension().string()};
}

}  // namespace

const std::error_category& categorie_fichiers() {
    static const CategorieFichiers categorie;
    return categorie;
}

std::optional<std::string> lire_fichier_entier(const std::filesystem::path& chemin, std::error_code& erreur) {
    erreur.clear();
    // Without O_NONBLOCK, opening a named pipe waits for a writer for ever.
    Descripteur fichier{::open(chemin.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (!fichier.ouvert()) {
        erreur = erreur_ouverture(chemin, errno, true);
        return std::nullopt;
    }
    struct stat etat {};
    if (::fstat(fichier.get(), &etat) != 0) {
        erreur.assign(errno, std::generic_category());
        return std::nullopt;
    }
    if ((erreur = erreur_si_non_regulier(etat))) return std::nullopt;
    std::string contenu;
    char tampon[65536];
    for (;;) {
        const ssize_t lus = ::read(fichier.get(), tampon, sizeof tampon);
        if (lus < 0) {
            if (errno == EINTR) continue;
            erreur.assign(errno, std::generic_category());
            return std::nullopt;
        }
        if (lus == 0) return contenu;
        contenu.append(tampon, static_cast<std::size_t>(lus));
    }
}

Resultat<void> creer_dossiers(const std::filesystem::path& chemin) {
    std::filesystem::path courant;
    for (const auto& morceau : chemin) {
        courant /= morceau;
        if (morceau == courant.root_path() || morceau == courant.root_name() || morceau.empty()) continue;
        if (::mkdir(courant.c_str(), 0700) == 0) continue;
        const int code = errno;
        struct stat etat {};
        // An existing folder, or a link to one, is fine; anything else at
        // the path stops the creation.
        if (code == EEXIST && ::stat(courant.c_str(), &etat) == 0) {
            if (S_ISDIR(etat.st_mode)) continue;
            return echec(texte_erreur_systeme(ENOTDIR));
        }
        return echec(texte_erreur_systeme(code));
    }
    return reussi();
}

Resultat<std::filesystem::path> creer_dossier_unique(const std::filesystem::path& parent, std::string_view prefixe) {
    std::string gabarit = (parent / (std::string(prefixe) + ".XXXXXX")).string();
    if (::mkdtemp(gabarit.data()) == nullptr) return echec(texte_erreur_systeme(errno));
    return std::filesystem::path(gabarit);
}

namespace {

// Marks the lock file as handed on, then closes it, which releases the lock:
// its modification time tells a waiter that the lock changed hands.
void rendre_verrou(int descripteur) {
    ::futimens(descripteur, nullptr);
    ::close(descripteur);
}

}  // namespace

VerrouFichier::VerrouFichier(VerrouFichier&& autre) noexcept
    : descripteur_(std::exchange(autre.descripteur_, -1)) {}

VerrouFichier& VerrouFichier::operator=(VerrouFichier&& autre) noexcept {
    if (this != &autre) {
        if (descripteur_ >= 0) rendre_verrou(descripteur_);
        descripteur_ = std::exchange(autre.descripteur_, -1);
    }
    return *this;
}

VerrouFichier::~VerrouFichier() {
    if (descripteur_ >= 0) rendre_verrou(descripteur_);
}

Resultat<void> VerrouFichier::inscrire(std::string_view texte) {
    if (::ftruncate(descripteur_, 0) != 0 || ::lseek(descripteur_, 0, SEEK_SET) != 0)
        return echec(texte_erreur_systeme(errno));
    return ecrire_tout(descripteur_, texte);
}

namespace {

// The signal that ends a wait for a lock at its bound. A real-time signal
// that nothing else in the program uses; its handler does nothing, and is
// installed without SA_RESTART, so that the wait it interrupts returns.
int signal_reveil() { return SIGRTMIN + 5; }

void ignorer_reveil(int) {}

// Interrupts the calling thread's blocking calls once armed: at the time
// given, then every 10 ms until armed again or dropped, so that a signal
// that came just before the thread entered the call is followed by another.
// Never armed when the system refuses the timer.
class ReveilVerrou {
public:
    ReveilVerrou() {
        static std::once_flag installe;
        std::call_once(installe, [] {
            struct sigaction action {};
            action.sa_handler = ignorer_reveil;
            sigemptyset(&action.sa_mask);
            ::sigaction(signal_reveil(), &action, nullptr);
        });
        // The thread may have signals blocked (a worker made by a thread
        // that blocked them): this one must reach it during the wait.
        sigset_t reveil;
        sigemptyset(&reveil);
        sigaddset(&reveil, signal_reveil());
        ::pthread_sigmask(SIG_UNBLOCK, &reveil, &masque_);

        struct sigevent evenement {};
        evenement.sigev_notify = SIGEV_THREAD_ID;
        evenement.sigev_signo = signal_reveil();
        evenement._sigev_un._tid = static_cast<pid_t>(::syscall(SYS_gettid));
        cree_ = ::timer_create(CLOCK_MONOTONIC, &evenement, &minuterie_) == 0;
    }
    ReveilVerrou(const ReveilVerrou&) = delete;
    ReveilVerrou& operator=(const ReveilVerrou&) = delete;
    ~ReveilVerrou() {
        if (cree_) ::timer_delete(minuterie_);
        ::pthread_sigmask(SIG_SETMASK, &masque_, nullptr);
    }
    bool cree() const { return cree_; }
    void armer(std::chrono::steady_clock::time_point quand) {
        if (!cree_) return;
        const auto ns = std::max<std::int64_t>(
            1, std::chrono::duration_cast<std::chrono::nanoseconds>(quand - std::chrono::steady_clock::now()).count());
        struct itimerspec reglage {};
        reglage.it_value = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        reglage.it_interval = {0, 10'000'000};
        ::timer_settime(minuterie_, 0, &reglage, nullptr);
    }

private:
    timer_t minuterie_{};
    bool cree_ = false;
    sigset_t masque_{};
};

// When the lock file was last handed on.
std::optional<std::int64_t> remise(int descripteur) {
    struct stat etat {};
    if (::fstat(descripteur, &etat) != 0) return std::nullopt;
    return static_cast<std::int64_t>(etat.st_mtim.tv_sec) * 1'000'000'000 + etat.st_mtim.tv_nsec;
}

// Waits for the lock on `descripteur`: true once it is taken, false with
// `erreur` set otherwise (timed_out). The wait blocks in the system, and a
// timer ends it when the lock has not changed hands for
// `ATTENTE_VERROU_MAXIMALE`: a holder that is stuck is waited for that long,
// while writers that take it in turn are waited for as they go, up to
// `ATTENTE_VERROU_EN_FILE` in all (the system wakes every waiter when the
// lock comes free and does not keep their order, so that under a stream of
// writers one waiter may go round several times).
bool attendre_verrou(int descripteur, std::error_code& erreur) {
    const auto debut = std::chrono::steady_clock::now();
    const auto fin = debut + ATTENTE_VERROU_EN_FILE;
    auto limite = debut + ATTENTE_VERROU_MAXIMALE;
    auto vue = remise(descripteur);
    ReveilVerrou reveil;
    reveil.armer(limite);
    for (;;) {
        if (::flock(descripteur, reveil.cree() ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) return true;
        const int code = errno;
        if (code != EINTR && code != EWOULDBLOCK) {
            erreur.assign(code, std::generic_category());
            return false;
        }
        const auto maintenant = std::chrono::steady_clock::now();
        if (maintenant >= limite) {
            const auto remise_actuelle = remise(descripteur);
            if (remise_actuelle == vue || maintenant >= fin) {
                erreur = std::make_error_code(std::errc::timed_out);
                return false;
            }
            vue = remise_actuelle;
            limite = std::min(maintenant + ATTENTE_VERROU_MAXIMALE, fin);
            reveil.armer(limite);
        }
        // Without a timer, the lock is asked for again every few
        // milliseconds.
        if (!reveil.cree()) ::usleep(2000);
    }
}

// The lock file opened for its lock: created 0600 when absent, a link at the
// path refused, and only a regular file kept. -1 with `erreur` set otherwise.
int ouvrir_fichier_verrou(const std::filesystem::path& chemin, std::error_code& erreur) {
    erreur.clear();
    Descripteur fichier{
        ::open(chemin.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0600)};
    if (!fichier.ouvert()) {
        erreur = erreur_ouverture(chemin, errno, false);
        return -1;
    }
    struct stat etat {};
    if (::fstat(fichier.get(), &etat) != 0) {
        erreur.assign(errno, std::generic_category());
        return -1;
    }
    if ((erreur = erreur_si_non_regulier(etat))) return -1;
    return fichier.liberer();
}

}  // namespace

std::optional<VerrouFichier> verrouiller_fichier(const std::filesystem::path& chemin, std::error_code& erreur) {
    Descripteur fichier{ouvrir_fichier_verrou(chemin, erreur)};
    if (!fichier.ouvert()) return std::nullopt;
    // flock, not fcntl: an fcntl lock belongs to the whole process and would
    // not keep two of its threads apart. Free, it is taken at once.
    if (::flock(fichier.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            erreur.assign(errno, std::generic_category());
            return std::nullopt;
        }
        if (!attendre_verrou(fichier.get(), erreur)) return std::nullopt;
    }
    return VerrouFichier(fichier.liberer());
}

Resultat<std::optional<VerrouFichier>> essayer_verrouiller_fichier(const std::filesystem::path& chemin) {
    std::error_code erreur;
    Descripteur fichier{ouvrir_fichier_verrou(chemin, erreur)};
    if (!fichier.ouvert()) return echec(texte_erreur_systeme(erreur));
    while (::flock(fichier.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::optional<VerrouFichier>();
        if (errno != EINTR) return echec(texte_erreur_systeme(errno));
    }
    return std::optional<VerrouFichier>(VerrouFichier(fichier.liberer()));
}

std::filesystem::path fichier_designe(const std::filesystem::path& chemin) {
    // As many links as the system itself follows; a longer chain (a loop)
    // is left to fail where it is used.
    std::filesystem::path courant = chemin;
    for (int i = 0; i < 40; ++i) {
        std::error_code erreur;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(courant, erreur))) return courant;
        const std::filesystem::path lien = std::filesystem::read_symlink(courant, erreur);
        if (erreur) return courant;
        courant = lien.is_absolute() ? lien : courant.parent_path() / lien;
    }
    return courant;
}

namespace {

// Whether `unique`, the middle of a temporary file's name, is that of
// `remplacer_fichier` ("{processus}-{n}") for this process or for one that
// is no longer running. A process that exists but is another user's counts
// as running.
bool ecrit_sans_autre_ecrivain(std::string_view unique) {
    const std::size_t tiret = unique.find('-');
    if (tiret == std::string_view::npos) return false;
    const std::string_view processus_texte = unique.substr(0, tiret), rang = unique.substr(tiret + 1);
    const auto chiffres = [](std::string_view s) {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!chiffres(processus_texte) || !chiffres(rang)) return false;
    pid_t processus = 0;
    const auto lu = std::from_chars(processus_texte.data(), processus_texte.data() + processus_texte.size(), processus);
    if (lu.ec != std::errc() || processus <= 0) return false;
    if (processus == ::getpid()) return true;
    return ::kill(processus, 0) != 0 && errno == ESRCH;
}

}  // namespace

void retirer_variantes(const std::filesystem::path& cible, std::string_view suffixe, Variantes quelles) {
    const auto [base, extension] = base_et_extension(cible);
    const std::string nom = cible.filename().string() + std::string(suffixe);
    const std::string debut = base + ".";
    const std::string fin = extension + std::string(suffixe);
    std::error_code erreur;
    std::filesystem::directory_iterator dossier(cible.parent_path().empty() ? "." : cible.parent_path(), erreur);
    if (erreur) return;
    for (const auto& entree : dossier) {
        const std::string n = entree.path().filename().string();
        const bool variante = n == nom || (n.size() > debut.size() + fin.size() && n.starts_with(debut) &&
                                           n.ends_with(fin));
        if (!variante) continue;
        if (quelles == Variantes::au_demarrage &&
            (n == nom || !ecrit_sans_autre_ecrivain(std::string_view(n).substr(
                             debut.size(), n.size() - debut.size() - fin.size()))))
            continue;
        ::unlink(entree.path().c_str());
    }
}

Resultat<std::filesystem::path> mettre_de_cote(const std::filesystem::path& chemin, std::string_view suffixe) {
    const auto [base, extension] = base_et_extension(chemin);
    for (int n = 1; n < 10000; ++n) {
        std::filesystem::path vers = chemin;
        vers.replace_filename(n == 1 ? chemin.filename().string() + std::string(suffixe)
                                     : base + "." + std::to_string(n) + extension + std::string(suffixe));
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

std::optional<IdentiteFichier> identite_fichier(const std::filesystem::path& chemin) {
    struct stat etat {};
    if (::stat(chemin.c_str(), &etat) != 0) return std::nullopt;
    const auto nanosecondes = [](const timespec& t) {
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

FichierEnEcriture::~FichierEnEcriture() {
    if (descripteur_ >= 0) ::close(descripteur_);
}

Resultat<void> FichierEnEcriture::ecrire(std::string_view octets) {
    if (descripteur_ < 0) return echec(texte_erreur_systeme(EBADF));
    return ecrire_tout(descripteur_, octets);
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
                                               Droits droits, Cible cible) {
    // Opened without blocking, so that a named pipe without a reader is
    // refused at once (ENXIO) instead of waiting for one, then checked.
    const int sans_attente = cible == Cible::fichier_ordinaire ? O_NONBLOCK | O_NOCTTY : 0;
    const int descripteur = ::open(chemin.c_str(), O_WRONLY | O_CLOEXEC | sans_attente | drapeaux(ouverture),
                                   static_cast<mode_t>(droits));
    if (descripteur < 0) {
        if (cible == Cible::quelconque) return echec(texte_erreur_systeme(errno));
        return echec(texte_erreur_systeme(erreur_ouverture(chemin, errno, ouverture != Ouverture::creer_exclusif)));
    }
    FichierEnEcriture fichier(descripteur);
    if (cible == Cible::fichier_ordinaire) {
        struct stat etat {};
        if (::fstat(descripteur, &etat) != 0) return echec(texte_erreur_systeme(errno));
        if (auto erreur = erreur_si_non_regulier(etat)) return echec(texte_erreur_systeme(erreur));
        ::fcntl(descripteur, F_SETFL, ::fcntl(descripteur, F_GETFL) & ~O_NONBLOCK);
    }
    return fichier;
}

FichierEnLecture::FichierEnLecture(FichierEnLecture&& autre) noexcept
    : descripteur_(std::exchange(autre.descripteur_, -1)) {}

FichierEnLecture& FichierEnLecture::operator=(FichierEnLecture&& autre) noexcept {
    if (this != &autre) {
        Descripteur ferme{descripteur_};
        descripteur_ = std::exchange(autre.descripteur_, -1);
    }
    return *this;
}

FichierEnLecture::~FichierEnLecture() { Descripteur ferme{descripteur_}; }

Resultat<FichierEnLecture> FichierEnLecture::dupliquer() const {
    const int copie = ::fcntl(descripteur_, F_DUPFD_CLOEXEC, 0);
    if (copie < 0) return echec(texte_erreur_systeme(errno));
    return FichierEnLecture(copie);
}

Resultat<std::size_t> FichierEnLecture::lire(std::uint64_t position, std::span<char> tampon) const {
    std::size_t lus = 0;
    while (lus < tampon.size()) {
        const ssize_t n = ::pread(descripteur_, tampon.data() + lus, tampon.size() - lus,
                                  static_cast<off_t>(position + lus));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return echec(texte_erreur_systeme(errno));
        if (n == 0) break;
        lus += static_cast<std::size_t>(n);
    }
    return lus;
}

std::optional<std::uint64_t> FichierEnLecture::taille() const {
    struct stat etat {};
    if (::fstat(descripteur_, &etat) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(etat.st_size);
}

Resultat<FichierEnLecture> ouvrir_en_lecture(const std::filesystem::path& chemin) {
    const int descripteur = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC);
    if (descripteur < 0) return echec(texte_erreur_systeme(errno));
    return FichierEnLecture(descripteur);
}

Resultat<void> ecrire_fichier(const std::filesystem::path& chemin, std::string_view octets, Ouverture ouverture,
                              Droits droits, Cible cible) {
    auto fichier = ouvrir_en_ecriture(chemin, ouverture, droits, cible);
    if (!fichier) return echec(fichier.erreur());
    if (auto ecrit = fichier->ecrire(octets); !ecrit) return ecrit;
    return fichier->fermer();
}

Resultat<bool> supprimer_fichier(const std::filesystem::path& chemin) {
    if (::unlink(chemin.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    return echec(texte_erreur_systeme(errno));
}

namespace {

// Flushes the file or folder open as `descripteur` to the disk. A file
// system that cannot flush (EINVAL: it keeps nothing, or has no such
// operation) has nothing to lose.
bool vider_descripteur(int descripteur) { return ::fsync(descripteur) == 0 || errno == EINVAL; }

// Flushes what stands at `chemin` to the disk: a regular file, or a folder
// with every file and folder under it (links are not followed); false with
// errno set on failure.
bool vider_arbre(const std::filesystem::path& chemin) {
    Descripteur d{::open(chemin.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK)};
    if (!d.ouvert()) return false;
    struct stat etat {};
    if (::fstat(d.get(), &etat) != 0) return false;
    if (S_ISDIR(etat.st_mode)) {
        std::error_code erreur;
        for (std::filesystem::directory_iterator it(chemin, erreur), fin; !erreur && it != fin; it.increment(erreur)) {
            const auto sorte = it->symlink_status(erreur).type();
            if (erreur) break;
            if (sorte != std::filesystem::file_type::regular && sorte != std::filesystem::file_type::directory)
                continue;
            if (!vider_arbre(it->path())) return false;
        }
        if (erreur) {
            errno = erreur.value();
            return false;
        }
    }
    return vider_descripteur(d.get());
}

}  // namespace

Resultat<void> renommer_durablement(const std::filesystem::path& source, const std::filesystem::path& cible) {
    if (!vider_arbre(source)) return echec(texte_erreur_systeme(errno));
    if (std::rename(source.c_str(), cible.c_str()) != 0) return echec(texte_erreur_systeme(errno));
    const std::filesystem::path dossier = cible.parent_path().empty() ? "." : cible.parent_path();
    Descripteur d{::open(dossier.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY)};
    if (!d.ouvert() || !vider_descripteur(d.get())) return echec(texte_erreur_systeme(errno));
    return reussi();
}

Remplacement remplacer_fichier(const std::filesystem::path& chemin, std::string_view suffixe_provisoire,
                               std::string_view octets, Droits droits, SiEchec si_echec,
                               const std::function<Resultat<void>()>& avant_remplacement) {
    // Through a link, the file it names is replaced, and the temporary file
    // goes beside that file so that the rename stays within one folder.
    const std::filesystem::path cible = fichier_designe(chemin);
    // A rename would put the file in place of a pipe, a device or a socket
    // (over a folder it fails by itself).
    struct stat etat {};
    if (::stat(cible.c_str(), &etat) == 0 && !S_ISREG(etat.st_mode) && !S_ISDIR(etat.st_mode))
        return Remplacement(EtapeRemplacement::ecriture, texte_erreur_systeme(erreur_si_non_regulier(etat)));
    static std::atomic<unsigned long> ecritures{0};
    const auto [base, extension] = base_et_extension(cible);
    std::filesystem::path provisoire = cible;
    auto nommer = [&] {
        provisoire.replace_filename(base + "." + std::to_string(::getpid()) + "-" + std::to_string(++ecritures) +
                                    extension + std::string(suffixe_provisoire));
    };
    nommer();
    // A name that this process has not used may still be taken: by what a
    // process of an earlier boot (or container) with the same id left. The
    // next name is tried; a refusal with nothing at the name is the
    // failure.
    auto fichier = ouvrir_en_ecriture(provisoire, Ouverture::creer_exclusif, droits);
    for (int essais = 1; !fichier && essais < 1000; ++essais) {
        struct stat present {};
        if (::lstat(provisoire.c_str(), &present) != 0) break;
        nommer();
        fichier = ouvrir_en_ecriture(provisoire, Ouverture::creer_exclusif, droits);
    }
    if (!fichier) return Remplacement(EtapeRemplacement::ecriture, fichier.erreur());

    // Only a temporary file this call opened is ever removed.
    auto echouer = [&](EtapeRemplacement etape, std::string erreur) {
        if (si_echec == SiEchec::retirer_provisoire) ::unlink(provisoire.c_str());
        return Remplacement(etape, std::move(erreur));
    };

    if (auto ecrit = fichier->ecrire(octets); !ecrit) return echouer(EtapeRemplacement::ecriture, ecrit.erreur());
    if (auto ferme = fichier->fermer(); !ferme) return echouer(EtapeRemplacement::ecriture, ferme.erreur());

    if (avant_remplacement) {
        if (auto pret = avant_remplacement(); !pret) return echouer(EtapeRemplacement::preparation, pret.erreur());
    }
    if (auto renomme = renommer_durablement(provisoire, cible); !renomme)
        return echouer(EtapeRemplacement::remplacement, renomme.erreur());
    return {};
}

}  // namespace ivorel::plateforme
