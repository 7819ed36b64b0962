// Start to a settings page whose eight start steps are all done: the program
// (its start-up pieces, the real commands over data folders of the bench's
// own, the engine shipped beside the built program probed as at every start)
// against a bare WebKitGTK window serving the same embedded files under the
// same policy, whose page talks to a stand-in host that answers at once
// (tests/interface/hote_factice.js). Both report when the page shows what
// its steps fill in: the footer, the start-at-login switch enabled, the
// settings path, the editors, the history and both lists. Each round starts
// both as child processes, alternately; prints the medians and their ratio
// (the goal is at most 1.5). Needs a display: run it under
// scripts/environnement-prive.sh. A start that does not report within
// ATTENTE_ESSAI ends the bench with a line saying which.
//   bench_page_prete [TOURS]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#include "cadre/linux/bureau.hpp"
#include "cadre/plugin.hpp"
#include "cadre/linux/reponse_webkit.hpp"
#include "chronometre.hpp"
#include "coeur/contexte_programme.hpp"
#include "vue_nue.hpp"
#include "application/commandes.hpp"
#include "configuration/configuration.hpp"
#include "configuration/fichiers_interface.hpp"
#include "plateforme/fichiers.hpp"
#include "application/demarrage_interface.hpp"

namespace {

namespace fs = std::filesystem;

// Watches the document and runs REPORT once when the start has filled the page.
constexpr const char* GUET = R"JS((function () {
  const q = (s) => document.querySelector(s);
  const pret = () => q('#moteurs .choix-option') && q('#modeles .modele') && q('#historique li') &&
    q('#vocabulaire-liste') && q('#version').textContent !== '...' && q('#chemin-reglages').textContent !== '...' &&
    q('#copyright').textContent !== '' && !q('#demarrage').disabled;
  let vu = false;
  const observateur = new MutationObserver(() => {
    if (vu || !q('#demarrage') || !pret()) return;
    vu = true;
    observateur.disconnect();
    REPORT;
  });
  observateur.observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true });
})();)JS";

std::string guet(const char* rapport) {
    std::string s = GUET;
    s.replace(s.find("REPORT"), 6, rapport);
    return s;
}

class PluginGuet : public ivorel::cadre::Plugin {
public:
    std::string nom() const override { return "banc"; }
    std::string script_initial() const override { return guet("window.__ivorel.invoquer('banc_pret', {})"); }
};

// The program: its pieces as start-up assembles them, the commands finding
// the shipped engine beside the built program.
int mode_programme() {
    using namespace ivorel;
    const plateforme::Environnement& env = plateforme::environnement_processus();
    const ContexteProgramme contexte = contexte_programme(env, fs::path(IVOREL_DOSSIER_CONSTRUCTION) / "ivorel");
    auto pieces = pieces_interface(contexte);
    pieces.commandes = [reelles = gestionnaire_commandes()](cadre::Application& app, cadre::Appel& appel) {
        if (appel.commande != "banc_pret") return reelles(app, appel);
        ivorel::banc::annoncer_pret();
        appel.reponse->reussir("null");
        app.quitter(0);
        return true;
    };
    const auto& bureau = cadre::services_bureau_linux();
    auto b = assembler_interface(true, std::move(pieces), bureau, contexte);
    b.plugin(std::make_unique<PluginGuet>());
    auto app = std::move(b).construire(bureau, contexte_sur_fil_dedie(contexte));
    if (!app) {
        std::fprintf(stderr, "bench_page_prete --programme : %s\n", app.erreur().c_str());
        return 101;
    }
    std::_Exit((*app)->executer());
}

void servir(WebKitURISchemeRequest* requete, gpointer) {
    static const auto fichiers = ivorel::fichiers_interface();
    ivorel::cadre::repondre_requete(
        requete, ivorel::cadre::servir_actif(fichiers, ivorel::POLITIQUE_SECURITE, ivorel::cadre::chemin_demande(requete)));
}

