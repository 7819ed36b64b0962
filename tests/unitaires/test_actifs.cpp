// services-essai: aucun
// Serving the embedded files: the key a request resolves to, the fallbacks,
// content types and the policy header, on a small table made here, then the
// real table generated from the built page.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <regex>

#include "cadre/actifs.hpp"
#include "configuration/configuration.hpp"
#include "configuration/fichiers_interface.hpp"

namespace ivorel::cadre {
namespace {

std::string texte(const std::vector<std::uint8_t>& o) { return {o.begin(), o.end()}; }

// A table of compressed fixtures; the entries keep their buffers alive.
struct TableEssai {
    std::vector<std::string> cles;
    std::vector<std::vector<std::uint8_t>> tampons;
    // Holds addresses into `tampons`, just as `fichiers` points into this vector's storage, so
    // none of the vectors may change once the constructor is done.
    std::vector<FichierEmbarque> entrees;
    FichiersEmbarques fichiers;

    explicit TableEssai(std::vector<std::pair<std::string, std::string>> contenu) {
        for (auto& [cle, donnees] : contenu) {
            // In and out: the encoder reads it as the room available and replaces it with the
            // bytes written, to which the buffer is then trimmed so that the entry's size is the
            // exact compressed length.
            std::size_t taille = BrotliEncoderMaxCompressedSize(donnees.size()) + 64;
            std::vector<std::uint8_t> c(taille);
            EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, donnees.size(),
                                              reinterpret_cast<const std::uint8_t*>(donnees.data()), &taille,
                                              c.data()));
            c.resize(taille);
            cles.push_back(cle);
            tampons.push_back(std::move(c));
        }
        // A second loop, run once `cles` and `tampons` have stopped growing: growth relocates
        // their elements and could leave an entry with a stale address.
        for (std::size_t i = 0; i < cles.size(); ++i) entrees.push_back({cles[i], tampons[i].data(), tampons[i].size()});
        fichiers.entrees = entrees.data();
        fichiers.nombre = entrees.size();
        fichiers.sources_globales = {"'sha256-AAA='"};
        // The page has no sources of its own, so the policy expected with it carries the global
        // hash alone.
        fichiers.sources_documents["/index.html"] = {};
    }
};

// The NUL bytes rule out a plain C string, which would end after four characters; the length here
// is 24.
const std::string POLICE = std::string("wOF2") + std::string(20, '\0');

// Returned as a temporary, the table is built directly in the caller's variable. A copy would keep
// pointing at the vectors of the first object.
TableEssai table_essai() {
    return TableEssai({{"/index.html", "<!doctype html><p>accueil</p>"},
                       {"/assets/app.js", "console.log(1)"},
                       {"/assets/style.css", "p{}"},
                       {"/assets/police.woff2", POLICE},
                       {"/aide.html", "<p>aide</p>"},
                       {"/guide/index.html", "<p>guide</p>"},
                       {"/é t.css", "x{}"}});
}

TEST(CadreActifs, CleDemandee) {
    struct Cas {
        const char* chemin;
        const char* cle;
    };
    // Query and fragment are cut, a final slash dropped, a leading one added, backslashes turned
    // round and percent escapes decoded. A malformed escape stays as written, while a decoded byte
    // that is not UTF-8 becomes U+FFFD, the bytes EF BF BD. That literal is split before "b"
    // because a hexadecimal escape would otherwise swallow the letter as one more digit.
    const Cas cas[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/assets/style.css?v=2#haut", "/assets/style.css"},
        {"/assets/", "/assets"},
        {"/index%2Ehtml", "/index.html"},
        {"/%C3%A9%20t.css", "/\xC3\xA9 t.css"},
        {"/a%FFb", "/a\xEF\xBF\xBD" "b"},
        {"/dossier\\fichier.js", "/dossier/fichier.js"},
        {"/100%", "/100%"},
        {"/%zz", "/%zz"},
        {"index.html", "/index.html"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.chemin);
        EXPECT_EQ(cle_demandee(c.chemin), c.cle);
    }
}

