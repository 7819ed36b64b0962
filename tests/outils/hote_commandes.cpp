// The desktop application as the program starts it (its start-up, its page,
// its dispatcher), with a model `small` of its catalog that lives on the
// tests' local HTTPS server, and a script that runs in the program's page
// once it has loaded: it calls commands through the page bridge and reports
// each outcome on standard output, one line "RAPPORT <cle> <json>", then
// "RAPPORT fin true".
//   hote_commandes URL_MODELE AUTORITE_PEM EMPREINTE TAILLE
// The data folders come from the environment (APPDATA, LOCALAPPDATA).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cadre/application_commune.hpp"
#include "cadre/linux/bureau.hpp"
#include "application/commandes.hpp"
#include "application/demarrage_interface.hpp"
#include "plugin_script.hpp"
#include "rapports.hpp"

using namespace ivorel;

namespace {

constexpr const char* SCRIPT = R"JS(
window.addEventListener('load', async () => {
  const h = window.__ivorel;
  const rapport = (cle, valeur) => h.invoquer('rapport', { cle, valeur });
  const issue = (p) => p.then((v) => ({ ok: v }), (e) => ({ erreur: e }));
  try {
    await rapport('plateforme', await issue(h.invoquer('etat_plateforme')));
    await rapport('argument', await issue(h.invoquer('supprimer_modele', {})));
    await rapport('octets', await issue(h.invoquer('supprimer_modele', new Uint8Array([1, 2, 3]))));
    await rapport('inconnue', await issue(h.invoquer('Microphones')));
    const progression = [];
    await h.ecouter('modele-progression', (e) => progression.push(e.payload));
    const telechargement = await issue(h.invoquer('telecharger_modele', { identifiant: 'small' }));
    await rapport('telechargement', telechargement);
    // The final event, sent just before the reply, may be delivered after it.
    const attendue = telechargement.ok ? telechargement.ok.taille_attendue : -1;
    for (let i = 0; i < 40 && !progression.some((p) => p.recus === attendue); ++i)
      await new Promise((r) => setTimeout(r, 50));
    await rapport('progression', progression);
    await rapport('fin', true);
  } catch (e) {
    await rapport('echec', String(e));
  }
});
)JS";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage : hote_commandes URL_MODELE AUTORITE_PEM EMPREINTE TAILLE\n");
        return 2;
    }
    static const std::string url = argv[1], empreinte = argv[3];
    static const Modele modele{"small", "Small", "ggml-small.bin", url, empreinte, "Pour les tests.",
                               std::strtoull(argv[4], nullptr, 10)};
    const plateforme::Environnement& env = plateforme::environnement_processus();
    ContexteProgramme contexte = contexte_programme(env);
    contexte.modeles = std::span<const Modele>(&modele, 1);
    contexte.http.autorite_certificats = argv[2];

    PiecesInterface pieces = pieces_interface(contexte);
    pieces.commandes = [repartir = gestionnaire_commandes()](cadre::Application& app, cadre::Appel& appel) {
        if (appel.commande != "rapport") return repartir(app, appel);
        test::ecrire_rapport(appel.arguments);
        appel.reponse->reussir("null");
        return true;
    };
    const auto& bureau = cadre::services_bureau_linux();
    auto constructeur = assembler_interface(true, std::move(pieces), bureau, contexte);
    constructeur.plugin(std::make_unique<test::PluginScript>("essai", SCRIPT));
    auto app = std::move(constructeur).construire(bureau, contexte_sur_fil_dedie(contexte));
    if (!app) {
        std::fprintf(stderr, "hote_commandes : %s\n", app.erreur().c_str());
        return 101;
    }
    int code = (*app)->executer();
    std::fflush(stdout);
    std::_Exit(code);
}
