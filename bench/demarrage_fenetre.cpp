// Start to page ready: the program's desktop start-up (context thread,
// plugins, framework window, bridge, embedded files) against a bare WebKitGTK
// window serving the same seven files from memory, in the same run. Each round
// starts both as child processes, alternately, and times from the start of the
// child until it reports that the page's load event has fired. Prints the
// medians and their ratio (the goal is at most 1.3). Needs a display: run it
// under scripts/environnement-prive.sh.
//   bench_demarrage_fenetre [TOURS]
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cadre/application_commune.hpp"
#include "cadre/linux/bureau.hpp"
#include "configuration/fichiers_interface.hpp"
#include "chronometre.hpp"
#include "coeur/contexte_programme.hpp"
#include "vue_nue.hpp"
#include "application/demarrage_interface.hpp"

namespace {

constexpr const char* SIGNAL_PRET = "window.addEventListener('load', () => { REPORT; });";

// The program's way: the same registrations and context as `lancer_interface`,
// plus a plugin whose script reports the page's load event.
class PluginPret : public ivorel::cadre::Plugin {
public:
    std::string nom() const override { return "banc"; }
    std::string script_initial() const override {
        std::string s = SIGNAL_PRET;
        s.replace(s.find("REPORT"), 6, "window.__ivorel.invoquer('pret', {})");
        return s;
    }
};

int mode_cadre() {
    ivorel::PiecesInterface pieces;
    pieces.commandes = [](ivorel::cadre::Application& app, ivorel::cadre::Appel& appel) {
        if (appel.commande != "pret") return false;
        ivorel::banc::annoncer_pret();
        appel.reponse->reussir("null");
        app.quitter(0);
        return true;
    };
    const ivorel::ContexteProgramme programme = ivorel::contexte_programme(ivorel::plateforme::environnement_processus());
    auto b = ivorel::assembler_interface(true, std::move(pieces), ivorel::cadre::services_bureau_linux(), programme);
    b.plugin(std::make_unique<PluginPret>());
    auto app = std::move(b).construire(ivorel::cadre::services_bureau_linux(), ivorel::contexte_sur_fil_dedie(programme));
    if (!app) {
        std::fprintf(stderr, "bench_demarrage_fenetre --cadre : %s\n", app.erreur().c_str());
        return 101;
    }
    int code = (*app)->executer();
    std::_Exit(code);
}

// The reference: a bare window and webview, the files served as they are.
void servir_nu(WebKitURISchemeRequest* requete, gpointer) {
    static const auto fichiers = ivorel::fichiers_interface();
    std::string chemin = webkit_uri_scheme_request_get_path(requete);
    if (chemin.empty() || chemin == "/") chemin = "/index.html";
    auto octets = fichiers.lire(chemin);
    if (!octets) {
        GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "absent");
        webkit_uri_scheme_request_finish_error(requete, e);
        g_error_free(e);
        return;
    }
    const char* type = chemin.ends_with(".js") ? "text/javascript"
                       : chemin.ends_with(".css") ? "text/css"
                       : chemin.ends_with(".woff2") ? "font/woff2"
                                                    : "text/html";
    auto* corps = new std::vector<std::uint8_t>(std::move(*octets));
    GBytes* b = g_bytes_new_with_free_func(corps->data(), corps->size(),
                                           [](gpointer v) { delete static_cast<std::vector<std::uint8_t>*>(v); }, corps);
    GInputStream* flux = g_memory_input_stream_new_from_bytes(b);
    WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(flux, static_cast<gint64>(g_bytes_get_size(b)));
    webkit_uri_scheme_response_set_content_type(r, type);
    webkit_uri_scheme_request_finish_with_response(requete, r);
    g_object_unref(r);
    g_object_unref(flux);
    g_bytes_unref(b);
}

int mode_nu() {
    std::string s = SIGNAL_PRET;
    s.replace(s.find("REPORT"), 6, "window.webkit.messageHandlers.pret.postMessage('')");
    ivorel::banc::montrer_vue_nue("nu", servir_nu, s);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--cadre") == 0) return mode_cadre();
    if (argc == 2 && std::strcmp(argv[1], "--nu") == 0) return mode_nu();
    const int tours = argc == 2 ? std::max(1, std::atoi(argv[1])) : 7;
    const auto medianes = ivorel::banc::comparer(argv[0], "--cadre", "--nu", tours);
    if (!medianes) {
        std::fprintf(stderr, "bench_demarrage_fenetre : mesure impossible : %s\n", medianes.erreur().c_str());
        return 1;
    }
    std::printf("démarrage jusqu'à la page prête, médiane sur %d tours\n", tours);
    std::printf("  programme          : %8.1f ms\n", medianes->a);
    std::printf("  WebKitGTK nu       : %8.1f ms\n", medianes->b);
    std::printf("  rapport            : %8.2f (objectif <= 1.30)\n", medianes->a / medianes->b);
    return 0;
}
