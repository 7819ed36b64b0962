// One call from a page: a command name, its JSON arguments, the window it came
// from and the channel its answer goes back through.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/resultat.hpp"

namespace ivorel::cadre {

// The answer channel of one call. It is answered exactly once, from any
// thread: the first answer is sent, later ones are dropped. A channel that is
// destroyed without having been answered fails the call, so the page's promise
// never stays pending.
class Reponse {
public:
    // `ok`: `texte` is a JSON value text; otherwise it is the failure message.
    using Envoi = std::function<void(bool ok, std::string texte)>;

    Reponse(std::string commande, Envoi envoi);
    ~Reponse();
    Reponse(const Reponse&) = delete;
    Reponse& operator=(const Reponse&) = delete;

    // Answers with a JSON value (its compact text). False when already answered.
    bool reussir(std::string json);
    // Answers with a failure message. False when already answered.
    bool echouer(std::string message);
    bool repondue() const;

private:
    bool envoyer(bool ok, std::string texte);

    std::string commande_;
    mutable std::mutex mutex_;
    Envoi envoi_;  // emptied once used
};

struct Appel {
    std::string commande;
    Json arguments = Json::object();
    // The raw bytes of a call whose page passed bytes (an ArrayBuffer or a
    // typed array) instead of an object of named arguments; `arguments` is
    // then empty. No named argument can be read from such a call.
    std::optional<std::vector<std::uint8_t>> octets;
    std::string fenetre;  // label of the calling window
    std::shared_ptr<Reponse> reponse;
};

// The deepest nesting of arrays and objects that a page message may have,
// the message object itself counted: far more than any command's arguments
// need, and few enough that nothing which walks a decoded message level by
// level (a copy, a comparison, a serialisation) can run out of stack.
inline constexpr std::size_t PROFONDEUR_MAX_MESSAGE = 256;

// The failure of a page message that cannot be decoded.
inline constexpr std::string_view MESSAGE_INVALIDE = "invalid IPC message";

// The JSON value of a page's text, or nothing when the text is not JSON or
// nests deeper than PROFONDEUR_MAX_MESSAGE.
std::optional<Json> lire_json_page(std::string_view texte);

// A page message decoded into a call: the JSON text {"commande": name,
// "arguments": value} (no "arguments": an empty object), or {"commande":
// name, "octets": [byte values…]} for a call whose arguments were bytes.
// Fails with MESSAGE_INVALIDE, also for an "octets" that is not a list of
// whole numbers from 0 to 255. The window and the answer channel are the
// caller's to fill.
Resultat<Appel> decoder_message(std::string_view texte);

}  // namespace ivorel::cadre
