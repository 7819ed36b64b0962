/*
 * Runs a Python file server as a child process and reads back the requests it logged. The
 * constructor picks a journal file, spawns the script with its standard output on a pipe and
 * blocks until the port line arrives; readiness and addresses both rest on that port. Servers of
 * one test process share a certificate folder, locked while each one starts and removed at exit.
 * The journal is parsed afresh on each read. The free functions prepare and check the contents of
 * transferred files.
 */
#include "support/serveur_https.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>

#include <nlohmann/json.hpp>

#include "doubles/attente_essais.hpp"
#include "support/processus_test.hpp"

extern char** environ;

namespace ivorel::test {

namespace fs = std::filesystem;

namespace {

fs::path dossier_temporaire_systeme() {
    const char* tmp = std::getenv("TMPDIR");
    return (tmp != nullptr && *tmp != '\0') ? fs::path(tmp) : fs::path("/tmp");
}

fs::path creer_dossier_unique(const std::string& prefixe) {
    std::string modele = (dossier_temporaire_systeme() / (prefixe + "XXXXXX")).string();
    // mkdtemp replaces the six X in place, so the string then holds the real path; an empty path
    // reports failure.
    if (mkdtemp(modele.data()) == nullptr) return {};
    return modele;
}

// One authority and one server certificate for the whole test process: the
// server makes them in this folder the first time and reuses them after.
const fs::path& dossier_certificats() {
    static const fs::path dossier = creer_dossier_unique("ivorel-certificats-");
    // Constructed after the folder's path and so destroyed before it, which keeps the path valid
    // while the folder is removed.
    static const struct Nettoyage {
        ~Nettoyage() {
            std::error_code ec;
            fs::remove_all(dossier, ec);
        }
    } nettoyage;
    return dossier;
}

std::mutex& verrou_certificats() {
    static std::mutex m;
    return m;
}

}  // namespace

ServeurHttps::ServeurHttps(fs::path racine, Protocole protocole) : racine_(std::move(racine)), protocole_(protocole) {
    // Held until the constructor returns, so a second server waits until this one has given its
    // port or failed; it also guards the counter below.
    std::lock_guard verrou(verrou_certificats());  // two servers never make the certificates together
    const fs::path& certificats = dossier_certificats();
    if (certificats.empty()) {
        erreur_ = "dossier des certificats non créé";
        return;
    }
    static int compteur = 0;
    journal_ = certificats / ("journal-" + std::to_string(getpid()) + "-" + std::to_string(++compteur) + ".jsonl");

    int tube[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile; the dup2 below gives
    // the server a standard output without that flag.
    if (pipe2(tube, O_CLOEXEC) != 0) {
        erreur_ = "tube non créé";
        return;
    }
    std::string script = std::string(IVOREL_DOSSIER_SOURCES) + "/tests/outils/serveur_https.py";
    std::vector<std::string> args = {PYTHON,      script, "--racine", racine_.string(), "--certificats",
                                     certificats.string(), "--journal", journal_.string()};
    if (protocole_ == Protocole::http) args.push_back("--clair");
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must not change or go away before the
    // spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, tube[1], STDOUT_FILENO);
    int rc = posix_spawn(&pid_, PYTHON, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end, the read below would never see the end of the stream if
    // the server died early.
    close(tube[1]);
    if (rc != 0) {
        pid_ = -1;
        close(tube[0]);
        erreur_ = "python3 non lancé";
        return;
    }

    // Waits for "port N".
    std::string lu;
    auto limite = std::chrono::steady_clock::now() + cadre::ATTENTE_ESSAI;
    while (lu.find('\n') == std::string::npos && std::chrono::steady_clock::now() < limite) {
        pollfd p{tube[0], POLLIN, 0};
        // Short polls let the loop check its deadline again; a timeout or an interrupted call just
        // tries once more.
        if (poll(&p, 1, 200) <= 0) continue;
        char tampon[256];
        ssize_t n = read(tube[0], tampon, sizeof tampon);
        if (n <= 0) break;
        lu.append(tampon, static_cast<std::size_t>(n));
    }
    close(tube[0]);
    // For "port 8443" the conversion starts after the five characters of the prefix and gives
    // 8443. Any other text leaves 0, so pret() stays false and the text goes into the error.
    if (lu.rfind("port ", 0) == 0) port_ = std::atoi(lu.c_str() + 5);
    if (port_ == 0) erreur_ = "le serveur HTTPS de test n'a pas démarré : « " + lu + " »";
}

ServeurHttps::~ServeurHttps() {
    // The guard matters: kill with -1, the value left by a failed start, would signal every
    // process it may reach. Waiting afterwards leaves no zombie and ensures the server is gone
    // before its journal is removed.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int statut = 0;
        waitpid(pid_, &statut, 0);
    }
    std::error_code ec;
    fs::remove(journal_, ec);
}

std::string ServeurHttps::url(std::string_view chemin) const {
    return (protocole_ == Protocole::https ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port_) +
           std::string(chemin);
}

http::Options ServeurHttps::options_http() const {
    http::Options o;
    o.autorite_certificats = (dossier_certificats() / "autorite.pem").string();
    return o;
}

std::vector<RequeteRecue> ServeurHttps::journal() const {
    std::vector<RequeteRecue> requetes;
    std::ifstream f(journal_);
    std::string ligne;
    while (std::getline(f, ligne)) {
        // Parsing without exceptions lets a line that is not complete JSON be skipped; a null or
        // absent range leaves the optional empty.
        auto j = nlohmann::json::parse(ligne, nullptr, false);
        if (j.is_discarded()) continue;
        RequeteRecue r;
        r.chemin = j.value("chemin", "");
        if (j.contains("range") && j["range"].is_string()) r.range = j["range"].get<std::string>();
        requetes.push_back(std::move(r));
    }
    return requetes;
}

void ServeurHttps::vider_journal() const {
    std::ofstream f(journal_, std::ios::trunc);
}

std::string encoder_url(std::string_view texte) {
    static const char* hex = "0123456789ABCDEF";
    std::string r;
    // Unsigned bytes keep isalnum defined and the shift within 0 to 15. A space becomes %20, and a
    // two-byte UTF-8 "é" becomes %C3%A9.
    for (unsigned char c : texte) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            r += static_cast<char>(c);
        } else {
            r += '%';
            r += hex[c >> 4];
            r += hex[c & 15];
        }
    }
    return r;
}

