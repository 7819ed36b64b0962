/*
 * Extracts the files of a zip archive, read through libzip, into an existing target directory,
 * optionally keeping just those below a prefix. Each entry name is split into components with its
 * root dropped and its dots resolved, then cut by the prefix, joined to the canonical target and
 * compared with it; a file is created after these steps have passed. A name that climbs above its
 * own start stops the whole extraction, while one outside the prefix is passed over. The first
 * error ends the work, and files written by earlier entries stay in place.
 */
#include "archive.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fmt/format.h>
#include <memory>
#include <system_error>

#include "plateforme/erreur_systeme.hpp"
#include "plateforme/fichiers.hpp"

namespace ivorel {

namespace {

// Both slashes split a name on every platform, so "a\b" gives two components where a POSIX path
// would see a single file name.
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
    // A root is skipped rather than refused: "/etc/x" starts at index 1 and "C:\x" at index 3, so
    // both go on as relative names.
    std::size_t i = 0;
    if (nom.size() >= 2 && est_separateur(nom[0]) && est_separateur(nom[1])) {
        if (nom.size() >= 4 && (nom[2] == '?' || nom[2] == '.') && est_separateur(nom[3])) {
            // \\?\C:\…, \\?\UNC\server\share\…, \\.\device\…
            i = 4;
            std::string_view reste = nom.substr(i);
            if (commence_par_lecteur(reste)) {
                // For "\\?\C:\a" this moves from 4 to 6, and the separator loop at the end of the
                // function then reaches "a" at 7.
                i += 2;
            } else if (reste.size() >= 3 && (reste.substr(0, 3) == "UNC" || reste.substr(0, 3) == "unc") &&
                       (reste.size() == 3 || est_separateur(reste[3]))) {
                // Three components go: the UNC word, the server and the share. In
                // "\\?\UNC\srv\part\x" the index moves 4, 8, 12, 17 and stops on "x".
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
    // The message belongs to the error object, so it is copied into the string before
    // zip_error_fini releases it.
    std::string texte = zip_error_strerror(&erreur);
    zip_error_fini(&erreur);
    return texte;
}

std::string texte_zip(zip_t* za) { return zip_error_strerror(zip_get_error(za)); }

struct FermerArchive {
    // The archive is only read, so it is discarded: nothing is written back and there is no close
    // result to handle.
    void operator()(zip_t* za) const { zip_discard(za); }
};
struct FermerEntree {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Copies the entry's data into `sortie` through one 8192-byte buffer; the
// reader checks the CRC-32 when the data ends.
Resultat<void> copier(zip_file_t* entree, plateforme::FichierEnEcriture& sortie) {
    std::array<char, 8192> tampon{};
    for (;;) {
        zip_int64_t lus = zip_fread(entree, tampon.data(), tampon.size());
        if (lus < 0) return echec(fmt::format("Extraction interrompue : {}", zip_file_strerror(entree)));
        if (lus == 0) return reussi();
        if (auto ecrit = sortie.ecrire(std::string_view(tampon.data(), static_cast<std::size_t>(lus))); !ecrit)
            return echec(fmt::format("Extraction interrompue : {}", ecrit.erreur()));
    }
}

}  // namespace

// Gives no path for a name that holds a NUL or climbs above its start. An empty name, or one made
// of dots and separators alone such as "./", gives a path without components instead.
std::optional<CheminSur> chemin_sur(std::string_view nom) {
    // A NUL would end the name early once passed to the system as a C string, so the path opened
    // would differ from the one checked.
    if (nom.find('\0') != std::string_view::npos) return std::nullopt;
    CheminSur chemin;
    // Counts a drive as a level too, which the component list does not: "a/C:/.." goes through
    // depths 1, 2 and 1 while the list ends empty. The list's size therefore cannot replace this
    // counter.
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
            // "a/../b" comes back to depth 0 and gives "b", but "a/../../b" meets its second ".."
            // at depth 0 and is refused.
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

// Repeated, leading and trailing separators add nothing: "a//b/" gives "a" and "b". Dots are kept
// as written, so a prefix with "." or ".." matches no entry, their names being already resolved.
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

// No value means that the path is not below the prefix, which the caller treats as an entry to
// skip, not as an error. The comparison is exact, case included, and by whole components: "ab/x"
// is not below "a".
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

Resultat<void> extraire_archive(const std::filesystem::path& archive, const std::filesystem::path& cible,
                                std::string_view prefixe) {
    int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return echec(fmt::format("Archive illisible : {}", plateforme::texte_erreur_systeme(errno)));
    int code = 0;
    zip_t* brut = zip_fdopen(fd, ZIP_RDONLY, &code);
    if (brut == nullptr) {
        ::close(fd);  // zip_fdopen keeps the descriptor only when it succeeds
        return echec(fmt::format("Archive invalide : {}", texte_zip(code)));
    }
    // Declared outside the loop, so each entry handle is closed before the archive it reads from
    // is discarded, on early returns too.
    std::unique_ptr<zip_t, FermerArchive> za(brut);

    std::error_code ec;
    // The target must already exist. Its links and dots are resolved here, once, so that
    // destinations can be compared with it component by component.
    std::filesystem::path base = std::filesystem::canonical(cible, ec);
    if (ec) return echec(fmt::format("Répertoire cible introuvable : {}", plateforme::texte_erreur_systeme(ec)));

    const std::vector<std::string> prefixe_composants = composants_prefixe(prefixe);
    const zip_int64_t nombre = zip_get_num_entries(za.get(), 0);
    for (zip_int64_t index = 0; index < nombre; ++index) {
        const auto i = static_cast<zip_uint64_t>(index);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(za.get(), i, ZIP_FL_ENC_STRICT, &stat) != 0)
            return echec(fmt::format("Entrée illisible : {}", texte_zip(za.get())));
        // Only stored and deflated entries are read, never encrypted ones,
        // whatever else the reader could decode.
        if ((stat.valid & ZIP_STAT_COMP_METHOD) && stat.comp_method != ZIP_CM_STORE &&
            stat.comp_method != ZIP_CM_DEFLATE)
            return echec(fmt::format("Entrée illisible : {}", texte_zip(ZIP_ER_COMPNOTSUPP)));
        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
            return echec(fmt::format("Entrée illisible : {}", texte_zip(ZIP_ER_ENCRNOTSUPP)));
        // Opening and name checks come before the prefix is applied, so an unreadable entry or a
        // climbing name fails the extraction even when it lies outside the prefix.
        std::unique_ptr<zip_file_t, FermerEntree> entree(zip_fopen_index(za.get(), i, 0));
        if (!entree) return echec(fmt::format("Entrée illisible : {}", texte_zip(za.get())));

        const char* nom_brut = zip_get_name(za.get(), i, ZIP_FL_ENC_STRICT);
        if (nom_brut == nullptr) return echec(fmt::format("Entrée illisible : {}", texte_zip(za.get())));
        const std::string nom = nom_brut;

        std::optional<CheminSur> sur = chemin_sur(nom);
        if (!sur) return echec(fmt::format("L'archive contient un chemin dangereux : {}", nom));
        std::optional<CheminSur> reste = retirer_prefixe(*sur, prefixe_composants);
        if (!reste) continue;
        // Directory entries create nothing themselves; directories appear as parents of extracted
        // files, so an empty one in the archive is not reproduced.
        if (!nom.empty() && est_separateur(nom.back())) continue;

        // A drive replaces the base when joined, so such a path always lies
        // outside the target.
        if (!reste->lecteur.empty()) return echec(fmt::format("Chemin hors du répertoire cible : {}", nom));
        std::filesystem::path destination = base / "";
        for (const std::string& composant : reste->composants) destination /= composant;
        auto [fin_base, fin_destination] = std::mismatch(base.begin(), base.end(), destination.begin(),
                                                         destination.end());
        // The destination must begin with every component of the base: with base "/d/c", "/d/c/a"
        // passes and "/d/cx" does not.
        if (fin_base != base.end()) return echec(fmt::format("Chemin hors du répertoire cible : {}", nom));

        std::filesystem::create_directories(destination.parent_path(), ec);
        if (ec) return echec(fmt::format("Répertoire non créé : {}", plateforme::texte_erreur_systeme(ec)));

        auto sortie = plateforme::ouvrir_en_ecriture(destination, plateforme::Ouverture::creer_ou_vider,
                                                     plateforme::DROITS_LECTURE_POUR_TOUS);
        if (!sortie) return echec(fmt::format("Écriture impossible : {}", sortie.erreur()));
        // The file is closed whatever the copy gave; a failed close after a
        // whole copy is a write that did not reach the file.
        Resultat<void> copie = copier(entree.get(), *sortie);
        Resultat<void> fermeture = sortie->fermer();
        // When both the copy and the close fail, the copy's error is the one reported, since it
        // came first.
        if (!copie) return copie;
        if (!fermeture) return echec(fmt::format("Extraction interrompue : {}", fermeture.erreur()));
    }
    return reussi();
}

}  // namespace ivorel
