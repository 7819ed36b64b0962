// outil-autonome
// A stand-in for the transcription engine, for tests: it takes the engine's
// command lines, records them, and prints and ends as the test asks.
//
// Controls: a JSON object read from the file that the environment variable
// MOTEUR_FACTICE_CONTROLES names, or else from the file `moteur_factice.json`
// in the folder of the running program (copy the program into a variant
// folder as `whisper-cli.exe` and write the file beside it). Without a
// control file the engine prints nothing and exits with 0. Keys, all
// optional:
//
//   "journal"        path of a file to which each run appends one line, the
//                    compact JSON {"arguments":[...],"PATH":"..."}: the
//                    arguments after the program, and the PATH the engine saw
//                    (null when unset)
//   "stdout", "stderr"
//                    texts printed as they stand (no line feed is added)
//   "stdout_hex", "stderr_hex"
//                    the same as bytes in hexadecimal, in place of "stdout" or
//                    "stderr" (for bytes that are not UTF-8)
//   "stdout_fois", "stderr_fois"
//                    how many times each text is printed (default 1), for
//                    outputs larger than a pipe holds
//   "stdout_d_abord" true: standard output is written before standard error
//                    (default: standard error first)
//   "code"           the exit status (default 0)
//   "aide"           an object with the same keys "stdout", "stderr", their
//                    "_hex" and "_fois" forms and "code", used instead of the
//                    above when the only argument is "--help" (the back-end
//                    probe), e.g. {"stderr": "load_backend: loaded CPU backend from x\n"}
//   "verifier_fichiers"
//                    true: like the real engine, a missing "-m" file ends the
//                    run with status 3 and the last stderr line
//                    "error: failed to initialize whisper context", a missing
//                    "-f" file with status 2, before anything else is printed
//   "copie_audio"    path to which the "-f" file is copied (to look at the
//                    WAV after the caller deleted it)
//   "attendre_fichier"
//                    path of a file: a run other than the "--help" probe
//                    waits until it exists before printing (a test holds
//                    the transcription until it has seen what it shows)
//   "attente_ms"     milliseconds to wait after printing, before exiting
//   "bloque"         true: after printing, never end (until killed)
//   "bloque_transcription"
//                    the same, except for the "--help" probe, which ends
//   "enfant_bloque"  path of a file: after printing, start a child that never
//                    ends and holds both output streams open, and write its
//                    process id to that file; the engine itself then exits
//                    (or blocks, with "bloque")
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"

namespace fs = std::filesystem;
using ivorel::Json;

namespace {

Json lire_controles() {
    fs::path chemin;
    if (const char* v = std::getenv("MOTEUR_FACTICE_CONTROLES"); v != nullptr && *v != '\0') {
        chemin = v;
    } else {
        std::error_code e;
        fs::path exe = fs::read_symlink("/proc/self/exe", e);
        if (e) return Json::object();
        chemin = exe.parent_path() / "moteur_factice.json";
    }
    std::ifstream f(chemin, std::ios::binary);
    if (!f) return Json::object();
    std::string texte((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    Json j = Json::parse(texte, nullptr, false);
    if (!j.is_object()) {
        std::fprintf(stderr, "moteur_factice: fichier de contrôle illisible : %s\n", chemin.c_str());
        std::exit(99);
    }
    return j;
}

void ecrire_tout(int fd, const std::string& texte) {
    std::size_t fait = 0;
    while (fait < texte.size()) {
        ssize_t n = ::write(fd, texte.data() + fait, texte.size() - fait);
        if (n < 0) return;
        fait += static_cast<std::size_t>(n);
    }
}

std::string depuis_hex(const std::string& hex) {
    std::string octets;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        octets.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return octets;
}

void imprimer(int fd, const Json& controles, const std::string& cle) {
    std::string texte = controles.contains(cle + "_hex") ? depuis_hex(controles[cle + "_hex"].get<std::string>())
                                                         : controles.value(cle, std::string());
    long fois = controles.value(cle + "_fois", 1L);
    for (long i = 0; i < fois; ++i) ecrire_tout(fd, texte);
}

void journaliser(const std::string& chemin, const std::vector<std::string>& arguments) {
    Json ligne = Json::object();
    ligne["arguments"] = arguments;
    const char* path = std::getenv("PATH");
    ligne["PATH"] = path ? Json(path) : Json(nullptr);
    std::ofstream f(chemin, std::ios::app | std::ios::binary);
    f << ivorel::json_compact(ligne) << '\n';
}

std::string valeur_apres(const std::vector<std::string>& arguments, const std::string& option) {
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
        if (arguments[i] == option) return arguments[i + 1];
    return {};
}

[[noreturn]] void bloquer() {
    for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    Json controles = lire_controles();

    if (controles.contains("journal")) journaliser(controles["journal"].get<std::string>(), arguments);

    bool aide = arguments.size() == 1 && arguments[0] == "--help";
    const Json& reponse = aide && controles.contains("aide") ? controles["aide"] : controles;
    const Json vide = Json::object();

    if (!aide && controles.value("verifier_fichiers", false)) {
        std::error_code e;
        if (!fs::is_regular_file(valeur_apres(arguments, "-m"), e)) {
            ecrire_tout(2, "whisper_init_from_file: failed to open model\n"
                           "error: failed to initialize whisper context\n");
            return 3;
        }
        if (!fs::is_regular_file(valeur_apres(arguments, "-f"), e)) {
            ecrire_tout(2, "error: input file not found\n\n");
            return 2;
        }
    }
    if (!aide && controles.contains("copie_audio")) {
        std::error_code e;
        fs::copy_file(valeur_apres(arguments, "-f"), controles["copie_audio"].get<std::string>(),
                      fs::copy_options::overwrite_existing, e);
    }

    if (!aide && controles.contains("attendre_fichier")) {
        const fs::path feu = controles["attendre_fichier"].get<std::string>();
        std::error_code e;
        while (!fs::exists(feu, e)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    const Json& r = reponse.is_object() ? reponse : vide;
    if (r.value("stdout_d_abord", controles.value("stdout_d_abord", false))) {
        imprimer(1, r, "stdout");
        imprimer(2, r, "stderr");
    } else {
        imprimer(2, r, "stderr");
        imprimer(1, r, "stdout");
    }

    if (controles.contains("enfant_bloque")) {
        std::string fichier_pid = controles["enfant_bloque"].get<std::string>();
        pid_t enfant = ::fork();
        if (enfant == 0) bloquer();
        std::ofstream(fichier_pid) << enfant << '\n';
    }
    if (controles.contains("attente_ms"))
        std::this_thread::sleep_for(std::chrono::milliseconds(controles["attente_ms"].get<long>()));
    if (controles.value("bloque", false)) bloquer();
    if (!aide && controles.value("bloque_transcription", false)) bloquer();
    return r.value("code", 0);
}