std::vector<char> ecrire_fichier_aleatoire(const fs::path& chemin, std::uint64_t taille, std::uint64_t graine) {
    std::vector<char> octets(taille);
    std::mt19937_64 gen(graine);
    for (std::uint64_t i = 0; i < taille; i += 8) {
        std::uint64_t v = gen();
        // Each number gives eight bytes, lowest first, whatever the machine's byte order. With a
        // size of 10, the second number gives only its two lowest bytes.
        for (std::uint64_t k = 0; k < 8 && i + k < taille; ++k) octets[i + k] = static_cast<char>(v >> (8 * k));
    }
    std::ofstream f(chemin, std::ios::binary | std::ios::trunc);
    f.write(octets.data(), static_cast<std::streamsize>(octets.size()));
    return octets;
}

std::vector<char> lire_fichier(const fs::path& chemin) {
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    std::ifstream f(chemin, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string sha256_hex(const std::vector<char>& octets) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(octets.data(), octets.size(), md, &n, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string r;
    for (unsigned int i = 0; i < n; ++i) {
        // The high half comes first and zeros are kept, so byte 0x0a gives "0a" and the 32 bytes
        // always give 64 characters.
        r += hex[md[i] >> 4];
        r += hex[md[i] & 15];
    }
    return r;
}

}  // namespace ivorel::test