// The text of `chemin`, or a line saying which file cannot be read.
ivorel::Resultat<std::string> lire_texte(const char* chemin) {
    std::error_code erreur;
    auto texte = ivorel::plateforme::lire_fichier_entier(chemin, erreur);
    if (!texte) return ivorel::echec(std::string(chemin) + " : " + erreur.message());
    return std::move(*texte);
}

// Every `avant` of `texte` made `apres`.
void remplacer_tout(std::string& texte, std::string_view avant, std::string_view apres) {
    for (std::size_t i = 0; (i = texte.find(avant, i)) != std::string::npos; i += apres.size())
        texte.replace(i, avant.size(), apres);
}

// The stand-in host as a plain script: its one import, the page's generated
// definitions, becomes an object holding what that module exports, and its
// own exports plain functions.
ivorel::Resultat<std::string> hote_en_script() {
    auto hote = lire_texte(IVOREL_HOTE_FACTICE);
    if (!hote) return hote;
    auto definitions = lire_texte(IVOREL_DEFINITIONS_PAGE);
    if (!definitions) return definitions;
    const std::string import = "import * as DEFINITIONS from ";
    const std::size_t debut = hote->find(import);
    if (debut == std::string::npos)
        return ivorel::echec(std::string(IVOREL_HOTE_FACTICE) + " : « " + import + "» introuvable");
    remplacer_tout(*definitions, "export const ", "DEFINITIONS.");
    hote->replace(debut, hote->find('\n', debut) - debut, "const DEFINITIONS = {};\n" + *definitions);
    remplacer_tout(*hote, "export function", "function");
    if (const std::size_t autre = hote->find("\nimport "); autre != std::string::npos)
        return ivorel::echec(std::string(IVOREL_HOTE_FACTICE) + " : un autre import que les définitions, « " +
                             hote->substr(autre + 1, hote->find('\n', autre + 1) - autre - 1) + " »");
    return *hote;
}

// The reference: a bare window and webview, the stand-in host in the page.
int mode_nu() {
    auto hote = hote_en_script();
    if (!hote) {
        std::fprintf(stderr, "bench_page_prete --nu : %s\n", hote.erreur().c_str());
        return 1;
    }
    ivorel::banc::montrer_vue_nue(
        "ivorel", servir,
        *hote + "\nhote_factice(configuration_hote({etat: {historique: [{at: 1797249249, text: 'Bonjour'}]}}));\n" +
            guet("window.webkit.messageHandlers.pret.postMessage('')"));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--programme") == 0) return mode_programme();
    if (argc == 2 && std::strcmp(argv[1], "--nu") == 0) return mode_nu();
    const int tours = argc == 2 ? std::max(1, std::atoi(argv[1])) : 7;

    // The program's data folders: default settings and one dictation in the
    // history, so that every block of the page is drawn.
    char modele[] = "/tmp/ivorel-banc-page.XXXXXX";
    if (mkdtemp(modele) == nullptr) return 1;
    const fs::path dossier = modele;
    const fs::path local = dossier / "local";
    fs::create_directories(local / std::string(ivorel::IDENTIFIANT_APPLICATION));
    std::ofstream(local / std::string(ivorel::IDENTIFIANT_APPLICATION) / "historique.json")
        << R"([{"at": 1797249249, "text": "Bonjour"}])";
    setenv("LOCALAPPDATA", local.c_str(), 1);
    setenv("APPDATA", (dossier / "itinerant").c_str(), 1);

    const auto medianes = ivorel::banc::comparer(argv[0], "--programme", "--nu", tours);
    std::error_code ec;
    fs::remove_all(dossier, ec);
    if (!medianes) {
        std::fprintf(stderr, "bench_page_prete : mesure impossible : %s\n", medianes.erreur().c_str());
        return 1;
    }
    std::printf("démarrage jusqu'à la page aux huit étapes faites, médiane sur %d tours\n", tours);
    std::printf("  programme          : %8.1f ms\n", medianes->a);
    std::printf("  WebKitGTK nu       : %8.1f ms\n", medianes->b);
    std::printf("  rapport            : %8.2f (objectif <= 1.50)\n", medianes->a / medianes->b);
    return 0;
}
