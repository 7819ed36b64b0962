/*
 * Locates the engine variants, decides which are installed, probes them for the back ends they
 * load and builds the command that runs them. A status resolves the program's path, checks the
 * installation, and only then runs the program with `--help` and reads the names from its output.
 * Asking for a status can therefore start a process and wait for it. Settings, files and probes
 * are consulted again at each call, since no result is kept here.
 */
#include "coeur/moteur.hpp"

#include <algorithm>
#include <system_error>

#include "base/ascii.hpp"
#include "coeur/contexte_programme.hpp"
#include "plateforme/fichiers.hpp"
#include "plateforme/chemins_systeme.hpp"
#include "coeur/reglages.hpp"
#include "coeur/texte.hpp"
#include "base/texte_utf8.hpp"

namespace fs = std::filesystem;

namespace ivorel {

namespace {

// The separators of PATH and of folder paths on this system.
#ifdef _WIN32
constexpr char SEPARATEUR_PATH = ';';
constexpr char BARRE = '\\';
#else
constexpr char SEPARATEUR_PATH = ':';
constexpr char BARRE = '/';
#endif

// Both the marker's path and the installation check use this name; changing it makes engines
// already installed from an archive count as not installed.
constexpr const char* NOM_MARQUE = "installe.empreinte";

// Lets `/opt/app/` and `/opt/app` compare equal. The result is a view into the caller's text and
// lasts no longer than that.
std::string_view sans_barres_finales(std::string_view texte, char barre) {
    while (!texte.empty() && texte.back() == barre) texte.remove_suffix(1);
    return texte;
}

}  // namespace

// The pointer leads into `catalogue` itself, which is what lets `moteur_courant` return a
// reference to the entry found.
const VarianteMoteur* trouver_variante(std::span<const VarianteMoteur> catalogue, std::string_view identifiant) {
    for (const auto& v : catalogue)
        if (v.identifiant == identifiant) return &v;
    return nullptr;
}

Resultat<fs::path> dossier_moteur(const VarianteMoteur& variante, const ContexteProgramme& contexte) {
    // An embedded variant is found from the program's own executable, so it does not depend on the
    // data folder being resolved.
    if (variante.embarque) {
        const auto& exe = contexte.executable;
        if (!exe) return echec("Exécutable courant introuvable : " + exe.erreur());
        // Without a parent folder, the path built below would be relative and depend on the
        // current directory.
        if (!exe->has_parent_path()) return echec("Répertoire de l'exécutable introuvable.");
        return exe->parent_path() / "moteur";
    }
    const auto& donnees = contexte.dossier_donnees;
    if (!donnees) return echec(donnees.erreur());
    return *donnees / "moteurs" / std::string(variante.identifiant);
}

Resultat<fs::path> executable_moteur(const VarianteMoteur& variante, const ContexteProgramme& contexte) {
    auto dossier = dossier_moteur(variante, contexte);
    if (!dossier) return dossier;
    return *dossier / std::string(variante.executable);
}

Resultat<fs::path> chemin_marque_moteur(const VarianteMoteur& variante, const ContexteProgramme& contexte) {
    auto dossier = dossier_moteur(variante, contexte);
    if (!dossier) return dossier;
    return *dossier / NOM_MARQUE;
}

// The checks run from the program file to the marker, and any that fails gives false: a marker
// without its program does not count, nor does a program without its marker unless it is embedded.
bool moteur_installe(const VarianteMoteur& variante, const ContexteProgramme& contexte) {
    auto programme = executable_moteur(variante, contexte);
    if (!programme) return false;
    std::error_code e;
    if (!fs::is_regular_file(*programme, e)) return false;
    if (variante.embarque) return true;
    // A variant whose archive digest is not known can never have been
    // installed from a verified archive.
    if (variante.empreinte.empty()) return false;
    std::error_code erreur;
    auto marque = plateforme::lire_fichier_entier(programme->parent_path() / NOM_MARQUE, erreur);
    if (!marque || !utf8_valide(*marque)) return false;
    // The refusal of an empty digest above matters here: a blank marker trims to an empty text and
    // would equal it.
    return rogner(*marque) == variante.empreinte;
}

// An unknown or unavailable choice falls back to the first variant, whose own availability is not
// tested. `contexte.moteurs` must not be empty, and the reference is valid only while the
// context's catalog is.
const VarianteMoteur& moteur_courant(const ContexteProgramme& contexte) {
    Reglages reglages = charger_reglages(contexte);
    const VarianteMoteur* v = trouver_variante(contexte.moteurs, reglages.compute);
    if (v != nullptr && v->disponible) return *v;
    return contexte.moteurs.front();
}

std::vector<std::string> dll_presentes(const ContexteProgramme& contexte) {
    std::vector<std::string> trouvees;
    for (const auto& v : contexte.moteurs) {
        if (v.dll_requise.empty()) continue;
        std::error_code e;
        // The library is looked for in the system folder, not loaded, so its presence does not
        // prove that it works.
        auto statut = fs::status(contexte.dossier_systeme / std::string(v.dll_requise), e);
        if (!e && fs::exists(statut)) trouvees.emplace_back(v.dll_requise);
    }
    return trouvees;
}

bool moteur_propose(const VarianteMoteur& variante, const std::vector<std::string>& trouvees,
                    std::string_view selection) {
    // The chosen variant stays in the list even when its library is gone, so the current choice
    // can still be shown. `disponible` plays no part here.
    if (variante.identifiant == selection || variante.dll_requise.empty()) return true;
    return std::any_of(trouvees.begin(), trouvees.end(),
                       [&](const std::string& nom) { return egal_sans_casse_ascii(nom, variante.dll_requise); });
}

EtatMoteur etat_moteur(const VarianteMoteur& variante, const ContexteProgramme& contexte) {
    auto programme = executable_moteur(variante, contexte);
    const VarianteMoteur& courant = moteur_courant(contexte);

    EtatMoteur etat;
    etat.identifiant = variante.identifiant;
    etat.nom = variante.nom;
    etat.description = variante.description;
    etat.taille_attendue = variante.taille_attendue;
    etat.embarque = variante.embarque;
    etat.disponible = variante.disponible;
    etat.indisponible_parce_que = variante.indisponible_parce_que;

    // Availability comes first, so an unavailable variant is neither looked for on disk nor run.
    etat.installe = variante.disponible && moteur_installe(variante, contexte);
    if (etat.installe) {
        // `programme` holds a path here, because `moteur_installe` resolved the same one before
        // giving true.
        etat.acceleration_chargee = sonder_moteur(*programme, contexte);
        if (!variante.acceleration.empty()) {
            // Has three outcomes: unset when the engine is not installed or names no acceleration,
            // true when the probe lists it, and false otherwise. A probe that failed or ran out of
            // time gives an empty list, hence false.
            etat.acceleration_confirmee =
                std::any_of(etat.acceleration_chargee.begin(), etat.acceleration_chargee.end(),
                            [&](const std::string& nom) { return egal_sans_casse_ascii(nom, variante.acceleration); });
        }
    }
    // Compared with the variant in effect, not with the raw setting: when `compute` is unknown,
    // the first variant is the active one, provided it is available.
    etat.actif = variante.disponible && variante.identifiant == courant.identifiant;
    if (programme) etat.chemin = decoder_avec_pertes(programme->string());
    return etat;
}

std::vector<EtatMoteur> etat_moteurs(const ContexteProgramme& contexte) {
    std::vector<std::string> trouvees = dll_presentes(contexte);
    std::string selection = charger_reglages(contexte).compute;
    // The installed engines are probed one after the other, so the waits add up when several are
    // slow to answer.
    std::vector<EtatMoteur> etats;
    for (const auto& v : contexte.moteurs)
        if (moteur_propose(v, trouvees, selection)) etats.push_back(etat_moteur(v, contexte));
    return etats;
}

Json json_etat_moteur(const EtatMoteur& etat) {
    Json j = Json::object();
    j["identifiant"] = etat.identifiant;
    j["nom"] = etat.nom;
    j["description"] = etat.description;
    j["taille_attendue"] = etat.taille_attendue;
    j["installe"] = etat.installe;
    j["embarque"] = etat.embarque;
    j["actif"] = etat.actif;
    j["acceleration_chargee"] = etat.acceleration_chargee;
    // Null tells the reader that there was nothing to confirm, which differs from false, an
    // acceleration not seen in the probe.
    j["acceleration_confirmee"] = etat.acceleration_confirmee ? Json(*etat.acceleration_confirmee) : Json(nullptr);
    j["disponible"] = etat.disponible;
    j["indisponible_parce_que"] = etat.indisponible_parce_que;
    j["chemin"] = etat.chemin;
    return j;
}

std::string serialiser_etat_moteur(const EtatMoteur& etat) { return json_compact(json_etat_moteur(etat)); }

std::string serialiser_etats_moteurs(const std::vector<EtatMoteur>& etats) {
    Json liste = Json::array();
    for (const auto& e : etats) liste.push_back(json_etat_moteur(e));
    return json_compact(liste);
}

// Puts `dossier` in front of `path` unless an entry already names it, final bars and ASCII case
// aside. With ':' and '/', adding `/opt/app` to `/usr/bin` gives `/opt/app:/usr/bin`, while
// `/usr/bin:/opt/app/` comes back unchanged: the second entry, from index 9, matches once trimmed.
// An entry already there keeps its place.
std::string path_enfant(std::string_view path, std::string_view dossier, char separateur, char barre) {
    const std::string_view cherche = sans_barres_finales(dossier, barre);
    std::size_t debut = 0;
    for (;;) {
        std::size_t fin = path.find(separateur, debut);
        std::string_view entree = path.substr(debut, fin == std::string_view::npos ? std::string_view::npos : fin - debut);
        if (egal_sans_casse_ascii(sans_barres_finales(entree, barre), cherche)) return std::string(path);
        if (fin == std::string_view::npos) break;
        // After a final separator `debut` equals the length of `path`, which `find` and `substr`
        // accept; the last entry is then empty.
        debut = fin + 1;
    }
    // Joining to an empty `path` would leave a final separator, and POSIX systems read an empty
    // PATH entry as the current directory.
    if (path.empty()) return std::string(dossier);
    std::string resultat(dossier);
    resultat += separateur;
    resultat += path;
    return resultat;
}

plateforme::Commande commande_moteur(const fs::path& programme, const ContexteProgramme& contexte) {
    plateforme::Commande commande{programme.string(), {}, {}};
    const auto& exe = contexte.executable;
    // When the program's folder is unknown, the command is still returned, with no variable set.
    if (!exe || !exe->has_parent_path()) return commande;
    const std::string dossier = decoder_avec_pertes(exe->parent_path().string());
    commande.variables["PATH"] = path_enfant(contexte.path, dossier, SEPARATEUR_PATH, BARRE);
    return commande;
}

std::vector<std::string> sonder_moteur(const fs::path& programme, const ContexteProgramme& contexte,
                                       std::chrono::milliseconds limite) {
    plateforme::Commande commande = commande_moteur(programme, contexte);
    commande.argument("--help");
    auto sortie = plateforme::executer(commande, limite);
    // A failed start and a timeout both give the empty list, so the caller cannot tell them from
    // an engine that reports no back end.
    if (!sortie || sortie->delai_depasse) return {};
    return noms_back_ends(decoder_avec_pertes(sortie->erreurs) + decoder_avec_pertes(sortie->sortie));
}

// Recognizes two line forms: `load_backend: loaded ABC backend` gives `ABC`, and `ggml_abc_init:
// ready` gives `abc`. Names keep the order in which they first appear.
std::vector<std::string> noms_back_ends(std::string_view texte) {
    static constexpr std::string_view CHARGE = "load_backend: loaded ";
    static constexpr std::string_view GGML = "ggml_";
    std::vector<std::string> noms;
    auto ajouter = [&](std::string nom) {
        // Duplicates are compared byte for byte, so `ABC` and `abc` are both kept; `etat_moteur`
        // ignores ASCII case when it searches the list.
        if (!nom.empty() && std::find(noms.begin(), noms.end(), nom) == noms.end()) noms.push_back(std::move(nom));
    };
    for (const std::string& brute : decouper_lignes(texte)) {
        const std::string ligne = rogner(brute);
        const std::string_view l(ligne);
        // When nothing follows the prefix, the trimming has also removed its final space, so the
        // line does not match and gives no name.
        if (l.size() >= CHARGE.size() && l.substr(0, CHARGE.size()) == CHARGE) {
            // The first word after the prefix and any white space.
            std::u32string reste = vers_utf32(l.substr(CHARGE.size()));
            auto debut = std::find_if_not(reste.begin(), reste.end(), est_espace_unicode);
            auto fin = std::find_if(debut, reste.end(), est_espace_unicode);
            ajouter(vers_utf8(std::u32string(debut, fin)));
        } else if (l.substr(0, GGML.size()) == GGML) {
            std::string_view reste = l.substr(GGML.size());
            // Without a ':' or '_' the search gives npos, and `substr` then takes the whole rest
            // of the line.
            ajouter(std::string(reste.substr(0, reste.find_first_of(":_"))));
        }
    }
    return noms;
}

}  // namespace ivorel
