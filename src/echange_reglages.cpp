#include "echange_reglages.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <system_error>

namespace ivorel {

Resultat<std::string> repondre_reglages(const Resultat<Reglages>& issue) {
    if (!issue) return echec(issue.erreur());
    return texte_reglages_compact(*issue);
}

namespace commandes {

Resultat<std::string> lire_reglages(const plateforme::Environnement& env) {
    Reglages reglages = ivorel::reglages_par_defaut();
    auto chemin = chemin_fichier_reglages(env);
    if (!chemin) {
        fmt::print(stderr, "{}\n", chemin.erreur());
    } else {
        // Held from the read to the rename, so that a file saved meanwhile
        // is never the one set aside.
        std::scoped_lock verrou(verrou_reglages());
        if (auto texte = lire_fichier_reglages(*chemin)) {
            auto lu = decoder_reglages(std::string_view(*texte));
            if (lu) {
                reglages = std::move(*lu);
            } else {
                fmt::print(stderr, "Settings file is invalid ({}), falling back to defaults\n", lu.erreur());
                auto mis_de_cote = *chemin;
                mis_de_cote.replace_extension(".json.invalide");
                std::error_code ec;
                std::filesystem::rename(*chemin, mis_de_cote, ec);  // a failure leaves the file; nothing to report
            }
        }
    }
    normaliser_reglages(reglages);
    return repondre_reglages(reglages);
}

Resultat<std::string> ecrire_reglages(const Reglages& reglages, const plateforme::Environnement& env) {
    return repondre_reglages(enregistrer_reglages(reglages, env));
}

Resultat<std::string> reglages_par_defaut() { return repondre_reglages(ivorel::reglages_par_defaut()); }

}  // namespace commandes

}  // namespace ivorel
