// Files of the data folders: reading a small file whole, writing a whole
// file from one buffer, its replace-by-rename form for small files that
// readers must never see half written, a file written piece by piece
// (downloads, archive entries) and one read by position (archives, digests),
// the rename that survives a crash of the
// system, the lock that keeps the writers of every process apart, and
// private folders. Every failure is the system's error text,
// "{text} (os error N)"; the callers put their own words around it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/resultat.hpp"

namespace ivorel::plateforme {

// How a file is opened for writing.
enum class Ouverture {
    // Created when absent, emptied when present (a link at the path is
    // followed).
    creer_ou_vider,
    // Created, and refused when anything already stands at the path, a
    // symbolic link included (even one that points nowhere).
    creer_exclusif,
    // An existing file, written at its end; refused when it does not exist.
    prolonger_existant,
};

// What may stand at the path: a data file of the program's own is only ever
// a regular file (a named pipe opened for writing would wait for a reader,
// a device would swallow the bytes); a path the user names may be anything
// that takes bytes (/dev/stdout).
enum class Cible {
    fichier_ordinaire,  // anything else is refused at once
    quelconque,
};

// The permission bits of a created file, before the process's umask; they
// play no part when an existing file is opened.
using Droits = std::filesystem::perms;

// rw for everyone before the umask: what a plain file created by the program
// gets.
inline constexpr Droits DROITS_ORDINAIRES = Droits::owner_read | Droits::owner_write | Droits::group_read |
                                            Droits::group_write | Droits::others_read | Droits::others_write;
// rw-r--r--.
inline constexpr Droits DROITS_LECTURE_POUR_TOUS =
    Droits::owner_read | Droits::owner_write | Droits::group_read | Droits::others_read;
// rw------- : a file only its owner may read.
inline constexpr Droits DROITS_PRIVES = Droits::owner_read | Droits::owner_write;

// The whole content of the file at `chemin` (links followed), or nothing with
// `erreur` set: the system's error (no_such_file_or_directory for a missing
// file, is_a_directory for a folder) or, for a named pipe, a device or a
// socket, an error of `categorie_fichiers()`. Only a regular file is read:
// the file is opened without blocking and looked at before any read, so
// that an odd file in its place is refused at once instead of hanging the
// reader.
std::optional<std::string> lire_fichier_entier(const std::filesystem::path& chemin, std::error_code& erreur);

// The errors for what is not a regular file where one is wanted; their text
// names what stands there ("Not a regular file: named pipe", "…: socket",
// "…: symbolic link" where a link is refused).
const std::error_category& categorie_fichiers();

// Creates the folder `chemin` and every missing parent, each readable by its
// owner alone (0700, whatever the umask); existing folders are left as they
// are.
Resultat<void> creer_dossiers(const std::filesystem::path& chemin);

// Creates a new folder in the existing folder `parent`, named "{prefixe}."
// followed by six characters chosen so that nothing there had that name,
// readable by its owner alone (0700, whatever the umask): a folder nobody
// else can have prepared. Gives its path.
Resultat<std::filesystem::path> creer_dossier_unique(const std::filesystem::path& parent, std::string_view prefixe);

// An exclusive advisory lock on a lock file, held until the object is
// dropped. Every writer of one data file takes the same lock file, so that
// a read, change and replace of that file never interleaves with another's,
// across processes and across the threads of one process alike (each lock
// is its own opening of the file). The lock file itself is never removed.
class VerrouFichier {
public:
    VerrouFichier(VerrouFichier&& autre) noexcept;
    VerrouFichier& operator=(VerrouFichier&& autre) noexcept;
    VerrouFichier(const VerrouFichier&) = delete;
    VerrouFichier& operator=(const VerrouFichier&) = delete;
    ~VerrouFichier();

    // Makes `texte` the lock file's whole content: what its holder is doing,
    // for whoever finds the lock held and reads the file.
    Resultat<void> inscrire(std::string_view texte);

private:
    friend std::optional<VerrouFichier> verrouiller_fichier(const std::filesystem::path&, std::error_code&);
    friend Resultat<std::optional<VerrouFichier>> essayer_verrouiller_fichier(const std::filesystem::path&);
    explicit VerrouFichier(int descripteur) : descripteur_(descripteur) {}

