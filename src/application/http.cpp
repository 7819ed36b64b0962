// The GET runs on libcurl's multi interface, driven from the caller's thread:
// `get` performs the transfer until the final response is known (its first
// body byte has come, or the transfer ended without a body), and each `lire`
// performs it until some body bytes are buffered. The write callback buffers
// what curl hands over and pauses the transfer while a megabyte is waiting,
// so memory stays bounded whatever the reader does.
#include "application/http.hpp"

#include <curl/curl.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/ascii.hpp"

namespace ivorel::http {

namespace {

constexpr std::size_t PLAFOND_ATTENTE = 1 << 20;
constexpr long TAILLE_TAMPON_CURL = 256 * 1024;
constexpr long REDIRECTIONS_MAX = 30;

void initialiser_curl() {
    static std::once_flag fait;
    std::call_once(fait, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view sans_blancs(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Whether an address is an HTTPS one, by its scheme (case ignored).
bool adresse_https(std::string_view adresse) {
    constexpr std::string_view SCHEMA = "https://";
    return adresse.size() >= SCHEMA.size() && egal_sans_casse_ascii(adresse.substr(0, SCHEMA.size()), SCHEMA);
}

using Horloge = std::chrono::steady_clock;

std::string texte_duree(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
    return fmt::format("{} ms", d.count());
}

}  // namespace

struct Reponse::Etat {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* entetes_requete = nullptr;
    char erreur[CURL_ERROR_SIZE] = {};

    // The head of the final response, once it is known.
    long statut = 0;
    std::vector<std::pair<std::string, std::string>> entetes;
    bool tete_complete = false;

    // Body bytes handed over by curl and not read yet: [lu, attente.size()).
    std::vector<char> attente;
    std::size_t lu = 0;
    bool en_pause = false;

    bool fini = false;
    CURLcode code = CURLE_OK;
    // A failure of the transfer's own: of the multi interface, a stop, a
    // silence that lasted too long.
    std::string texte_multi;

    const std::atomic<bool>* arret = nullptr;
    std::chrono::milliseconds silence_max{0};
    // The start of the present wait, or the last bytes received during it.
    Horloge::time_point dernier_progres = Horloge::now();

    ~Etat() {
        if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
        if (easy != nullptr) curl_easy_cleanup(easy);
        if (multi != nullptr) curl_multi_cleanup(multi);
        if (entetes_requete != nullptr) curl_slist_free_all(entetes_requete);
    }

    std::size_t en_attente() const { return attente.size() - lu; }

    std::string texte_echec() const {
        if (!texte_multi.empty()) return texte_multi;
        std::string raison = erreur[0] != '\0' ? std::string(sans_blancs(erreur)) : curl_easy_strerror(code);
        // A redirect to a scheme left out of the followed ones ends this way;
        // so do other failures (an HTTP/0.9 answer), at an HTTPS address too.
        if (code == CURLE_UNSUPPORTED_PROTOCOL) {
            long redirections = 0;
            char* adresse = nullptr;
            curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirections);
            curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &adresse);
            if (redirections > 0 && adresse != nullptr && !adresse_https(adresse))
                return fmt::format("redirection vers {} refusée, seules les adresses HTTPS sont suivies : {}", adresse,
                                   raison);
        }
        return raison;
    }

    // Takes the head of the response being received as libcurl holds it:
    // the status and the headers of the last request, neither those of an
    // interim 1xx nor those of a redirect it followed. Called once that
    // response is the final one: at its first body byte, or at the end of a
    // transfer that brought no body.
    void prendre_tete() {
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &statut);
        entetes.clear();
        for (curl_header* h = nullptr; (h = curl_easy_nextheader(easy, CURLH_HEADER, -1, h)) != nullptr;)
            entetes.emplace_back(h->name, h->value);
        tete_complete = true;
    }

    // Every line of a head is a sign of life of the server.
    static std::size_t recevoir_entete(char*, std::size_t taille, std::size_t nombre, void* moi) {
        static_cast<Etat*>(moi)->dernier_progres = Horloge::now();
        return taille * nombre;
    }

