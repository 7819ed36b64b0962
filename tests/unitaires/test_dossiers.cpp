// services-essai: aucun
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "coeur/dossiers.hpp"
#include "coeur/reglages.hpp"

using ivorel::dossier_donnees;
using ivorel::dossier_reglages;
using ivorel::IDENTIFIANT_APPLICATION;
using ivorel::plateforme::EnvironnementFixe;

namespace {

// One row of the table: the variables set, and for each lookup the parent folder expected from
// them. The test appends "/" and the identifier itself, so "/r" here stands for a result of "/r/"
// + ID.
struct CasDossier {
    const char* nom;
    std::map<std::string, std::string> variables;
    std::optional<std::string> reglages;  // expected roaming folder, nothing: failure
    std::optional<std::string> donnees;   // expected local folder
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CasDossier. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const CasDossier& cas, std::ostream* os) { *os << cas.nom; }

const std::string ID = IDENTIFIANT_APPLICATION;

class Dossiers : public testing::TestWithParam<CasDossier> {};

TEST_P(Dossiers, VariablesPuisReplisLinux) {
    const CasDossier& cas = GetParam();
    // Only the row's variables count: a HOME taken from the machine running the test would make
    // the rows that expect a failure succeed.
    EnvironnementFixe env(cas.variables);

    auto reglages = dossier_reglages(ID, env);
    // ASSERT rather than EXPECT, since the test must stop before it dereferences a result that
    // holds an error.
    if (cas.reglages) {
        ASSERT_TRUE(reglages.ok()) << reglages.erreur();
        EXPECT_EQ(reglages->string(), *cas.reglages + "/" + ID);
    } else {
        ASSERT_FALSE(reglages.ok()) << reglages->string();
        // The error names the Windows variable even though the XDG one and HOME were tried too.
        EXPECT_EQ(reglages.erreur(), "Variable APPDATA absente.");
    }

    // The two lookups succeed or fail apart: with APPDATA alone set to "/r", the first gives "/r/"
    // + ID and this one fails.
    auto donnees = dossier_donnees(ID, env);
    if (cas.donnees) {
        ASSERT_TRUE(donnees.ok()) << donnees.erreur();
        EXPECT_EQ(donnees->string(), *cas.donnees + "/" + ID);
    } else {
        ASSERT_FALSE(donnees.ok()) << donnees->string();
        EXPECT_EQ(donnees.erreur(), "Variable LOCALAPPDATA absente.");
    }
}

// An empty or relative value passes the search on to the next variable, but one that isn't UTF-8
// ends it: "pas_utf8" expects a failure although HOME is "/h". The lambda at the end makes `nom`
// part of the test's name, so each must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cas, Dossiers,
    testing::Values(
        CasDossier{"variables_windows",
                   {{"APPDATA", "/r"}, {"LOCALAPPDATA", "/l"}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}},
                   "/r", "/l"},
        CasDossier{"xdg_quand_absentes",
                   {{"XDG_CONFIG_HOME", "/xc"}, {"XDG_DATA_HOME", "/xd"}, {"HOME", "/h"}},
                   "/xc", "/xd"},
        CasDossier{"vides_comptent_comme_absentes",
                   {{"APPDATA", ""}, {"LOCALAPPDATA", ""}, {"XDG_CONFIG_HOME", "/xc"}, {"XDG_DATA_HOME", "/xd"}},
                   "/xc", "/xd"},
        CasDossier{"home_quand_xdg_vides",
                   {{"XDG_CONFIG_HOME", ""}, {"XDG_DATA_HOME", ""}, {"HOME", "/h"}},
                   "/h/.config", "/h/.local/share"},
        CasDossier{"xdg_relatif_ignore",
                   {{"XDG_CONFIG_HOME", "rel"}, {"XDG_DATA_HOME", "rel"}, {"HOME", "/h"}},
                   "/h/.config", "/h/.local/share"},
        // A relative value (the shell's "~" included, which nobody expands
        // here) counts as unset, whichever variable holds it.
        CasDossier{"windows_relatives_ignorees",
                   {{"APPDATA", "r"}, {"LOCALAPPDATA", "~/l"}, {"XDG_CONFIG_HOME", "/xc"}, {"XDG_DATA_HOME", "/xd"}},
                   "/xc", "/xd"},
        CasDossier{"toutes_relatives_home",
                   {{"APPDATA", "./r"}, {"LOCALAPPDATA", "l"}, {"XDG_CONFIG_HOME", "xc"}, {"XDG_DATA_HOME", "../xd"},
                    {"HOME", "/h"}},
                   "/h/.config", "/h/.local/share"},
        CasDossier{"relatives_sans_home",
                   {{"APPDATA", "r"}, {"LOCALAPPDATA", "l"}, {"XDG_CONFIG_HOME", "xc"}}, std::nullopt, std::nullopt},
        CasDossier{"un_seul_manquant", {{"APPDATA", "/r"}}, "/r", std::nullopt},
        CasDossier{"rien", {}, std::nullopt, std::nullopt},
        CasDossier{"home_vide", {{"HOME", ""}, {"APPDATA", ""}}, std::nullopt, std::nullopt},
        CasDossier{"pas_utf8",
                   {{"APPDATA", "/r\xff"}, {"LOCALAPPDATA", "/l\xed\xa0\x80"}, {"HOME", "/h"}},
                   std::nullopt, std::nullopt}),
    [](const testing::TestParamInfo<CasDossier>& info) { return std::string(info.param.nom); });

// The folder's last part comes from the argument, not from a built-in identifier: another name
// under "/r" and "/l" must come back unchanged, dots included.
TEST(Dossiers, NomDonneEnArgument) {
    EnvironnementFixe env({{"APPDATA", "/r"}, {"LOCALAPPDATA", "/l"}});
    EXPECT_EQ(dossier_reglages("org.falmorex.lumaro.desktop", env)->string(), "/r/org.falmorex.lumaro.desktop");
    EXPECT_EQ(dossier_donnees("org.falmorex.lumaro.desktop", env)->string(), "/l/org.falmorex.lumaro.desktop");
}

}  // namespace
