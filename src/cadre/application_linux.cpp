/*
 * Building a desktop application here always fails with one fixed message; both arguments go
 * unused.
 */
#include "cadre/application_commune.hpp"

namespace ivorel::cadre {

Resultat<std::unique_ptr<ApplicationCommune>> construire_application_bureau(Montage, ContexteApplication) {
    return echec("application de bureau indisponible");
}

}  // namespace ivorel::cadre
