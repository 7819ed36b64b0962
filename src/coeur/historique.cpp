#include "coeur/historique.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "coeur/contexte_programme.hpp"
#include "plateforme/erreur_systeme.hpp"
#include "plateforme/fichiers.hpp"
#include "coeur/reglages.hpp"
#include "coeur/verrou_donnees.hpp"

namespace ivorel {

namespace fs = std::filesystem;

namespace {

constexpr const char* SUFFIXE_PROVISOIRE = ".partiel";
constexpr const char* SUFFIXE_MIS_DE_COTE = ".invalide";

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
    bool lu = false;      // the file's bytes were read (whether they decode or not)
    bool blanc = false;   // a file read that holds nothing but white space
    std::string erreur;   // why the file could not be read
};

// Reads and decodes the file at `chemin`, telling a missing file from one
// that exists but cannot be read or decoded.
Lecture lire_fichier(const fs::path& chemin) {
    Lecture lecture;
    std::error_code erreur;
    const auto texte = plateforme::lire_fichier_entier(chemin, erreur);
    if (!texte) {
        lecture.etat = erreur == std::errc::no_such_file_or_directory ? EtatFichier::absent : EtatFichier::illisible;
        lecture.erreur = plateforme::texte_erreur_systeme(erreur);
        return lecture;
    }
    lecture.lu = true;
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

Resultat<fs::path> chemin_historique(const ContexteProgramme& contexte) {
    const auto& dossier = contexte.dossier_donnees;
    if (!dossier) return echec(dossier.erreur());
    return *dossier / "historique.json";
}

// The history lock, beside the file; the folder must exist. `prefixe` starts
// the message of a failure other than a lock held elsewhere.
Resultat<plateforme::VerrouFichier> verrouiller(const fs::path& chemin, std::string_view prefixe) {
    return verrouiller_donnees(fs::path(chemin).replace_extension(".json.verrou"), chemin, prefixe);
}

std::uint64_t maintenant() {
    const auto depuis_epoque = std::chrono::system_clock::now().time_since_epoch();
    const auto secondes = std::chrono::floor<std::chrono::seconds>(depuis_epoque).count();
    return secondes < 0 ? 0 : static_cast<std::uint64_t>(secondes);
}

// Deletes the history file, the lock held, and with it the copies of the
// same texts beside it: temporary files of writes that did not finish and
// the files kept aside. A history that is a symbolic link keeps its link:
// the file it names, where the entries are, is emptied instead (the writes
// go there too, and so do their copies); a link to no regular file has no
// entries to empty.
Resultat<void> effacer_sous_verrou(const fs::path& chemin) {
    const fs::path fichier = plateforme::fichier_designe(chemin);
    std::error_code erreur;
    if (fichier == chemin) {
        fs::remove(chemin, erreur);
        if (erreur && erreur != std::errc::no_such_file_or_directory)
            return echec("Historique non effacé : " + plateforme::texte_erreur_systeme(erreur));
    } else {
        if (!fs::is_regular_file(fichier, erreur)) return reussi();
        auto vide = plateforme::remplacer_fichier(chemin, SUFFIXE_PROVISOIRE, serialiser_historique({}),
                                                  plateforme::DROITS_PRIVES, plateforme::SiEchec::retirer_provisoire);
        if (!vide) return echec("Historique non effacé : " + vide.erreur());
    }
    plateforme::retirer_variantes(fichier, SUFFIXE_PROVISOIRE);
    plateforme::retirer_variantes(fichier, SUFFIXE_MIS_DE_COTE);
    return reussi();
}

}  // namespace

std::vector<Entree> charger_historique(const ContexteProgramme& contexte) {
    auto chemin = chemin_historique(contexte);
    if (!chemin) return {};
    return lire_fichier(*chemin).entrees;
}

Resultat<void> effacer_historique(const ContexteProgramme& contexte) {
    auto chemin = chemin_historique(contexte);
    if (!chemin) return echec(chemin.erreur());
    // No folder, no history: nothing to delete, and no folder is made.
    std::error_code erreur;
    if (!fs::is_directory(chemin->parent_path(), erreur)) return effacer_sous_verrou(*chemin);
    auto verrou = verrouiller(*chemin, "Historique non effacé : ");
    if (!verrou) return echec(verrou.erreur());
    return effacer_sous_verrou(*chemin);
}

Resultat<void> ajouter_historique(const std::string& texte, std::uint32_t history_size,
                                  const ContexteProgramme& contexte) {
    if (history_size == 0) return effacer_historique(contexte);
    auto chemin = chemin_historique(contexte);
    if (!chemin) return echec(chemin.erreur());
    if (auto cree = plateforme::creer_dossiers(chemin->parent_path()); !cree)
        return echec("Répertoire non créé : " + cree.erreur());
    // Held from the read to the move, by every writer of every process: no
    // append or clear comes in between and loses an entry.
    auto verrou = verrouiller(*chemin, "Historique non écrit : ");
    if (!verrou) return echec(verrou.erreur());

    Lecture lecture = lire_fichier(*chemin);
    // A file that is there but cannot be read is never replaced: the list
    // written would lack every entry it holds.
    if (lecture.etat == EtatFichier::illisible && !lecture.lu) return echec("Lecture impossible : " + lecture.erreur);

    std::vector<Entree> entrees = std::move(lecture.entrees);
    entrees.insert(entrees.begin(), Entree{maintenant(), texte});
    if (entrees.size() > history_size) entrees.resize(history_size);

    std::string contenu;
    try {
        contenu = serialiser_historique(entrees);
    } catch (const std::exception& e) {
        return echec(std::string("Historique non sérialisé : ") + e.what());
    }

    // Written to a temporary file of this write's own
    // (historique.*.json.partiel), then moved over historique.json; a failed
    // move leaves it, and the next write removes it.
    plateforme::retirer_variantes(plateforme::fichier_designe(*chemin), SUFFIXE_PROVISOIRE);
    auto remplace = plateforme::remplacer_fichier(
        *chemin, SUFFIXE_PROVISOIRE, contenu, plateforme::DROITS_PRIVES, plateforme::SiEchec::garder_provisoire,
        [&]() -> Resultat<void> {
            // A file that was read but does not decode still holds the
            // user's texts: keep it aside, under a free name, instead of
            // replacing it.
            if (lecture.etat != EtatFichier::illisible || lecture.blanc) return reussi();
            auto mis = plateforme::mettre_de_cote(plateforme::fichier_designe(*chemin), SUFFIXE_MIS_DE_COTE);
            if (!mis) return echec(mis.erreur());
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