TEST(CadreActifs, ServirAvecRepliTypeEtPolitique) {
    auto t = table_essai();
    const std::string politique = "default-src 'self'; img-src 'self' data:";
    // The base policy has no script-src, so one is added at the end: 'self' first, then the global
    // hash.
    const std::string politique_complete = "default-src 'self'; img-src 'self' data:; script-src 'self' 'sha256-AAA='";
    struct Cas {
        const char* chemin;
        const char* corps;
        const char* type;
        bool avec_politique;
    };
    // The policy goes with the page that is served, not with the type: "/absent.js" falls back to
    // the index and carries the header although it is announced as JavaScript. An unknown path
    // ending in .png gets the same page as text/html.
    const Cas cas[] = {
        {"/", "<!doctype html><p>accueil</p>", "text/html", true},
        {"", "<!doctype html><p>accueil</p>", "text/html", true},
        {"/assets/style.css?x=1#y", "p{}", "text/css", false},
        {"/assets/app.js", "console.log(1)", "text/javascript", false},
        {"/assets/police.woff2", nullptr, "application/font-woff", false},
        {"/aide", "<p>aide</p>", "text/html", true},             // with ".html" added
        {"/guide", "<p>guide</p>", "text/html", true},           // followed by "/index.html"
        {"/assets/", "<!doctype html><p>accueil</p>", "text/html", true},
        {"/index%2Ehtml", "<!doctype html><p>accueil</p>", "text/html", true},
        {"/absent.js", "<!doctype html><p>accueil</p>", "text/javascript", true},  // typed by the path asked for
        {"/absent.png", "<!doctype html><p>accueil</p>", "text/html", true},
        {"/%C3%A9%20t.css", "x{}", "text/css", false},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.chemin);
        auto r = servir_actif(t.fichiers, politique, c.chemin);
        EXPECT_EQ(r.statut, 200);
        EXPECT_EQ(r.type_contenu, c.type);
        // A null body in the table stands for the font, whose NUL bytes a `const char*` could not
        // carry.
        if (c.corps) EXPECT_EQ(texte(r.corps), c.corps);
        else EXPECT_EQ(texte(r.corps), POLICE);
        if (c.avec_politique) {
            // Fatal, since the next lines index the first header.
            ASSERT_EQ(r.entetes.size(), 1u);
            EXPECT_EQ(r.entetes[0].first, "Content-Security-Policy");
            EXPECT_EQ(r.entetes[0].second, politique_complete);
        } else {
            EXPECT_TRUE(r.entetes.empty());
        }
    }
}

TEST(CadreActifs, SansPageNiRepliLaReponseEstUneErreur) {
    // The key "/index.html" is missing from the entries, so neither the path nor the last fallback
    // finds anything to serve.
    TableEssai t(std::vector<std::pair<std::string, std::string>>{{"/assets/app.js", "x"}});
    auto r = servir_actif(t.fichiers, "default-src 'self'", "/rien");
    EXPECT_EQ(r.statut, 500);
    EXPECT_EQ(r.type_contenu, "text/plain");
    EXPECT_FALSE(r.corps.empty());
    // A stored entry that does not decode is not served as if it were empty.
    const std::uint8_t abime[] = {0xFF, 0xFF, 0xFF};
    FichierEmbarque e{"/index.html", abime, sizeof abime};
    FichiersEmbarques f;
    // The table is a pointer and a count, so the address of one local entry makes a table of one.
    // The entry and its bytes must outlive the calls below.
    f.entrees = &e;
    f.nombre = 1;
    EXPECT_FALSE(f.lire("/index.html"));
    EXPECT_EQ(servir_actif(f, "", "/").statut, 500);
}

TEST(CadreActifs, DeuxLecturesDonnentDesTamponsEgauxEtDistincts) {
    auto t = table_essai();
    auto a = t.fichiers.lire("/assets/app.js");
    auto b = t.fichiers.lire("/assets/app.js");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    // Both results are still alive here, so different addresses prove separate buffers rather than
    // one freed and used again.
    EXPECT_NE(a->data(), b->data());
    // Lookup is case-sensitive.
    EXPECT_FALSE(t.fichiers.lire("/assets/App.js"));
}

TEST(CadreActifs, CompleterPolitique) {
    struct Cas {
        const char* politique;
        std::vector<std::string> sources;
        const char* attendu;
    };
    // With no script-src, a new directive starts from 'self' and takes the sources; an existing
    // one keeps its own values and gets them at its end. The third case shows that script-src-elem
    // does not count as script-src, and that an empty source list still adds the directive.
    const Cas cas[] = {
        {"default-src 'self'", {"'sha256-X='"}, "default-src 'self'; script-src 'self' 'sha256-X='"},
        {"default-src 'self'; script-src 'self' blob:", {"'sha256-X='"},
         "default-src 'self'; script-src 'self' blob: 'sha256-X='"},
        {"default-src 'self'; script-src-elem 'none'", {}, "default-src 'self'; script-src-elem 'none'; script-src 'self'"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.politique);
        EXPECT_EQ(completer_politique(c.politique, c.sources), c.attendu);
    }
}

