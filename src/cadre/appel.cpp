#include "cadre/appel.hpp"

#include <fmt/format.h>

namespace ivorel::cadre {

Reponse::Reponse(std::string commande, Envoi envoi) : commande_(std::move(commande)), envoi_(std::move(envoi)) {}

Reponse::~Reponse() {
    if (!repondue()) envoyer(false, fmt::format("Command {} was not answered", commande_));
}

bool Reponse::envoyer(bool ok, std::string texte) {
    Envoi envoi;
    {
        std::lock_guard verrou(mutex_);
        if (!envoi_) return false;
        envoi.swap(envoi_);
    }
    envoi(ok, std::move(texte));
    return true;
}

bool Reponse::reussir(std::string json) { return envoyer(true, std::move(json)); }
bool Reponse::echouer(std::string message) { return envoyer(false, std::move(message)); }

bool Reponse::repondue() const {
    std::lock_guard verrou(mutex_);
    return !envoi_;
}

namespace {

// Whether the arrays and objects of `texte` nest PROFONDEUR_MAX_MESSAGE deep
// at most, counting the brackets outside strings: for a JSON text, exactly
// its nesting. A text that is not JSON is left to the parser to refuse.
bool profondeur_admise(std::string_view texte) {
    std::size_t profondeur = 0;
    bool dans_chaine = false, echappe = false;
    for (const char c : texte) {
        if (dans_chaine) {
            if (echappe) echappe = false;
            else if (c == '\\') echappe = true;
            else if (c == '"') dans_chaine = false;
            continue;
        }
        switch (c) {
            case '"': dans_chaine = true; break;
            case '[':
            case '{':
                if (++profondeur > PROFONDEUR_MAX_MESSAGE) return false;
                break;
            case ']':
            case '}':
                if (profondeur > 0) --profondeur;
                break;
            default: break;
        }
    }
    return true;
}

// The bytes of a message that carries a raw payload ("octets": a list of
// byte values): nothing when it carries none, a failure when its "octets"
// is not a list of whole numbers from 0 to 255.
Resultat<std::optional<std::vector<std::uint8_t>>> octets_du_message(const Json& message) {
    auto it = message.find("octets");
    if (it == message.end()) return std::optional<std::vector<std::uint8_t>>();
    if (!it->is_array()) return echec(std::string(MESSAGE_INVALIDE));
    std::vector<std::uint8_t> octets;
    octets.reserve(it->size());
    for (const Json& v : *it) {
        // Whole numbers only: 1.0 is read as a number with a fraction; -0 is
        // a signed 0.
        const bool octet = v.is_number_unsigned()
                               ? v.get<std::uint64_t>() <= 255
                               : v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 255;
        if (!octet) return echec(std::string(MESSAGE_INVALIDE));
        octets.push_back(static_cast<std::uint8_t>(v.get<std::uint64_t>()));
    }
    return std::optional<std::vector<std::uint8_t>>(std::move(octets));
}

}  // namespace

std::optional<Json> lire_json_page(std::string_view texte) {
    // The bound is checked before anything is built: the parser itself
    // keeps no recursion, but every later walk of the value would.
    if (!profondeur_admise(texte)) return std::nullopt;
    Json valeur = Json::parse(texte, nullptr, false);
    if (valeur.is_discarded()) return std::nullopt;
    return valeur;
}

Resultat<Appel> decoder_message(std::string_view texte) {
    auto message = lire_json_page(texte);
    if (!message || !message->is_object()) return echec(std::string(MESSAGE_INVALIDE));
    auto commande = message->find("commande");
    if (commande == message->end() || !commande->is_string()) return echec(std::string(MESSAGE_INVALIDE));
    Appel appel;
    appel.commande = commande->get<std::string>();
    auto octets = octets_du_message(*message);
    if (!octets) return echec(octets.erreur());
    if (*octets) {
        appel.octets = std::move(**octets);
    } else if (auto arguments = message->find("arguments"); arguments != message->end()) {
        appel.arguments = std::move(*arguments);
    }
    return appel;
}

}  // namespace ivorel::cadre
