#include "application/archive.hpp"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fmt/format.h>
#include <memory>
#include <system_error>

#include "plateforme/erreur_systeme.hpp"
#include "plateforme/fichiers.hpp"

namespace ivorel {

namespace {

bool est_separateur(char c) { return c == '/' || c == '\\'; }

bool est_lettre(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A component that reads as a drive: a letter and a colon at its start.
bool commence_par_lecteur(std::string_view s) { return s.size() >= 2 && est_lettre(s[0]) && s[1] == ':'; }

// Skips the component that starts at `i`, and the separators after it.
std::size_t passer_composant(std::string_view nom, std::size_t i) {
    while (i < nom.size() && !est_separateur(nom[i])) ++i;
    while (i < nom.size() && est_separateur(nom[i])) ++i;
    return i;
}

// Where the name starts once its leading drive, share or device prefix and
// its root are dropped.
std::size_t debut_relatif(std::string_view nom) {
    std::size_t i = 0;
    if (nom.size() >= 2 && est_separateur(nom[0]) && est_separateur(nom[1])) {
        if (nom.size() >= 4 && (nom[2] == '?' || nom[2] == '.') && est_separateur(nom[3])) {
            // \\?\C:\…, \\?\UNC\server\share\…, \\.\device\…
            i = 4;
            std::string_view reste = nom.substr(i);
            if (commence_par_lecteur(reste)) {
                i += 2;
            } else if (reste.size() >= 3 && (reste.substr(0, 3) == "UNC" || reste.substr(0, 3) == "unc") &&
                       (reste.size() == 3 || est_separateur(reste[3]))) {
                i = passer_composant(nom, i);
                i = passer_composant(nom, i);
                i = passer_composant(nom, i);
                return i;
            } else {
                return passer_composant(nom, i);
            }
        } else {
            // \\server\share\…
            i = passer_composant(nom, 2);
            return passer_composant(nom, i);
        }
    } else if (commence_par_lecteur(nom)) {
        i = 2;
    }
    while (i < nom.size() && est_separateur(nom[i])) ++i;
    return i;
}

std::string texte_zip(int code) {
    zip_error_t erreur;
    zip_error_init_with_code(&erreur, code);
    std::string texte = zip_error_strerror(&erreur);
    zip_error_fini(&erreur);
    return texte;
}

std::string texte_zip(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

struct FermerArchive {
    void operator()(zip_t* za) const { zip_discard(za); }
};
using ArchiveLue = std::unique_ptr<zip_t, FermerArchive>;

// The file `archive` opened for reading. Message: "Archive illisible : {}".
Resultat<plateforme::FichierEnLecture> ouvrir_descripteur(const std::filesystem::path& archive) {
    auto fichier = plateforme::ouvrir_en_lecture(archive);
    if (!fichier) return echec(fmt::format("Archive illisible : {}", fichier.erreur()));
    return fichier;
}

// The zip read from the file's descriptor, which libzip then owns; the file
// is closed when libzip refuses it (it keeps the descriptor only when it
// succeeds). Message: "Archive invalide : {}".
Resultat<ArchiveLue> lire_zip(plateforme::FichierEnLecture fichier) {
    int code = 0;
    zip_t* za = zip_fdopen(fichier.descripteur(), ZIP_RDONLY, &code);
    if (za == nullptr) return echec(fmt::format("Archive invalide : {}", texte_zip(code)));
    fichier.ceder();
    return ArchiveLue(za);
}
struct FermerEntree {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Copies the entry's data into `sortie` through one 8192-byte buffer; the
// reader checks the CRC-32 when the data ends. The data stops at `taille`,
// the size the archive's index gives the entry `nom` (the room on the disk
// was reckoned from it): an entry that inflates to more fails once that
// size is written, nothing past it.
Resultat<void> copier(zip_file_t* entree, std::string_view nom, std::uint64_t taille,
                      plateforme::FichierEnEcriture& sortie) {
    std::array<char, 8192> tampon{};
    std::uint64_t restant = taille;
    for (;;) {
        // One byte more than what is left tells an entry that goes on.
        const auto demande = static_cast<std::size_t>(std::min<std::uint64_t>(tampon.size(), restant + 1));
        zip_int64_t lus = zip_fread(entree, tampon.data(), demande);
        if (lus < 0)
            return echec(fmt::format("Extraction interrompue : l'entrée {} : {}", nom, zip_file_strerror(entree)));
        if (lus == 0) return reussi();
        const auto gardes = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(lus), restant));
        if (auto ecrit = sortie.ecrire(std::string_view(tampon.data(), gardes)); !ecrit)
            return echec(fmt::format("Extraction interrompue : l'entrée {} : {}", nom, ecrit.erreur()));
        if (gardes < static_cast<std::size_t>(lus))
            return echec(fmt::format("Extraction interrompue : l'entrée {} donne plus que les {} octets que "
                                     "l'index de l'archive lui attribue.",
                                     nom, taille));
        restant -= gardes;
    }
}

// ---- The raw names of the central directory
//
// libzip replaces every NUL byte of a name with a space when it reads the
// central directory, and a name taken from the Unicode path extra field
// (0x7075) ends at its first NUL. A name that holds a NUL must be refused, so
// the names are read here from the archive's own bytes.

// The bytes of the archive at `position`, `taille` of them; nothing when the
// file is shorter.
std::optional<std::string> lire_octets(const plateforme::FichierEnLecture& fichier, std::uint64_t position,
                                       std::uint64_t taille) {
    std::string octets(static_cast<std::size_t>(taille), '\0');
    const Resultat<std::size_t> lus = fichier.lire(position, octets);
    if (!lus || *lus < octets.size()) return std::nullopt;
    return octets;
}

std::uint64_t petit_boutiste(std::string_view octets, std::size_t position, std::size_t largeur) {
    std::uint64_t valeur = 0;
    for (std::size_t k = largeur; k-- > 0;)
        valeur = (valeur << 8) | static_cast<unsigned char>(octets[position + k]);
    return valeur;
}

// One central-directory record's names: the file name field and, when the
// record has one, the name of its Unicode path extra field.
struct NomsBruts {
    std::string nom;
    std::optional<std::string> nom_unicode;
};

// The records of a central directory of `nombre` entries held in `repertoire`;
// nothing when it does not hold that many well-formed records.
std::optional<std::vector<NomsBruts>> lire_repertoire(std::string_view repertoire, std::uint64_t nombre) {
    constexpr std::size_t FIXE = 46;
    std::vector<NomsBruts> noms;
    std::size_t p = 0;
    for (std::uint64_t i = 0; i < nombre; ++i) {
        if (repertoire.size() - p < FIXE || petit_boutiste(repertoire, p, 4) != 0x02014b50) return std::nullopt;
        const std::size_t longueur_nom = petit_boutiste(repertoire, p + 28, 2);
        const std::size_t longueur_extra = petit_boutiste(repertoire, p + 30, 2);
        const std::size_t longueur_commentaire = petit_boutiste(repertoire, p + 32, 2);
        if (repertoire.size() - p - FIXE < longueur_nom + longueur_extra + longueur_commentaire) return std::nullopt;
        NomsBruts n{std::string(repertoire.substr(p + FIXE, longueur_nom)), std::nullopt};
        const std::string_view extra = repertoire.substr(p + FIXE + longueur_nom, longueur_extra);
        for (std::size_t e = 0; extra.size() - e >= 4;) {
            const std::uint64_t id = petit_boutiste(extra, e, 2);
            const std::size_t taille = petit_boutiste(extra, e + 2, 2);
            if (extra.size() - e - 4 < taille) break;
            // version (1 byte) and CRC-32 of the file name (4), then the name
            if (id == 0x7075 && taille >= 5) n.nom_unicode = std::string(extra.substr(e + 4 + 5, taille - 5));
            e += 4 + taille;
        }
        noms.push_back(std::move(n));
        p += FIXE + longueur_nom + longueur_extra + longueur_commentaire;
    }
    return noms;
}

// Whether the records read here are the entries libzip reads: a name equal to
// libzip's once its NULs are spaces, or libzip's name is the Unicode field's
// up to its first NUL.
bool memes_entrees(zip_t* za, const std::vector<NomsBruts>& noms) {
    for (std::size_t i = 0; i < noms.size(); ++i) {
        const char* nom_zip = zip_get_name(za, i, ZIP_FL_ENC_RAW);
        if (nom_zip == nullptr) return false;
        std::string espaces = noms[i].nom;
        std::replace(espaces.begin(), espaces.end(), '\0', ' ');
        if (espaces == nom_zip) continue;
        if (noms[i].nom_unicode && noms[i].nom_unicode->c_str() == std::string_view(nom_zip)) continue;
        return false;
    }
    return true;
}

// The names of every entry of the archive open in `fichier` and in `za`, in
// central-directory order. The central directory is found the way the zip
// format places it: from an end record (with its zip64 locator when there is
// one) in the last 65557 bytes; of several candidates, the one whose records
// are libzip's entries. Nothing when none is.
std::optional<std::vector<NomsBruts>> noms_bruts(const plateforme::FichierEnLecture& fichier, zip_t* za) {
    const zip_int64_t nombre_zip = zip_get_num_entries(za, 0);
    if (nombre_zip < 0) return std::nullopt;
    const auto nombre = static_cast<std::uint64_t>(nombre_zip);
    if (nombre == 0) return std::vector<NomsBruts>{};  // no name to check (libzip takes an empty file as such)
    const std::optional<std::uint64_t> taille_lue = fichier.taille();
    if (!taille_lue || *taille_lue < 22) return std::nullopt;
    const std::uint64_t taille_fichier = *taille_lue;

    const std::uint64_t debut_queue = taille_fichier > 65557 ? taille_fichier - 65557 : 0;
    const auto queue = lire_octets(fichier, debut_queue, taille_fichier - debut_queue);
    if (!queue) return std::nullopt;
    for (std::size_t p = queue->size() - 22 + 1; p-- > 0;) {
        if (petit_boutiste(*queue, p, 4) != 0x06054b50) continue;
        std::uint64_t entrees = petit_boutiste(*queue, p + 10, 2);
        std::uint64_t taille = petit_boutiste(*queue, p + 12, 4);
        std::uint64_t position = petit_boutiste(*queue, p + 16, 4);
        const std::uint64_t fin = debut_queue + p;
        if (fin >= 20) {
            const auto localisateur = lire_octets(fichier, fin - 20, 20);
            if (localisateur && petit_boutiste(*localisateur, 0, 4) == 0x07064b50) {
                const std::uint64_t position64 = petit_boutiste(*localisateur, 8, 8);
                const auto fin64 = taille_fichier >= 56 && position64 <= taille_fichier - 56
                                       ? lire_octets(fichier, position64, 56)
                                       : std::nullopt;
                if (!fin64 || petit_boutiste(*fin64, 0, 4) != 0x06064b50) continue;
                entrees = petit_boutiste(*fin64, 32, 8);
                taille = petit_boutiste(*fin64, 40, 8);
                position = petit_boutiste(*fin64, 48, 8);
            }
        }
        if (entrees != nombre || position > fin || taille > fin - position) continue;
        const auto repertoire = lire_octets(fichier, position, taille);
        if (!repertoire) continue;
        auto noms = lire_repertoire(*repertoire, nombre);
        if (noms && memes_entrees(za, *noms)) return noms;
    }
    return std::nullopt;
}

}  // namespace

std::optional<CheminSur> chemin_sur(std::string_view nom) {
    if (nom.find('\0') != std::string_view::npos) return std::nullopt;
    CheminSur chemin;
    int profondeur = 0;
    std::size_t i = debut_relatif(nom);
    while (i < nom.size()) {
        std::size_t fin = i;
        while (fin < nom.size() && !est_separateur(nom[fin])) ++fin;
        std::string_view composant = nom.substr(i, fin - i);
        i = fin;
        while (i < nom.size() && est_separateur(nom[i])) ++i;
        if (composant.empty() || composant == ".") continue;
        if (composant == "..") {
            if (profondeur == 0) return std::nullopt;
            --profondeur;
            // A path that holds only a drive keeps it.
            if (!chemin.composants.empty()) chemin.composants.pop_back();
            continue;
        }
        ++profondeur;
        if (commence_par_lecteur(composant)) {
            // A drive replaces the path built so far ("C:x" when more follows).
            chemin.lecteur = std::string(composant.substr(0, 2));
            chemin.composants.clear();
            if (composant.size() > 2) chemin.composants.emplace_back(composant.substr(2));
        } else {
            chemin.composants.emplace_back(composant);
        }
    }
    return chemin;
}

std::vector<std::string> composants_prefixe(std::string_view prefixe) {
    std::vector<std::string> composants;
    std::size_t i = 0;
    while (i < prefixe.size()) {
        std::size_t fin = i;
        while (fin < prefixe.size() && !est_separateur(prefixe[fin])) ++fin;
        if (fin > i) composants.emplace_back(prefixe.substr(i, fin - i));
        i = fin + 1;
    }
    return composants;
}

std::optional<CheminSur> retirer_prefixe(const CheminSur& chemin, const std::vector<std::string>& prefixe) {
    if (prefixe.empty()) return chemin;
    // A drive is the path's first component and no prefix names one.
    if (!chemin.lecteur.empty() || chemin.composants.size() < prefixe.size()) return std::nullopt;
    for (std::size_t k = 0; k < prefixe.size(); ++k)
        if (chemin.composants[k] != prefixe[k]) return std::nullopt;
    CheminSur reste;
    reste.composants.assign(chemin.composants.begin() + static_cast<std::ptrdiff_t>(prefixe.size()),
                            chemin.composants.end());
    return reste;
}

namespace {

constexpr std::filesystem::perms DROITS_PAR_DEFAUT = plateforme::DROITS_LECTURE_POUR_TOUS;
// The file type bits of a Unix mode as the zip format records it, whatever
// the system that reads the archive, and the type of a regular file.
constexpr unsigned TYPE_UNIX = 0170000u;
constexpr unsigned TYPE_UNIX_ORDINAIRE = 0100000u;

// The permission bits of the file written for an entry: those an archive
// made on Unix records for a regular file (its mode in the high half of the
// external attributes), without setuid, setgid and sticky and without write
// for group and others, with read for the owner whatever they say (the
// installation reads each file to flush it to the disk); rw-r--r-- when it
// records none (another system, a link, a mode of 0).
std::filesystem::perms droits_entree(zip_t* za, zip_uint64_t index) {
    zip_uint8_t systeme = 0;
    zip_uint32_t attributs = 0;
    if (zip_file_get_external_attributes(za, index, 0, &systeme, &attributs) != 0 || systeme != ZIP_OPSYS_UNIX)
        return DROITS_PAR_DEFAUT;
    const auto mode = static_cast<unsigned>(attributs >> 16);
    const unsigned type = mode & TYPE_UNIX;
    const unsigned bits = mode & 0777u;
    if ((type != 0 && type != TYPE_UNIX_ORDINAIRE) || bits == 0) return DROITS_PAR_DEFAUT;
    return static_cast<std::filesystem::perms>(bits & 0755u) | std::filesystem::perms::owner_read;
}

// The part of an entry's safe path under the prefix, for a file entry; none
// for an entry outside the prefix or a directory entry.
std::optional<CheminSur> reste_sous_prefixe(const CheminSur& sur, const std::string& nom,
                                            const std::vector<std::string>& prefixe) {
    std::optional<CheminSur> reste = retirer_prefixe(sur, prefixe);
    if (!reste || (!nom.empty() && est_separateur(nom.back()))) return std::nullopt;
    return reste;
}

}  // namespace

Resultat<std::uint64_t> taille_extraite(const std::filesystem::path& archive, std::string_view prefixe) {
    auto fichier = ouvrir_descripteur(archive);
    if (!fichier) return echec(fichier.erreur());
    auto lue = lire_zip(std::move(*fichier));
    if (!lue) return echec(lue.erreur());
    const ArchiveLue za = std::move(*lue);
    const std::vector<std::string> prefixe_composants = composants_prefixe(prefixe);
    std::uint64_t total = 0;
    const zip_int64_t nombre = zip_get_num_entries(za.get(), 0);
    for (zip_int64_t index = 0; index < nombre; ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(za.get(), static_cast<zip_uint64_t>(index), ZIP_FL_ENC_STRICT, &stat) != 0 ||
            stat.name == nullptr || !(stat.valid & ZIP_STAT_SIZE))
            continue;
        const std::string nom = stat.name;
        const std::optional<CheminSur> sur = chemin_sur(nom);
        if (!sur || !reste_sous_prefixe(*sur, nom, prefixe_composants)) continue;
        total = stat.size > UINT64_MAX - total ? UINT64_MAX : total + stat.size;
    }
    return total;
}

Resultat<void> extraire_archive(const std::filesystem::path& archive, const std::filesystem::path& cible,
                                std::string_view prefixe, const std::function<void()>& apres_fichier) {
    auto fichier = ouvrir_descripteur(archive);
    if (!fichier) return echec(fichier.erreur());
    // A second opening of the same file for the raw names: libzip owns the
    // first one once it has opened the archive.
    const auto fichier_noms = fichier->dupliquer();
    if (!fichier_noms) return echec(fmt::format("Archive illisible : {}", fichier_noms.erreur()));
    auto lue = lire_zip(std::move(*fichier));
    if (!lue) return echec(lue.erreur());
    ArchiveLue za = std::move(*lue);
    const std::optional<std::vector<NomsBruts>> bruts = noms_bruts(*fichier_noms, za.get());
    if (!bruts) return echec("Archive invalide : répertoire central incohérent");

    std::error_code ec;
    std::filesystem::path base = std::filesystem::canonical(cible, ec);
    if (ec) return echec(fmt::format("Répertoire cible introuvable : {}", plateforme::texte_erreur_systeme(ec)));

    const std::vector<std::string> prefixe_composants = composants_prefixe(prefixe);
    const zip_int64_t nombre = zip_get_num_entries(za.get(), 0);
    for (zip_int64_t index = 0; index < nombre; ++index) {
        const auto i = static_cast<zip_uint64_t>(index);
        // The name first, so that every failure of the entry names it.
        const char* nom_brut = zip_get_name(za.get(), i, ZIP_FL_ENC_STRICT);
        if (nom_brut == nullptr) return echec(fmt::format("Entrée illisible : {}", texte_zip(za.get())));
        const std::string nom = nom_brut;
        const auto illisible = [&](const std::string& texte) {
            return echec(fmt::format("Entrée illisible : l'entrée {} : {}", nom, texte));
        };
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(za.get(), i, ZIP_FL_ENC_STRICT, &stat) != 0) return illisible(texte_zip(za.get()));
        // Only stored and deflated entries are read, never encrypted ones,
        // whatever else the reader could decode.
        if ((stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method != ZIP_CM_STORE &&
            stat.comp_method != ZIP_CM_DEFLATE)
            return illisible(texte_zip(ZIP_ER_COMPNOTSUPP));
        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
            return illisible(texte_zip(ZIP_ER_ENCRNOTSUPP));
        std::unique_ptr<zip_file_t, FermerEntree> entree(zip_fopen_index(za.get(), i, 0));
        if (!entree) return illisible(texte_zip(za.get()));

        const NomsBruts& brut_entree = (*bruts)[i];
        const bool nul = brut_entree.nom.find('\0') != std::string::npos ||
                         (brut_entree.nom_unicode && brut_entree.nom_unicode->find('\0') != std::string::npos);
        std::optional<CheminSur> sur = nul ? std::nullopt : chemin_sur(nom);
        if (!sur) return echec(fmt::format("L'archive contient un chemin dangereux : {}", nom));
        std::optional<CheminSur> reste = reste_sous_prefixe(*sur, nom, prefixe_composants);
        if (!reste) continue;

        // A drive replaces the base when joined, so such a path always lies
        // outside the target.
        if (!reste->lecteur.empty()) return echec(fmt::format("Chemin hors du répertoire cible : {}", nom));
        std::filesystem::path destination = base / "";
        for (const std::string& composant : reste->composants) destination /= composant;
        auto [fin_base, fin_destination] = std::mismatch(base.begin(), base.end(), destination.begin(),
                                                         destination.end());
        if (fin_base != base.end()) return echec(fmt::format("Chemin hors du répertoire cible : {}", nom));

        // The folders, made as parents of files, are the owner's alone to
        // read, write and search (0700): the extraction writes in them.
        if (auto cree = plateforme::creer_dossiers(destination.parent_path()); !cree)
            return echec(fmt::format("Répertoire non créé : l'entrée {} : {}", nom, cree.erreur()));

        auto sortie = plateforme::ouvrir_en_ecriture(destination, plateforme::Ouverture::creer_ou_vider,
                                                     droits_entree(za.get(), i));
        if (!sortie) return echec(fmt::format("Écriture impossible : l'entrée {} : {}", nom, sortie.erreur()));
        // The file is closed whatever the copy gave; a failed close after a
        // whole copy is a write that did not reach the file.
        Resultat<void> copie = copier(entree.get(), nom, (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0, *sortie);
        Resultat<void> fermeture = sortie->fermer();
        if (!copie) return copie;
        if (!fermeture) return echec(fmt::format("Extraction interrompue : l'entrée {} : {}", nom, fermeture.erreur()));
        if (apres_fichier) apres_fichier();
    }
    return reussi();
}

}  // namespace ivorel
