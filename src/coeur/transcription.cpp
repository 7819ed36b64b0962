#include "coeur/transcription.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <unordered_set>

#include "coeur/contexte_programme.hpp"
#include "coeur/modeles.hpp"
#include "plateforme/processus.hpp"
#include "coeur/texte.hpp"

namespace ivorel {

namespace {

// The prompt's budget in characters, separators included.
constexpr std::size_t LONGUEUR_MAX_INVITE = 600;
constexpr std::string_view SEPARATEUR_INVITE = ", ";
// What a substitution target may be to count as a term.
constexpr std::size_t LONGUEUR_MAX_TERME = 40;
constexpr std::size_t MOTS_MAX_TERME = 3;

// A term of the prompt: at most a few words, with a capital somewhere, so
// that ordinary replacements ("euh" → "") do not reach the engine.
bool ressemble_a_un_terme(std::string_view texte) {
    const std::u32string t = vers_utf32(texte);
    if (t.empty() || t.size() > LONGUEUR_MAX_TERME) return false;
    std::size_t mots = 0;
    bool dans_mot = false;
    bool majuscule = false;
    for (char32_t c : t) {
        const bool espace = est_espace_unicode(c);
        if (!espace && !dans_mot) ++mots;
        dans_mot = !espace;
        if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE)) majuscule = true;
    }
    return mots <= MOTS_MAX_TERME && majuscule;
}

// An existing regular file, links followed; an error while asking counts as
// no.
bool est_fichier_regulier(const std::filesystem::path& chemin) {
    std::error_code erreur;
    return std::filesystem::is_regular_file(chemin, erreur);
}

// The engine's temperature: the shortest decimal text that reads back as the
// same 32-bit float, never with an exponent ("0", "0.2", "1").
std::string texte_temperature(float temperature) {
    char tampon[128];
    const auto [fin, erreur] = std::to_chars(tampon, tampon + sizeof tampon, temperature, std::chars_format::fixed);
    if (erreur != std::errc()) return "0";
    return std::string(tampon, fin);
}

std::vector<std::string> arguments_transcription(const std::filesystem::path& modele,
                                                 const std::filesystem::path& audio, const std::string& language,
                                                 std::uint32_t threads, float temperature,
                                                 const std::optional<std::string>& invite) {
    std::vector<std::string> arguments = {
        "-m", modele.string(), "-f", audio.string(), "-l", language, "-t", std::to_string(threads),
        "--temperature", texte_temperature(temperature), "--no-timestamps", "--no-prints",
    };
    if (invite) {
        arguments.push_back("--prompt");
        arguments.push_back(*invite);
        arguments.push_back("--carry-initial-prompt");
    }
    return arguments;
}

// The engine's diagnostic: the last line of its error output, trimmed.
std::string diagnostic_moteur(std::string_view erreurs) {
    const std::vector<std::string> lignes = decouper_lignes(decoder_avec_pertes(erreurs));
    if (lignes.empty()) return "no details";
    return rogner(lignes.back());
}

// The last line of the engine's error output that reports an error
// ("error: failed to read audio file '…'"), trimmed; nothing when there is
// none. The engine prints such a line and still exits with 0 when it could
// not read the audio or was given an unknown language.
std::optional<std::string> ligne_d_erreur(std::string_view erreurs) {
    std::optional<std::string> trouvee;
    for (const std::string& ligne : decouper_lignes(decoder_avec_pertes(erreurs))) {
        std::string propre = rogner(ligne);
        if (propre.starts_with("error:")) trouvee = std::move(propre);
    }
    return trouvee;
}

// The recognised text: the non-blank lines of the output, each trimmed,
// joined by one space.
std::string texte_reconnu(std::string_view sortie) {
    std::string texte;
    for (const std::string& ligne : decouper_lignes(decoder_avec_pertes(sortie))) {
        std::string propre = rogner(ligne);
        if (propre.empty()) continue;
        if (!texte.empty()) texte.push_back(' ');
        texte += propre;
    }
    return rogner(texte);
}

}  // namespace

std::string texte_erreur_prealable(const ErreurPrealable& erreur) {
    switch (erreur.variante) {
        case ErreurPrealable::ModeleInconnu:
            return fmt::format("Le modèle « {} » n'existe pas. Choisissez-en un dans les réglages.", erreur.identifiant);
        case ErreurPrealable::ModeleNonTelecharge:
            return fmt::format("Le modèle « {} » n'est pas téléchargé. Ouvrez les réglages pour l'installer.",
                               erreur.identifiant);
        case ErreurPrealable::AucunMoteur:
            return "Aucun programme de transcription n'est disponible sur ce système.";
        case ErreurPrealable::MoteurNonInstalle:
            return "Le programme de transcription n'est pas installé. Ouvrez les réglages pour l'installer.";
    }
    return {};
}