// The real table, generated from the built page: every file in it is named
// by the page or its style sheet, and the page names its script and sheet.
TEST(CadreTableInterface, ChaqueFichierEstReferenceEtLEmpreinteDuScript) {
    auto f = fichiers_interface();
    ASSERT_EQ(NOMBRE_FICHIERS_INTERFACE, f.nombre);
    std::vector<std::string> cles;
    for (std::size_t i = 0; i < f.nombre; ++i) cles.emplace_back(FICHIERS_INTERFACE[i].cle);
    // The binary search below needs sorted keys.
    std::sort(cles.begin(), cles.end());
    ASSERT_TRUE(std::binary_search(cles.begin(), cles.end(), "/index.html"));
    // Matched against the whole key: "/assets/index-Ab3_x-9Z.js" passes, with exactly eight
    // characters after the dash. A font added under another name must be added here too.
    const std::regex forme(
        R"(/assets/(index-[A-Za-z0-9_-]{8}\.(js|css)|(Fraunces-Variable|IBMPlexSans-Variable|IBMPlexMono-Regular|IBMPlexMono-Medium)-[A-Za-z0-9_-]{8}\.woff2)|/index\.html)");
    std::string script, style;
    for (const auto& c : cles) {
        EXPECT_TRUE(std::regex_match(c, forme)) << c;
        // The size test comes first because a shorter key would make the subtraction wrap round
        // and `compare` throw.
        if (c.size() > 3 && c.compare(c.size() - 3, 3, ".js") == 0) script = c;
        if (c.size() > 4 && c.compare(c.size() - 4, 4, ".css") == 0) style = c;
    }
    ASSERT_FALSE(script.empty());
    ASSERT_FALSE(style.empty());

    // The document names the script, then the style sheet, both crossorigin.
    auto page = texte(*f.lire("/index.html"));
    auto pos_script = page.find("<script type=\"module\" crossorigin src=\"" + script + "\"></script>");
    // The closing of the tag is left out of the search, so more attributes may follow the address.
    auto pos_style = page.find("<link rel=\"stylesheet\" crossorigin href=\"" + style + "\"");
    // The order check needs both of these: a missing style sheet gives `npos`, the largest
    // position, which would still compare as after the script.
    EXPECT_NE(pos_script, std::string::npos);
    EXPECT_NE(pos_style, std::string::npos);
    EXPECT_LT(pos_script, pos_style);
    // Every other file is named by the document or the style sheet.
    auto feuille = texte(*f.lire(style));
    for (const auto& c : cles) {
        // The page is where the references start, so nothing has to name it.
        if (c == "/index.html") continue;
        EXPECT_TRUE(page.find(c) != std::string::npos || feuille.find(c) != std::string::npos) << c;
    }

    // The global hash source is the SHA-256 of the script's exact bytes.
    auto octets_script = *f.lire(script);
    unsigned char empreinte[32];
    unsigned int n = 0;
    EVP_Digest(octets_script.data(), octets_script.size(), empreinte, &n, EVP_sha256(), nullptr);
    // 32 bytes encode to 44 characters, and `EVP_EncodeBlock` adds a NUL, on which the conversion
    // to a string below relies.
    unsigned char b64[64] = {};
    EVP_EncodeBlock(b64, empreinte, 32);
    ASSERT_EQ(f.sources_globales.size(), 1u);
    EXPECT_EQ(f.sources_globales[0], "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'");
    // 8 characters for the quote and "sha256-", 44 of base64 and the closing quote make 53.
    EXPECT_EQ(f.sources_globales[0].size(), 53u);
    // The page brings no hash beyond the global one.
    EXPECT_EQ(f.sources_hachage("/index.html"), f.sources_globales);

    // Served: the page with the completed policy, fonts as font-woff.
    auto r = servir_actif(f, POLITIQUE_SECURITE, "/");
    ASSERT_EQ(r.entetes.size(), 1u);
    // The expected text holds only while `POLITIQUE_SECURITE` has no script-src of its own; with
    // one, the hash would be joined to that directive instead.
    EXPECT_EQ(r.entetes[0].second, std::string(POLITIQUE_SECURITE) + "; script-src 'self' " + f.sources_globales[0]);
    for (const auto& c : cles) {
        if (c.find(".woff2") == std::string::npos) continue;
        auto p = servir_actif(f, POLITIQUE_SECURITE, c);
        EXPECT_EQ(p.type_contenu, "application/font-woff");
        EXPECT_TRUE(p.entetes.empty());
    }
}

}  // namespace
}  // namespace ivorel::cadre
