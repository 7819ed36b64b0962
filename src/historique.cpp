#include "historique.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "dossiers.hpp"
#include "fichier_entier.hpp"
#include "plateforme/erreur_systeme.hpp"
#include "plateforme/fichiers.hpp"
#include "reglages.hpp"

namespace ivorel {

namespace fs = std::filesystem;

namespace {

// Serialises every change of the history file within the process: a clear
// never runs between an append's read and its move, and two appends never
// read the same list and lose one another's entry.
std::mutex& verrou_historique() {
    static std::mutex verrou;
    return verrou;
}

// Reads the strict form of the file over nlohmann's SAX interface: one array
// whose elements are each an object {"at", "text"} (either order, other keys
// skipped, `at` or `text` twice refused) or a two-value array [at, text];
// `at` only from a non-negative integer token, `text` only from a string.
class LecteurHistorique final : public nlohmann::json_sax<Json> {
public:
    std::vector<Entree> entrees;

    bool null() override { return valeur_simple(Genre::autre); }
    bool boolean(bool) override { return valeur_simple(Genre::autre); }
    bool number_integer(number_integer_t) override { return valeur_simple(Genre::autre); }
    bool number_unsigned(number_unsigned_t n) override {
        at_lu_ = n;
        return valeur_simple(Genre::entier);
    }
    bool number_float(number_float_t, const string_t&) override { return valeur_simple(Genre::autre); }
    bool string(string_t& s) override {
        texte_lu_ = std::move(s);
        return valeur_simple(Genre::texte);
    }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override {
        if (ignore_ > 0) return ++ignore_, true;
        if (niveau_ == 0) return false;  // the file must be an array
        if (niveau_ == 1) {
            niveau_ = 2;
            forme_ = Forme::objet;
            a_at_ = a_text_ = false;
            return true;
        }
        return commencer_a_ignorer();
    }
    bool key(string_t& cle) override {
        if (ignore_ > 0) return true;
        if (cle == "at") {
            if (a_at_) return false;
            attendu_ = Attendu::at;
        } else if (cle == "text") {
            if (a_text_) return false;
            attendu_ = Attendu::text;
        } else {
            attendu_ = Attendu::rien;
        }
        return true;
    }
    bool end_object() override {
        if (ignore_ > 0) return --ignore_, true;
        if (!a_at_ || !a_text_) return false;
        entrees.push_back(Entree{at_, std::move(text_)});
        niveau_ = 1;
        return true;
    }
    bool start_array(std::size_t) override {
        if (ignore_ > 0) return ++ignore_, true;
        if (niveau_ == 0) return niveau_ = 1, true;
        if (niveau_ == 1) {
            niveau_ = 2;
            forme_ = Forme::paire;
            position_ = 0;
            return true;
        }
        return commencer_a_ignorer();
    }
    bool end_array() override {
        if (ignore_ > 0) return --ignore_, true;
        if (niveau_ == 1) return niveau_ = 3, true;  // the whole list is read
        if (position_ != 2) return false;
        entrees.push_back(Entree{at_, std::move(text_)});
        niveau_ = 1;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    enum class Genre { entier, texte, autre };
    enum class Forme { objet, paire };
    enum class Attendu { at, text, rien };

    // A nested object or array under a skipped key: only an object entry
    // may hold one, and only as the value of a key other than `at`/`text`.
    bool commencer_a_ignorer() {
        if (forme_ != Forme::objet || attendu_ != Attendu::rien) return false;
        ignore_ = 1;
        return true;
    }

    bool valeur_simple(Genre genre) {
        if (ignore_ > 0) return true;
        if (niveau_ != 2) return false;  // a lone value, or a value directly in the list
        const Attendu attendu = forme_ == Forme::objet ? attendu_
                                : position_ == 0       ? Attendu::at
                                : position_ == 1       ? Attendu::text
                                                       : Attendu::rien;
        if (forme_ == Forme::paire && position_++ >= 2) return false;
        switch (attendu) {
            case Attendu::at:
                if (genre != Genre::entier) return false;
                at_ = at_lu_;
                a_at_ = true;
                return true;
            case Attendu::text:
                if (genre != Genre::texte) return false;
                text_ = std::move(texte_lu_);
                a_text_ = true;
                return true;
            case Attendu::rien:
                return true;
        }
        return false;
    }

    int niveau_ = 0;  // 0 before the list, 1 in the list, 2 in an entry, 3 after the list
    Forme forme_ = Forme::objet;
    Attendu attendu_ = Attendu::rien;
    int position_ = 0;
    std::size_t ignore_ = 0;
    bool a_at_ = false;
    bool a_text_ = false;
    std::uint64_t at_ = 0;
    std::string text_;
    std::uint64_t at_lu_ = 0;
    std::string texte_lu_;
};

std::optional<std::vector<Entree>> decoder_historique(const std::string& texte) {
    // nlohmann skips a byte-order mark; the file's form does not allow one.
    if (texte.rfind("\xEF\xBB\xBF", 0) == 0) return std::nullopt;
    LecteurHistorique lecteur;
    if (!Json::sax_parse(texte, &lecteur, nlohmann::detail::input_format_t::json, true)) return std::nullopt;
    return std::move(lecteur.entrees);
}

enum class EtatFichier { absent, lu, illisible };

struct Lecture {
    EtatFichier etat = EtatFichier::absent;
    std::vector<Entree> entrees;
    bool blanc = false;  // an unreadable file holding nothing but white space
};

// Reads and decodes the file at `chemin`, telling a missing file from one
// that exists but cannot be read or decoded.
Lecture lire_fichier(const fs::path& chemin) {
    Lecture lecture;
    std::error_code erreur;
    const auto texte = lire_fichier_entier(chemin, erreur);
    if (!texte) {
        lecture.etat = erreur == std::errc::no_such_file_or_directory ? EtatFichier::absent : EtatFichier::illisible;
        return lecture;
    }
    auto entrees = decoder_historique(*texte);
    if (!entrees) {
        lecture.etat = EtatFichier::illisible;
        lecture.blanc = texte->find_first_not_of(" \t\n\r") == std::string::npos;
        return lecture;
    }
    lecture.etat = EtatFichier::lu;
    lecture.entrees = std::move(*entrees);
    return lecture;
}

Resultat<fs::path> chemin_historique(const plateforme::Environnement& env) {
    auto dossier = dossier_donnees(IDENTIFIANT_APPLICATION, env);
    if (!dossier) return echec(dossier.erreur());
    return *dossier / "historique.json";
}

fs::path avec_extension(fs::path chemin, const char* extension) {
    chemin.replace_extension(extension);
    return chemin;
}

// Removes the file at `chemin`; a missing file is success.
bool supprimer(const fs::path& chemin, std::error_code& erreur) {
    fs::remove(chemin, erreur);
    return !erreur || erreur == std::errc::no_such_file_or_directory;
}

std::uint64_t maintenant() {
    const auto depuis_epoque = std::chrono::system_clock::now().time_since_epoch();
    const auto secondes = std::chrono::floor<std::chrono::seconds>(depuis_epoque).count();
    return secondes < 0 ? 0 : static_cast<std::uint64_t>(secondes);
}

Resultat<void> effacer_sans_verrou(const plateforme::Environnement& env) {
    auto chemin = chemin_historique(env);
    if (!chemin) return echec(chemin.erreur());
    for (const char* extension : {".json", ".json.partiel", ".json.invalide"}) {
        std::error_code erreur;
        if (!supprimer(avec_extension(*chemin, extension), erreur))
            return echec("Historique non effacé : " + plateforme::texte_erreur_systeme(erreur));
    }
    return reussi();
}

}  // namespace

std::vector<Entree> charger_historique(const plateforme::Environnement& env) {
    auto chemin = chemin_historique(env);
    if (!chemin) return {};
    return lire_fichier(*chemin).entrees;
}

Resultat<void> effacer_historique(const plateforme::Environnement& env) {
    std::lock_guard verrou(verrou_historique());
    return effacer_sans_verrou(env);
}

Resultat<void> ajouter_historique(const std::string& texte, std::uint32_t history_size,
                                  const plateforme::Environnement& env) {
    std::lock_guard verrou(verrou_historique());
    if (history_size == 0) return effacer_sans_verrou(env);

    auto chemin = chemin_historique(env);
    Lecture lecture = chemin ? lire_fichier(*chemin) : Lecture{};

    std::vector<Entree> entrees = std::move(lecture.entrees);
    entrees.insert(entrees.begin(), Entree{maintenant(), texte});
    if (entrees.size() > history_size) entrees.resize(history_size);

    if (!chemin) return echec(chemin.erreur());

    std::error_code erreur;
    fs::create_directories(chemin->parent_path(), erreur);
    if (erreur) return echec("Répertoire non créé : " + plateforme::texte_erreur_systeme(erreur));

    std::string contenu;
    try {
        contenu = serialiser_historique(entrees);
    } catch (const std::exception& e) {
        return echec(std::string("Historique non sérialisé : ") + e.what());
    }

    // Written to historique.json.partiel, then moved over historique.json;
    // a failed move leaves the temporary file where it is.
    auto remplace = plateforme::remplacer_fichier(
        *chemin, ".partiel", contenu, plateforme::DROITS_ORDINAIRES, plateforme::SiEchec::garder_provisoire,
        [&]() -> Resultat<void> {
            // A file that exists but could not be read or decoded still
            // holds the user's texts: keep it aside instead of replacing it.
            std::error_code ec;
            if (lecture.etat != EtatFichier::illisible || lecture.blanc || fs::is_directory(*chemin, ec))
                return reussi();
            fs::rename(*chemin, avec_extension(*chemin, ".json.invalide"), ec);
            if (ec) return echec(plateforme::texte_erreur_systeme(ec));
            return reussi();
        });
    if (remplace) return reussi();
    switch (remplace.etape()) {
        case plateforme::EtapeRemplacement::ecriture:
            return echec("Historique non écrit : " + remplace.erreur());
        case plateforme::EtapeRemplacement::preparation:
            return echec("Historique illisible non mis de côté : " + remplace.erreur());
        case plateforme::EtapeRemplacement::remplacement:
            break;
    }
    return echec("Historique non posé : " + remplace.erreur());
}

Json entrees_json(const std::vector<Entree>& entrees) {
    Json liste = Json::array();
    for (const Entree& entree : entrees) {
        Json objet = Json::object();
        objet["at"] = entree.at;
        objet["text"] = entree.text;
        liste.push_back(std::move(objet));
    }
    return liste;
}

std::string serialiser_historique(const std::vector<Entree>& entrees) { return json_indente(entrees_json(entrees)); }

}  // namespace ivorel