    int descripteur_ = -1;
};

// How long `verrouiller_fichier` waits for a lock that does not change
// hands. The writers hold it for a read, a write and a rename of one small
// file; a holder that keeps it longer is stuck (stopped, or on a hung disk),
// and a command that waited for it would hold its caller (the window, a
// dictation) as long.
inline constexpr std::chrono::milliseconds ATTENTE_VERROU_MAXIMALE{2000};
// The longest wait in all while the lock keeps changing hands among other
// writers.
inline constexpr std::chrono::milliseconds ATTENTE_VERROU_EN_FILE{8000};

// Takes the lock of the lock file `chemin` (a regular file, created 0600
// when absent, in a folder that exists; a symbolic link there is refused).
// While another holds it, waits until it comes free, but gives up once it
// has not changed hands for `ATTENTE_VERROU_MAXIMALE`, or after
// `ATTENTE_VERROU_EN_FILE`. Nothing with `erreur` set on failure:
// `std::errc::timed_out` when the lock was held elsewhere, otherwise the
// system's error or one of `categorie_fichiers()`. Each release of a lock
// sets the lock file's modification time: that is how a waiter sees the
// lock change hands.
std::optional<VerrouFichier> verrouiller_fichier(const std::filesystem::path& chemin, std::error_code& erreur);

// The same lock taken only when nobody holds it: nothing, without waiting,
// when another holds it.
Resultat<std::optional<VerrouFichier>> essayer_verrouiller_fichier(const std::filesystem::path& chemin);

// The file that `chemin` names once symbolic links are followed (a relative
// link is read from its own folder): the file that a replacement must
// replace, so that a link stays a link. `chemin` itself when it is no link.
std::filesystem::path fichier_designe(const std::filesystem::path& chemin);

// Which of the files named after a file `retirer_variantes` removes.
enum class Variantes {
    // All of them: run with the file's lock held, no writer is at work.
    toutes,
    // At the program's start, for files that are written without a lock:
    // only the temporary files of `remplacer_fichier`
    // ("{base}.{processus}-{n}{extension}{suffixe}") whose process is no
    // longer running, or is this one (which has written none yet: such a
    // file was left by an earlier process that bore the same id). Those of
    // another running process, whose write may be under way, stay.
    au_demarrage,
};

// Removes the files beside `cible` that `remplacer_fichier` and
// `mettre_de_cote` name after it with `suffixe`: "{nom}{suffixe}" and
// "{base}.*{extension}{suffixe}" (for reglages.json and ".tmp":
// reglages.json.tmp and reglages.*.json.tmp), or those of them that
// `quelles` says. Failures are ignored. Run with the file's lock held, it
// removes the temporary files of writers that died.
void retirer_variantes(const std::filesystem::path& cible, std::string_view suffixe,
                       Variantes quelles = Variantes::toutes);

// Moves the file `chemin` aside, never over an existing file: to the first
// free name of "{nom}{suffixe}", "{base}.2{extension}{suffixe}",
// "{base}.3{extension}{suffixe}"… (reglages.json with ".invalide":
// reglages.json.invalide, then reglages.2.json.invalide). Gives the name
// used.
Resultat<std::filesystem::path> mettre_de_cote(const std::filesystem::path& chemin, std::string_view suffixe);

// A file open for writing, written piece by piece and then closed. It closes
// itself when dropped still open, without a report: call `fermer` to learn
// whether the last writes reached the file.
class FichierEnEcriture {
public:
    FichierEnEcriture(FichierEnEcriture&& autre) noexcept;
    FichierEnEcriture& operator=(FichierEnEcriture&& autre) noexcept;
    FichierEnEcriture(const FichierEnEcriture&) = delete;
    FichierEnEcriture& operator=(const FichierEnEcriture&) = delete;
    ~FichierEnEcriture();

    // Writes all of `octets` (an interrupted write is resumed).
    Resultat<void> ecrire(std::string_view octets);

    // Closes the file; a failure (a write the system could only report now)
    // is given. The file is closed in any case and takes no more writes.
    Resultat<void> fermer();

private:
    friend Resultat<FichierEnEcriture> ouvrir_en_ecriture(const std::filesystem::path&, Ouverture, Droits, Cible);
    explicit FichierEnEcriture(int descripteur) : descripteur_(descripteur) {}

    int descripteur_ = -1;
};

// Opens `chemin` for writing the way `ouverture` says; what stands there
// must be what `cible` allows.
Resultat<FichierEnEcriture> ouvrir_en_ecriture(const std::filesystem::path& chemin, Ouverture ouverture,
                                               Droits droits, Cible cible = Cible::fichier_ordinaire);

// A file open for reading, read at any position, closed when dropped. Its
// descriptor may be handed to a library that reads the file itself and
// closes it (libzip's `zip_fdopen`).
class FichierEnLecture {
public:
    FichierEnLecture(FichierEnLecture&& autre) noexcept;
    FichierEnLecture& operator=(FichierEnLecture&& autre) noexcept;
    FichierEnLecture(const FichierEnLecture&) = delete;
    FichierEnLecture& operator=(const FichierEnLecture&) = delete;
    ~FichierEnLecture();

    // A second opening of the same file with a descriptor of its own, which
    // stays open when this one is closed or handed on.
    Resultat<FichierEnLecture> dupliquer() const;

    // Reads into `tampon` from `position` until it is full or the file ends
    // (an interrupted read is resumed); gives how many bytes came, fewer
    // than asked only at the end of the file.
    Resultat<std::size_t> lire(std::uint64_t position, std::span<char> tampon) const;

