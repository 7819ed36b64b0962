// The page bridge's message handler: arbitrary bytes as the text of a message
// that the page sends, decoded and delivered as the desktop runtime does it
// (the program's allow-list and framework commands, then the program's
// command handler, here one that answers with what it was given).
//
// Properties: every message is answered; one that is not a JSON object with
// a string "commande", nests deeper than the bound, or has an "octets" that
// is not a list of whole numbers from 0 to 255, is refused with the decode
// error and reaches no handler; any other reaches the handler under its own
// name (a program command) with its arguments, or its bytes, as nlohmann's
// parser reads them, and is never refused as undecodable.
// couche: application

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cadre/acces.hpp"
#include "cadre/appel.hpp"
#include "doubles/application_sans_ecran.hpp"
#include "commun.hpp"
#include "configuration/configuration.hpp"
#include "configuration/fichiers_interface.hpp"
#include "base/json.hpp"

using namespace ivorel;

namespace {

// The headless runtime, with the page's listeners dropped between two inputs
// as a reload of the page drops them.
class Application final : public cadre::ApplicationSansEcran {
public:
    using ApplicationSansEcran::ApplicationSansEcran;
    using ApplicationSansEcran::oublier_ecouteurs;
};

// What the program's handler last received.
struct Recu {
    std::string commande;
    bool octets = false;
};

struct Monde {
    std::optional<Recu> recu;
    std::unique_ptr<Application> app;

    Monde() {
        cadre::Montage montage;
        montage.commandes = [this](cadre::Application&, cadre::Appel& appel) {
            recu = Recu{appel.commande, appel.octets.has_value()};
            appel.reponse->reussir(appel.octets ? json_compact(Json(*appel.octets)) : json_compact(appel.arguments));
            return true;
        };
        app = std::make_unique<Application>(std::move(montage), creer_contexte(fichiers_interface()));
        auto r = app->demarrer();
        if (!r) fuzz::echouer("l'application ne démarre pas", r.erreur());
    }
};

// The text read by nlohmann's own parser, with its nesting (the deepest
// array or object, the outermost counted as 1).
struct Lecture {
    Json valeur;
    std::size_t profondeur = 0;
};

Lecture lire(std::string_view texte) {
    Lecture l;
    l.valeur = Json::parse(
        texte,
        [&](int profondeur, Json::parse_event_t evenement, Json&) {
            if (evenement == Json::parse_event_t::object_start || evenement == Json::parse_event_t::array_start)
                l.profondeur = std::max(l.profondeur, static_cast<std::size_t>(profondeur) + 1);
            return true;
        },
        false);
    return l;
}

// Whether the message's "octets", when it has one, lists bytes: integers
// (nlohmann tells them from numbers with a fraction) from 0 to 255.
bool octets_admis(const Json& message) {
    if (!message.contains("octets")) return true;
    const Json& octets = message["octets"];
    if (!octets.is_array()) return false;
    for (const Json& v : octets) {
        if (!v.is_number_integer()) return false;
        if (v.is_number_unsigned() ? v.get<std::uint64_t>() > 255 : v.get<std::int64_t>() < 0) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    static Monde monde;
    const std::string_view texte(reinterpret_cast<const char*>(donnees), taille);
    const Lecture lecture = lire(texte);
    const Json& message = lecture.valeur;
    const bool decodable = !message.is_discarded() && lecture.profondeur <= cadre::PROFONDEUR_MAX_MESSAGE &&
                           message.is_object() && message.contains("commande") && message["commande"].is_string() &&
                           octets_admis(message);

    monde.recu.reset();
    const cadre::ReponseRecue reponse = monde.app->appeler_message(texte);
    monde.app->oublier_ecouteurs("main");

    fuzz::exiger(reponse.texte != "pas de réponse", "un message est resté sans réponse");
    if (!decodable) {
        fuzz::exiger(!reponse.ok && reponse.texte == cadre::MESSAGE_INVALIDE, "un message indécodable a été pris",
                     reponse.texte);
        fuzz::exiger(!monde.recu, "un message indécodable a atteint le programme");
        return 0;
    }
    fuzz::exiger(reponse.texte != cadre::MESSAGE_INVALIDE, "un message décodable a été refusé");
    const std::string commande = message["commande"].get<std::string>();
    if (cadre::est_commande_cadre(commande)) {
        fuzz::exiger(!monde.recu, "une commande du cadre a atteint le programme", commande);
        return 0;
    }
    fuzz::exiger(monde.recu && monde.recu->commande == commande, "le programme n'a pas reçu la commande", commande);
    const Json attendu = monde.recu->octets ? message["octets"] : message.value("arguments", Json::object());
    fuzz::exiger(reponse.ok && reponse.texte == json_compact(attendu), "le programme n'a pas reçu ce qui était envoyé",
                 reponse.texte);
    return 0;
}
