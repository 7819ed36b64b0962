// Build-time generator of the embedded front end: reads the built page folder
// and writes a C++ source holding FICHIERS_INTERFACE (every file Brotli-
// compressed, keyed by its absolute path), the SHA-256 hash source of each
// script computed from its exact bytes, and each document's own sources.
// It refuses a document with an inline script (the policy would block it) and
// a reference to an "/assets/" file that the table lacks.
//   generer_fichiers DOSSIER_DIST SORTIE.cpp
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "construction/generateur.hpp"

namespace fs = std::filesystem;

namespace {

const ivorel::construction::Generateur GENERATEUR{"generer_fichiers", {"DOSSIER_DIST SORTIE.cpp"}};

std::vector<unsigned char> lire(const fs::path& chemin) {
    std::ifstream f(chemin, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

bool compresser(const std::vector<unsigned char>& entree, std::vector<unsigned char>& sortie) {
    std::size_t taille = BrotliEncoderMaxCompressedSize(entree.size());
    if (taille == 0) taille = entree.size() + 1024;
    sortie.resize(taille);
    if (!BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, entree.size(), entree.data(), &taille, sortie.data()))
        return false;
    sortie.resize(taille);
    return true;
}

std::string source_sha256(const std::vector<unsigned char>& octets) {
    unsigned char empreinte[EVP_MAX_MD_SIZE];
    unsigned int longueur = 0;
    EVP_Digest(octets.data(), octets.size(), empreinte, &longueur, EVP_sha256(), nullptr);
    unsigned char base64[64] = {};
    EVP_EncodeBlock(base64, empreinte, static_cast<int>(longueur));
    return "'sha256-" + std::string(reinterpret_cast<char*>(base64)) + "'";
}

std::string litteral(const std::string& s) {
    std::string r = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') r += '\\';
        r += c;
    }
    return r + "\"";
}

bool finit_par(const std::string& s, const std::string& fin) {
    return s.size() >= fin.size() && s.compare(s.size() - fin.size(), fin.size(), fin) == 0;
}

int ecrire_table(const fs::path& dist, const fs::path& sortie) {
    std::map<std::string, std::vector<unsigned char>> fichiers;  // key → file bytes
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        std::string cle = "/" + fs::relative(it->path(), dist).generic_string();
        fichiers[cle] = lire(it->path());
    }
    if (ec || fichiers.empty()) {
        GENERATEUR.signaler("dossier illisible ou vide : " + dist.string());
        return 1;
    }

    // Checks: no inline script in a document; every "/assets/…" reference of a
    // document or style sheet names an entry.
    const std::regex script_en_ligne(R"(<script\b(?![^>]*\bsrc\s*=)[^>]*>)", std::regex::icase);
    const std::regex reference(R"((/assets/[A-Za-z0-9._-]+))");
    bool defaut = false;
    for (const auto& [cle, octets] : fichiers) {
        if (!finit_par(cle, ".html") && !finit_par(cle, ".css")) continue;
        std::string texte(octets.begin(), octets.end());
        if (finit_par(cle, ".html") && std::regex_search(texte, script_en_ligne)) {
            GENERATEUR.signaler("script en ligne dans " + cle);
            defaut = true;
        }
        for (std::sregex_iterator m(texte.begin(), texte.end(), reference), fin; m != fin; ++m) {
            if (fichiers.count((*m)[1].str()) == 0) {
                GENERATEUR.signaler(cle + " nomme " + (*m)[1].str() + ", absent");
                defaut = true;
            }
        }
    }
    if (defaut) return 1;

    std::ostringstream out;
    out << "// Generated from the built page by generer_fichiers. Do not edit.\n"
           "#include \"configuration/fichiers_interface.hpp\"\n\nnamespace ivorel {\n\nnamespace {\n";
    std::size_t i = 0;
    std::vector<std::string> sources_globales;
    std::vector<std::string> documents;
    for (const auto& [cle, octets] : fichiers) {
        std::vector<unsigned char> compresse;
        if (!compresser(octets, compresse)) {
            GENERATEUR.signaler("compression impossible : " + cle);
            return 1;
        }
        out << "const std::uint8_t fichier_" << i << "[] = {";
        for (std::size_t k = 0; k < compresse.size(); ++k) {
            if (k % 24 == 0) out << "\n";
            out << static_cast<unsigned>(compresse[k]) << ",";
        }
        out << "\n};\n";
        if (finit_par(cle, ".js")) sources_globales.push_back(source_sha256(octets));
        if (finit_par(cle, ".html")) documents.push_back(cle);
        ++i;
    }
    out << "}  // namespace\n\nextern const cadre::FichierEmbarque FICHIERS_INTERFACE[] = {\n";
    i = 0;
    for (const auto& [cle, _] : fichiers) {
        out << "    {" << litteral(cle) << ", fichier_" << i << ", sizeof fichier_" << i << "},\n";
        ++i;
    }
    out << "};\nextern const std::size_t NOMBRE_FICHIERS_INTERFACE = " << fichiers.size() << ";\n\n";
    out << "cadre::FichiersEmbarques fichiers_interface() {\n    cadre::FichiersEmbarques f;\n"
           "    f.entrees = FICHIERS_INTERFACE;\n    f.nombre = NOMBRE_FICHIERS_INTERFACE;\n";
    for (const auto& s : sources_globales) out << "    f.sources_globales.push_back(" << litteral(s) << ");\n";
    for (const auto& d : documents) out << "    f.sources_documents[" << litteral(d) << "];\n";
    out << "    return f;\n}\n\n}  // namespace ivorel\n";

    fs::create_directories(sortie.parent_path(), ec);
    const fs::path provisoire = sortie.string() + ".partiel";
    {
        std::ofstream f(provisoire, std::ios::binary | std::ios::trunc);
        f << out.str();
        if (!f) {
            GENERATEUR.signaler("écriture impossible : " + provisoire.string());
            return 1;
        }
    }
    fs::rename(provisoire, sortie, ec);
    if (ec) {
        GENERATEUR.signaler(ec.message());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return GENERATEUR.demarrer(argc, argv, [](std::size_t, const std::vector<std::string>& arguments) {
        return ecrire_table(arguments[0], arguments[1]);
    });
}
