// The program's embedded page in a bare WebKitGTK view, off screen: served
// from the embedded table with the page's policy, as the program serves it,
// with a script of the caller's run at document start (a stand-in host, a
// scenario). That script reports through
//   window.webkit.messageHandlers.rapport.postMessage({cle, valeur})
// and each report is one line "RAPPORT <cle> <json>" on standard output. The
// report "capture" writes a snapshot of the view to the PNG file given and is
// answered by the line "RAPPORT capture-faite null"; "fin" ends the program.
//   page_webkit SCRIPT.js IMAGE.png [LARGEUR HAUTEUR]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "cadre/linux/reponse_webkit.hpp"
#include "configuration/configuration.hpp"
#include "configuration/fichiers_interface.hpp"
#include "base/json.hpp"
#include "rapports.hpp"

namespace {

std::string image_sortie;

void servir(WebKitURISchemeRequest* requete, gpointer) {
    static const auto fichiers = ivorel::fichiers_interface();
    ivorel::cadre::repondre_requete(
        requete, ivorel::cadre::servir_actif(fichiers, ivorel::POLITIQUE_SECURITE, ivorel::cadre::chemin_demande(requete)));
}

void sur_capture(GObject* vue, GAsyncResult* resultat, gpointer) {
    GError* erreur = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(vue), resultat, &erreur);
    if (surface == nullptr) {
        ivorel::test::ecrire_rapport("capture-echec", ivorel::Json(erreur ? erreur->message : ""));
        if (erreur) g_error_free(erreur);
        return;
    }
    cairo_surface_write_to_png(surface, image_sortie.c_str());
    cairo_surface_destroy(surface);
    ivorel::test::ecrire_rapport("capture-faite", nullptr);
}

void sur_rapport(WebKitUserContentManager*, WebKitJavascriptResult* resultat, gpointer vue) {
    char* texte = jsc_value_to_json(webkit_javascript_result_get_js_value(resultat), 0);
    auto m = ivorel::Json::parse(texte ? texte : "null", nullptr, false);
    g_free(texte);
    const std::string cle = m.is_object() ? m.value("cle", std::string()) : std::string();
    ivorel::test::ecrire_rapport(m);
    if (cle == "capture")
        webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(vue), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                     nullptr, sur_capture, nullptr);
    if (cle == "fin") gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage : page_webkit SCRIPT.js IMAGE.png [LARGEUR HAUTEUR]\n");
        return 2;
    }
    std::ifstream f(argv[1], std::ios::binary);
    const std::string script{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    image_sortie = argv[2];
    const int largeur = argc == 5 ? std::atoi(argv[3]) : 1280;
    const int hauteur = argc == 5 ? std::atoi(argv[4]) : 800;
    gtk_init(nullptr, nullptr);

    WebKitWebContext* contexte = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(contexte, "ivorel", servir, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(contexte), "ivorel");
    WebKitUserContentManager* contenu = webkit_user_content_manager_new();
    WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(contenu, us);
    webkit_user_script_unref(us);
    webkit_user_content_manager_register_script_message_handler(contenu, "rapport");
    auto* vue = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexte, "user-content-manager", contenu, nullptr));
    g_signal_connect(contenu, "script-message-received::rapport", G_CALLBACK(sur_rapport), vue);
    // The page's console, for the scenario's diagnostics.
    WebKitSettings* reglages = webkit_web_view_get_settings(vue);
    webkit_settings_set_enable_write_console_messages_to_stdout(reglages, TRUE);

    GtkWidget* fenetre = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(fenetre), largeur, hauteur);
    gtk_widget_set_size_request(GTK_WIDGET(vue), largeur, hauteur);
    gtk_container_add(GTK_CONTAINER(fenetre), GTK_WIDGET(vue));
    gtk_widget_show_all(fenetre);
    webkit_web_view_load_uri(vue, "ivorel://localhost/index.html");
    gtk_main();
    std::fflush(stdout);
    std::_Exit(0);
}