    static std::size_t recevoir_corps(char* donnees, std::size_t taille, std::size_t nombre, void* moi) {
        auto& e = *static_cast<Etat*>(moi);
        std::size_t n = taille * nombre;
        if (n == 0) return 0;
        // libcurl hands over no body of a redirect it follows: the first body
        // byte is the final response's.
        if (!e.tete_complete) e.prendre_tete();
        if (e.en_attente() >= PLAFOND_ATTENTE) {
            e.en_pause = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        if (e.lu == e.attente.size()) {
            e.attente.clear();
            e.lu = 0;
        }
        e.attente.insert(e.attente.end(), donnees, donnees + n);
        e.dernier_progres = Horloge::now();
        return n;
    }

    // Starts a wait for the server: its silence is counted from now.
    void commencer_attente() { dernier_progres = Horloge::now(); }

    // Lets the transfer go on: performs what the sockets allow, and waits up
    // to INTERVALLE_ARRET for them when nothing came; then ends the transfer
    // if it was asked to stop or if the server has been silent too long.
    void avancer() {
        if (en_pause) {
            en_pause = false;
            curl_easy_pause(easy, CURLPAUSE_CONT);  // may hand over buffered data at once
            if (en_attente() > 0) return;
        }
        std::size_t avant = en_attente();
        bool tete_avant = tete_complete;
        int actifs = 0;
        CURLMcode mc = curl_multi_perform(multi, &actifs);
        if (mc != CURLM_OK) {
            texte_multi = curl_multi_strerror(mc);
            fini = true;
            return;
        }
        int restants = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &restants)) {
            if (msg->msg == CURLMSG_DONE) {
                fini = true;
                code = msg->data.result;
                if (code == CURLE_OK && !tete_complete) prendre_tete();
            }
        }
        if (fini || en_attente() > avant || tete_complete != tete_avant || en_pause) return;
        mc = curl_multi_poll(multi, nullptr, 0, static_cast<int>(INTERVALLE_ARRET.count()), nullptr);
        if (mc != CURLM_OK) {
            texte_multi = curl_multi_strerror(mc);
            fini = true;
        } else if (arret != nullptr && arret->load()) {
            texte_multi = "transfer stopped";
            fini = true;
        } else if (Horloge::now() - dernier_progres >= silence_max) {
            texte_multi = "no data received for " + texte_duree(silence_max);
            fini = true;
        }
    }
};

Reponse::Reponse(std::unique_ptr<Etat> etat) : etat_(std::move(etat)) {}
Reponse::Reponse(Reponse&&) noexcept = default;
Reponse& Reponse::operator=(Reponse&&) noexcept = default;
Reponse::~Reponse() = default;

long Reponse::statut() const { return etat_->statut; }

std::optional<std::string> Reponse::entete(std::string_view nom) const {
    for (const auto& [n, v] : etat_->entetes)
        if (egal_sans_casse_ascii(n, nom)) return v;
    return std::nullopt;
}

Resultat<std::size_t> Reponse::lire(char* tampon, std::size_t taille) {
    Etat& e = *etat_;
    if (taille == 0) return std::size_t{0};
    e.commencer_attente();
    while (e.en_attente() == 0) {
        if (e.fini) {
            if (e.code != CURLE_OK || !e.texte_multi.empty()) return echec(e.texte_echec());
            return std::size_t{0};
        }
        e.avancer();
    }
    std::size_t n = std::min(taille, e.en_attente());
    std::memcpy(tampon, e.attente.data() + e.lu, n);
    e.lu += n;
    return n;
}

Resultat<Reponse> get(const Requete& requete, const Options& options, long* statut_refus) {
    if (statut_refus != nullptr) *statut_refus = 0;
    initialiser_curl();
    auto e = std::make_unique<Reponse::Etat>();
    e->arret = requete.arret;
    e->silence_max = options.silence_max;
    e->easy = curl_easy_init();
    e->multi = curl_multi_init();
    if (e->easy == nullptr || e->multi == nullptr) return echec(curl_easy_strerror(CURLE_OUT_OF_MEMORY));

    CURL* c = e->easy;
    curl_easy_setopt(c, CURLOPT_URL, requete.url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect never leaves TLS: what the transfer reveals (the address,
    // the file) stays encrypted, whatever the digest check says afterwards.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, REDIRECTIONS_MAX);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.autorite_certificats.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, options.autorite_certificats.c_str());
    // HTTP/1.1: pausing and resuming a transfer is what this client relies on,
    // and it is the protocol the tests exercise.
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, TAILLE_TAMPON_CURL);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, e->erreur);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Reponse::Etat::recevoir_entete);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, e.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Reponse::Etat::recevoir_corps);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, e.get());
    for (const auto& [nom, valeur] : requete.entetes) {
        std::string ligne = nom + ": " + valeur;
        curl_slist* suite = curl_slist_append(e->entetes_requete, ligne.c_str());
        if (suite == nullptr) return echec(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
        e->entetes_requete = suite;
    }
    if (e->entetes_requete != nullptr) curl_easy_setopt(c, CURLOPT_HTTPHEADER, e->entetes_requete);

    // A stop asked before anything is sent sends nothing.
    if (e->arret != nullptr && e->arret->load()) return echec("transfer stopped");
    if (CURLMcode mc = curl_multi_add_handle(e->multi, c); mc != CURLM_OK) return echec(curl_multi_strerror(mc));

    e->commencer_attente();
    while (!e->tete_complete && !e->fini) e->avancer();
    // A failure after the head belongs to the body: `lire` reports it once the
    // bytes before it are read.
    if (!e->tete_complete && (e->code != CURLE_OK || !e->texte_multi.empty())) {
        if (statut_refus != nullptr && e->code == CURLE_HTTP_RETURNED_ERROR) {
            long statut = 0;
            curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &statut);
            *statut_refus = statut;
        }
        return echec(e->texte_echec());
    }
    if (e->statut >= 400) {  // should curl ever pass an error status through
        if (statut_refus != nullptr) *statut_refus = e->statut;
        return echec("The requested URL returned error: " + std::to_string(e->statut));
    }
    return Reponse(std::move(e));
}

}  // namespace ivorel::http
