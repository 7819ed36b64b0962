// The start-up benchmarks' reference: a bare GTK window of the main window's
// size holding a webview on an ephemeral context, the page served by
// `servir` on the scheme `schema`, `script` run at document start. The
// page's message "pret" prints "pret" and ends the process.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

#include "chronometre.hpp"

namespace ivorel::banc {

[[noreturn]] inline void montrer_vue_nue(const char* schema, WebKitURISchemeRequestCallback servir,
                                         const std::string& script) {
    gtk_init(nullptr, nullptr);
    WebKitWebContext* ctx = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(ctx, schema, servir, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(ctx), schema);
    WebKitUserContentManager* contenu = webkit_user_content_manager_new();
    WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(contenu, us);
    webkit_user_script_unref(us);
    g_signal_connect(contenu, "script-message-received::pret",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                         annoncer_pret();
                         std::_Exit(0);
                     }),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler(contenu, "pret");
    auto* vue = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", contenu, nullptr));
    GtkWidget* fenetre = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(fenetre), 560, 640);
    gtk_container_add(GTK_CONTAINER(fenetre), GTK_WIDGET(vue));
    gtk_widget_show_all(fenetre);
    webkit_web_view_load_uri(vue, (std::string(schema) + "://localhost/index.html").c_str());
    gtk_main();
    std::_Exit(0);
}

}  // namespace ivorel::banc
