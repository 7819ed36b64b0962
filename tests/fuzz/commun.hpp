// What the fuzz targets share: a scratch folder of the process, removed when
// it ends, and a check whose failure stops the run the way a crash does, so
// that libFuzzer keeps the input that broke the property.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace ivorel::fuzz {

[[noreturn]] inline void echouer(std::string_view propriete, std::string_view detail = {}) {
    std::fprintf(stderr, "propriété violée : %.*s\n", static_cast<int>(propriete.size()), propriete.data());
    if (!detail.empty()) std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
    std::abort();
}

inline void exiger(bool condition, std::string_view propriete, std::string_view detail = {}) {
    if (!condition) echouer(propriete, detail);
}

// A fresh folder under TMPDIR (else /tmp) for this process; it and what it
// holds are removed at exit.
inline const std::filesystem::path& dossier_travail() {
    static const struct Dossier {
        std::filesystem::path chemin;
        Dossier() {
            const char* tmp = std::getenv("TMPDIR");
            std::string modele = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ivorel-fuzz-XXXXXX";
            if (::mkdtemp(modele.data()) == nullptr) echouer("dossier de travail non créé", modele);
            chemin = modele;
        }
        ~Dossier() {
            std::error_code ec;
            std::filesystem::remove_all(chemin, ec);
        }
    } dossier;
    return dossier.chemin;
}

// Empties `dossier` (created when missing) without removing it.
inline void vider(const std::filesystem::path& dossier) {
    std::error_code ec;
    std::filesystem::remove_all(dossier, ec);
    std::filesystem::create_directories(dossier, ec);
    if (ec) echouer("dossier non recréé", dossier.string());
}

}  // namespace ivorel::fuzz