    // The file's size, or nothing when it cannot be looked at.
    std::optional<std::uint64_t> taille() const;

    // The descriptor, still owned by this object.
    int descripteur() const { return descripteur_; }

    // Gives up the descriptor without closing it: its new owner closes it.
    int ceder() { return std::exchange(descripteur_, -1); }

private:
    friend Resultat<FichierEnLecture> ouvrir_en_lecture(const std::filesystem::path&);
    explicit FichierEnLecture(int descripteur) : descripteur_(descripteur) {}

    int descripteur_ = -1;
};

// Opens the file at `chemin` (links followed) for reading.
Resultat<FichierEnLecture> ouvrir_en_lecture(const std::filesystem::path& chemin);

// Writes `octets` as the file's content: open, write, close, the first
// failure given. A file left by a failed write stays as far as it was written.
Resultat<void> ecrire_fichier(const std::filesystem::path& chemin, std::string_view octets, Ouverture ouverture,
                              Droits droits, Cible cible = Cible::fichier_ordinaire);

// Removes the file at `chemin`, never a folder: true when it was removed,
// false when nothing stood there; otherwise the system's error text (a folder
// at the path: "Is a directory (os error 21)").
Resultat<bool> supprimer_fichier(const std::filesystem::path& chemin);

// What tells one file from another at a path: a file replaced by another
// (even of the same size) has another device or inode, one written in place
// another size, modification time or change time. The change time is the
// system's own: a writer that puts the modification time back cannot put it
// back too.
struct IdentiteFichier {
    std::uint64_t peripherique = 0;
    std::uint64_t inoeud = 0;
    std::uint64_t taille = 0;
    std::int64_t modification_ns = 0;
    std::int64_t changement_ns = 0;

    bool operator==(const IdentiteFichier&) const = default;
};

// The identity of the file at `chemin` (links followed), or nothing when
// there is none or it cannot be looked at.
std::optional<IdentiteFichier> identite_fichier(const std::filesystem::path& chemin);

// The steps of `remplacer_fichier`, to tell which one failed.
enum class EtapeRemplacement {
    ecriture,      // a pipe, a device or a socket at the target, or the temporary file could not be written
    preparation,   // the caller's step before the rename failed
    remplacement,  // the flush or the rename over the target failed (`renommer_durablement`)
};

// What becomes of the temporary file when a step after its opening fails.
enum class SiEchec {
    garder_provisoire,
    retirer_provisoire,
};

// The outcome of `remplacer_fichier`: success, or the step that failed with
// its error text.
class [[nodiscard]] Remplacement {
public:
    Remplacement() = default;
    Remplacement(EtapeRemplacement etape, std::string erreur) : etape_(etape), erreur_(std::move(erreur)) {}

    bool ok() const { return !etape_.has_value(); }
    explicit operator bool() const { return ok(); }
    EtapeRemplacement etape() const { return *etape_; }
    const std::string& erreur() const { return erreur_; }

private:
    std::optional<EtapeRemplacement> etape_;
    std::string erreur_;
};

// Renames `source` to `cible` (in one file system, replacing a file there)
// so that the change survives a crash of the system or a power cut, not
// only one of the process: what `source` holds (a file, or a folder and
// everything under it) is flushed to the disk before the rename, and the
// folder of `cible` after it. Without the first flush the new name may
// reach the disk before the content and come back as an empty file; without
// the second the rename itself may be lost. A failed flush before the
// rename leaves both names as they were; one of the folder after it is
// given too, the rename done but perhaps not yet on the disk.
Resultat<void> renommer_durablement(const std::filesystem::path& source, const std::filesystem::path& cible);

// Replaces the file `chemin` by one holding `octets`, so that a reader sees
// either the old file or the whole new one, even after a crash of the
// system: the text goes first to a
// temporary file of its own beside the target, named for this write alone
// and keeping the target's extension ("{base}.{unique}{extension}"
// followed by `suffixe_provisoire`: reglages.4711-2.json.tmp, the unique
// part being the process id and a count of this process's writes, the next
// count when something already stands at that name), created with
// `droits`; then, when `avant_remplacement` is given and succeeds (its error
// text is given as that of `EtapeRemplacement::preparation`), the temporary
// file is moved over the target by `renommer_durablement`. The target is
// untouched until that rename. A symbolic link at `chemin` stays: the file
// it names is the one replaced, and the temporary file is written beside
// that file. Only a regular file is replaced: a folder, a pipe, a device or
// a socket at the target is left as it stands (a folder fails the rename).
Remplacement remplacer_fichier(const std::filesystem::path& chemin, std::string_view suffixe_provisoire,
                               std::string_view octets, Droits droits, SiEchec si_echec,
                               const std::function<Resultat<void>()>& avant_remplacement = {});

}  // namespace ivorel::plateforme