std::variant<CheminsDictee, ErreurPrealable> chemins_dictee(const std::string& modele,
                                                            const ContexteProgramme& contexte) {
    const Modele* entree = trouver_modele(contexte.modeles, modele);
    if (entree == nullptr) return ErreurPrealable{ErreurPrealable::ModeleInconnu, modele};
    // Only a file with the model's final name counts: a download still
    // running has only its partial file.
    Resultat<std::filesystem::path> fichier = chemin_modele(*entree, contexte);
    if (!fichier || !est_fichier_regulier(*fichier)) return ErreurPrealable{ErreurPrealable::ModeleNonTelecharge, modele};

    Resultat<std::filesystem::path> programme = executable_moteur(moteur_courant(contexte), contexte);
    if (!programme || !est_fichier_regulier(*programme)) return ErreurPrealable{ErreurPrealable::MoteurNonInstalle, {}};
    return CheminsDictee{std::move(programme).valeur(), std::move(fichier).valeur()};
}

Resultat<Transcription> transcrire(const std::filesystem::path& moteur, const std::filesystem::path& modele,
                                   const std::filesystem::path& audio, const std::string& language,
                                   std::uint32_t threads, float temperature, const std::optional<std::string>& invite,
                                   const ContexteProgramme& contexte) {
    if (!est_fichier_regulier(moteur)) return echec("The transcription engine is not installed.");
    if (!est_fichier_regulier(modele)) return echec("The selected model is not downloaded.");
    if (!est_fichier_regulier(audio)) return echec(fmt::format("File not found: {}", audio.string()));

    const auto debut = std::chrono::steady_clock::now();
    plateforme::Commande commande = commande_moteur(moteur, contexte);
    for (std::string& a : arguments_transcription(modele, audio, language, threads, temperature, invite))
        commande.argument(std::move(a));

    // No bound on the wait: how long a run takes grows with the length of the
    // audio, the model and the machine, and no fixed limit could tell a hung
    // engine from a long recording on a slow computer.
    Resultat<plateforme::SortieProcessus> fin = plateforme::executer(commande);
    if (!fin) return echec(fmt::format("Engine could not be started: {}", fin.erreur()));
    if (fin->code != 0) return echec(fmt::format("Engine failed: {}", diagnostic_moteur(fin->erreurs)));

    std::string texte = texte_reconnu(fin->sortie);
    // No text and an error reported: the engine failed, whatever its exit
    // status says. Text given with warnings, or even errors, is a success.
    if (texte.empty()) {
        if (auto erreur = ligne_d_erreur(fin->erreurs)) return echec(fmt::format("Engine failed: {}", *erreur));
    }
    const std::chrono::duration<double> ecoule = std::chrono::steady_clock::now() - debut;
    return Transcription{std::move(texte), ecoule.count()};
}

std::vector<std::string> termes_substitutions(const std::vector<Substitution>& substitutions) {
    std::vector<std::string> termes;
    for (const Substitution& s : substitutions) {
        std::string cible = rogner(s.to);
        if (ressemble_a_un_terme(cible)) termes.push_back(std::move(cible));
    }
    return termes;
}

std::optional<std::string> invite_initiale(const Reglages& reglages) {
    std::vector<std::string> candidats = reglages.vocabulary;
    for (std::string& terme : termes_substitutions(reglages.substitutions)) candidats.push_back(std::move(terme));

    // The first written form of a term wins over later ones that differ only
    // by letter case.
    std::unordered_set<std::string> vus;
    std::vector<std::string> gardes;
    for (const std::string& candidat : candidats) {
        std::string terme = rogner(candidat);
        if (terme.empty()) continue;
        if (!vus.insert(minuscules(terme)).second) continue;
        gardes.push_back(std::move(terme));
    }

    // Terms are taken in order until one would pass the budget; the later
    // ones are dropped even when they would fit.
    std::string invite;
    std::size_t total = 0;
    bool premier = true;
    for (const std::string& terme : gardes) {
        total += nombre_caracteres(terme) + (premier ? 0 : SEPARATEUR_INVITE.size());
        if (total > LONGUEUR_MAX_INVITE) break;
        if (!premier) invite.append(SEPARATEUR_INVITE);
        invite.append(terme);
        premier = false;
    }
    if (premier) return std::nullopt;
    return invite;
}

}  // namespace ivorel
