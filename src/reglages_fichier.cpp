// The settings file `reglages.json` in the roaming folder: loading (silent
// fallback to the defaults) and saving through a temporary file and a move.

#include <cerrno>
#include <fstream>
#include <system_error>

#include "dossiers.hpp"
#include "plateforme/erreur_systeme.hpp"
#include "plateforme/fichiers.hpp"
#include "reglages.hpp"
#include "texte_utf8.hpp"

namespace ivorel {

namespace {

// The file's bytes, or nothing when it cannot be opened or read.
std::optional<std::string> lire_octets(const std::filesystem::path& chemin) {
    std::ifstream flux(chemin, std::ios::binary);
    if (!flux) return std::nullopt;
    // Read through the stream (not a buffer iterator) so that a read error,
    // such as a folder in place of the file, sets the stream's state instead
    // of throwing.
    std::string texte;
    char tampon[65536];
    while (flux.read(tampon, sizeof tampon) || flux.gcount() > 0)
        texte.append(tampon, static_cast<std::size_t>(flux.gcount()));
    if (flux.bad()) return std::nullopt;
    return texte;
}

// Whether the file at `chemin` was read but cannot be taken as settings, so
// that replacing it would lose what the user wrote. A missing or unreadable
// file is not.
bool fichier_indecodable(const std::filesystem::path& chemin) {
    auto texte = lire_octets(chemin);
    return texte && (!utf8_valide(*texte) || !decoder_reglages(std::string_view(*texte)).ok());
}

}  // namespace

std::recursive_mutex& verrou_reglages() {
    static std::recursive_mutex verrou;
    return verrou;
}

Resultat<std::filesystem::path> chemin_fichier_reglages(const plateforme::Environnement& env) {
    auto dossier = dossier_reglages(IDENTIFIANT_APPLICATION, env);
    if (!dossier) return echec(dossier.erreur());
    return *dossier / "reglages.json";
}

std::optional<std::string> lire_fichier_reglages(const std::filesystem::path& chemin) {
    auto texte = lire_octets(chemin);
    if (!texte || !utf8_valide(*texte)) return std::nullopt;
    return texte;
}

Reglages charger_reglages(const plateforme::Environnement& env) {
    Reglages reglages = reglages_par_defaut();
    if (auto chemin = chemin_fichier_reglages(env)) {
        if (auto texte = lire_fichier_reglages(*chemin)) {
            if (auto lu = decoder_reglages(std::string_view(*texte))) reglages = std::move(*lu);
        }
    }
    normaliser_reglages(reglages);
    return reglages;
}

Resultat<Reglages> enregistrer_reglages(const Reglages& reglages, const plateforme::Environnement& env) {
    Reglages copie = reglages;
    normaliser_reglages(copie);

    auto dossier = dossier_reglages(IDENTIFIANT_APPLICATION, env);
    if (!dossier) return echec(dossier.erreur());
    const std::filesystem::path cible = *dossier / "reglages.json";
    const std::filesystem::path mis_de_cote = *dossier / "reglages.json.invalide";

    // Two saves must not write the temporary file at once, and a caller's
    // load–change–save must not be interleaved with another save.
    std::scoped_lock verrou(verrou_reglages());

    std::error_code ec;
    std::filesystem::create_directories(*dossier, ec);
    if (ec) return echec("Répertoire de configuration non créé : " + plateforme::texte_erreur_systeme(ec));

    // Written to reglages.json.tmp, then moved over reglages.json; a failed
    // move leaves the temporary file, which the next save empties.
    auto remplace = plateforme::remplacer_fichier(
        cible, ".tmp", texte_reglages(copie), plateforme::DROITS_ORDINAIRES, plateforme::SiEchec::garder_provisoire,
        [&]() -> Resultat<void> {
            // A file that loads as the defaults still holds the user's
            // words: keep it aside rather than replace it.
            if (!fichier_indecodable(cible)) return reussi();
            std::error_code erreur;
            std::filesystem::rename(cible, mis_de_cote, erreur);
            if (erreur) return echec(plateforme::texte_erreur_systeme(erreur));
            return reussi();
        });
    if (!remplace) {
        if (remplace.etape() == plateforme::EtapeRemplacement::ecriture)
            return echec("Écriture impossible : " + remplace.erreur());
        return echec("Enregistrement impossible : " + remplace.erreur());
    }
    return copie;
}

Resultat<Reglages> modifier_reglages(const std::function<void(Reglages&)>& changer,
                                     const plateforme::Environnement& env) {
    std::scoped_lock verrou(verrou_reglages());
    Reglages reglages = charger_reglages(env);
    changer(reglages);
    return enregistrer_reglages(reglages, env);
}

}  // namespace ivorel
