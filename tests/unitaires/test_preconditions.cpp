// services-essai: aucun
// Whether a dictation can run: the model file and the engine program of the
// variant in use.
#include <gtest/gtest.h>

#include "coeur/contexte_programme.hpp"
#include "coeur/transcription.hpp"
#include "coeur/reglages.hpp"
#include "support/dossier_temporaire.hpp"

namespace fs = std::filesystem;
using namespace ivorel;

namespace {

// A machine in a folder: the roaming and local data folders, and the
// running program with its shipped engine folder beside it.
struct Machine {
    // Must stay the first member: the initialisers of env and programme below use it, and members
    // are initialised in declaration order.
    test::DossierTemporaire dossier;
    plateforme::EnvironnementFixe env{{{"APPDATA", (dossier / "roaming").string()},
                                       {"LOCALAPPDATA", (dossier / "local").string()}}};
    fs::path programme = dossier / "programme" / "ivorel";

    // Built anew from env at each call, so a test that removes a variable must do so before
    // calling sys().
    ContexteProgramme sys() const { return contexte_programme(env, programme); }
    // Only composes the path. Nothing exists there until a test writes it, which is how a case
    // leaves the model out.
    fs::path modele(const std::string& fichier) const {
        return dossier / "local" / IDENTIFIANT_APPLICATION / "modeles" / fichier;
    }
    fs::path moteur_embarque() const { return dossier / "programme" / "moteur" / "whisper-cli.exe"; }
};

// When r holds paths, this records a non-fatal failure and returns a value-initialised error, so
// the calling test goes on to its own comparison.
ErreurPrealable erreur_de(const std::variant<CheminsDictee, ErreurPrealable>& r) {
    if (const auto* e = std::get_if<ErreurPrealable>(&r)) return *e;
    ADD_FAILURE() << "chemins trouvés alors qu'une erreur était attendue";
    return {};
}

}  // namespace

TEST(CheminsDictee, LesDeuxFichiersPresents) {
    Machine m;
    test::ecrire_texte(m.modele("ggml-medium.bin"), "modèle");
    test::ecrire_texte(m.moteur_embarque(), "moteur");
    const auto r = chemins_dictee("medium", m.sys());
    const auto* chemins = std::get_if<CheminsDictee>(&r);
    // The streamed message is evaluated only when the assertion fails, so erreur_de is reached
    // only if r holds an error.
    ASSERT_NE(chemins, nullptr) << texte_erreur_prealable(erreur_de(r));
    EXPECT_EQ(chemins->moteur, m.moteur_embarque());
    EXPECT_EQ(chemins->modele, m.modele("ggml-medium.bin"));
}

TEST(CheminsDictee, PremiereEtapeQuiEchoueDecide) {
    // The error carries the identifier as it was given, capital included, while the missing
    // engine's error carries an empty text.
    const ErreurPrealable inconnu_small{ErreurPrealable::ModeleInconnu, "Small"};
    const ErreurPrealable non_telecharge{ErreurPrealable::ModeleNonTelecharge, "small"};
    const ErreurPrealable sans_moteur{ErreurPrealable::MoteurNonInstalle, ""};
    // The cases pin the order identifier, model, engine. With both files absent, "small" must give
    // ModeleNonTelecharge, so the model is judged before the engine.
    const struct {
        const char* nom;
        std::string identifiant;
        bool modele_present;
        bool moteur_present;
        ErreurPrealable attendu;
    } cas[] = {
        {"identifiant avec une capitale", "Small", true, true, inconnu_small},
        {"identifiant vide", "", true, true, {ErreurPrealable::ModeleInconnu, ""}},
        {"modèle présent, pas de moteur", "small", true, false, sans_moteur},
        {"ni l'un ni l'autre : le modèle d'abord", "small", false, false, non_telecharge},
        {"moteur présent, pas de modèle", "small", false, true, non_telecharge},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        Machine m;
        // The file is ggml-small.bin even for "Small" and "", so those two cases are refused for
        // the identifier and not for an absent file.
        if (c.modele_present) test::ecrire_texte(m.modele("ggml-small.bin"), "modèle");
        if (c.moteur_present) test::ecrire_texte(m.moteur_embarque(), "moteur");
        EXPECT_EQ(erreur_de(chemins_dictee(c.identifiant, m.sys())), c.attendu);
    }
}

TEST(CheminsDictee, CeQuiNeComptePasCommeTelecharge) {
    const ErreurPrealable non_telecharge{ErreurPrealable::ModeleNonTelecharge, "small"};
    {
        SCOPED_TRACE("un dossier à la place du fichier");
        Machine m;
        // A folder bearing the model's exact name: a test of mere existence would accept it.
        fs::create_directories(m.modele("ggml-small.bin"));
        test::ecrire_texte(m.moteur_embarque(), "moteur");
        EXPECT_EQ(erreur_de(chemins_dictee("small", m.sys())), non_telecharge);
    }
    {
        SCOPED_TRACE("seulement le fichier partiel d'un téléchargement en cours");
        Machine m;
        test::ecrire_texte(m.modele("ggml-small.bin.partiel"), "début");
        test::ecrire_texte(m.moteur_embarque(), "moteur");
        EXPECT_EQ(erreur_de(chemins_dictee("small", m.sys())), non_telecharge);
    }
    {
        SCOPED_TRACE("dossier de données introuvable");
        Machine m;
        // The engine sits beside the program and stays findable. Only the model's folder depends
        // on this variable, and its absence is reported as a model not downloaded.
        m.env.retirer("LOCALAPPDATA");
        test::ecrire_texte(m.moteur_embarque(), "moteur");
        EXPECT_EQ(erreur_de(chemins_dictee("small", m.sys())), non_telecharge);
    }
}

TEST(CheminsDictee, LeMoteurEstCeluiDeLaVarianteEnUsage) {
    Machine m;
    test::ecrire_texte(m.modele("ggml-small.bin"), "modèle");
    test::ecrire_texte(m.moteur_embarque(), "moteur");
    Reglages r = reglages_par_defaut();
    r.compute = "windows-x64-nvidia";
    // Saved through the same env that sys() uses, so chemins_dictee finds this choice of variant.
    ASSERT_TRUE(enregistrer_reglages(r, contexte_programme(m.env)).ok());
    const ErreurPrealable sans_moteur{ErreurPrealable::MoteurNonInstalle, ""};
    // The shipped engine is on disk, yet the answer is an error: there is no fall back to it when
    // another variant is chosen.
    EXPECT_EQ(erreur_de(chemins_dictee("small", m.sys())), sans_moteur);

    // The downloaded variant's program counts as soon as it is a file; no
    // marker is looked at here.
    const fs::path telecharge =
        m.dossier / "local" / IDENTIFIANT_APPLICATION / "moteurs" / "windows-x64-nvidia" / "whisper-cli.exe";
    test::ecrire_texte(telecharge, "moteur");
    const auto res = chemins_dictee("small", m.sys());
    // Must stop the test here on an error, since std::get would throw on the wrong alternative.
    ASSERT_TRUE(std::holds_alternative<CheminsDictee>(res));
    EXPECT_EQ(std::get<CheminsDictee>(res).moteur, telecharge);
}
