#include "dictee.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <cstdio>
#include <unordered_set>

#include "cadre/application.hpp"
#include "json.hpp"
#include "texte.hpp"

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

void signaler_probleme(cadre::Application& application, const std::string& message,
                       const plateforme::Environnement& env) {
    // The page receives the message as a JSON string; a message that is not
    // valid UTF-8 has its bad bytes replaced rather than being lost.
    application.emettre("dictee-probleme", json_compact(Json(message)));

    // One write for the whole line, so that reports from several threads
    // never mix within a line.
    const std::string ligne = fmt::format("dictée : {}\n", message);
    std::fwrite(ligne.data(), 1, ligne.size(), stderr);
    std::fflush(stderr);

    if (charger_reglages(env).notifications) (void)application.notifier("Ivorel", message);
}

}  // namespace ivorel
