// A stand-in application for the typing and window tests: one window with a
// multi-line text field, in a process of its own.
//   fenetre_cible TITLE
// Writes "FENETRE 0x<xid>" once the window is shown and "FOCUS" each time it
// gets the keyboard focus. Commands on standard input, one per line:
//   lire   → "TEXTE <the field's text as hexadecimal UTF-8>"
//   vider  → empties the field, then "VIDE"
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

GtkTextBuffer* tampon = nullptr;

gboolean sur_commande(GIOChannel* canal, GIOCondition, gpointer) {
    gchar* ligne = nullptr;
    gsize longueur = 0;
    GIOStatus s = g_io_channel_read_line(canal, &ligne, &longueur, nullptr, nullptr);
    if (s != G_IO_STATUS_NORMAL) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    std::string commande(ligne);
    g_free(ligne);
    while (!commande.empty() && (commande.back() == '\n' || commande.back() == '\r')) commande.pop_back();
    if (commande == "lire") {
        GtkTextIter debut, fin;
        gtk_text_buffer_get_bounds(tampon, &debut, &fin);
        gchar* texte = gtk_text_buffer_get_text(tampon, &debut, &fin, FALSE);
        std::printf("TEXTE ");
        for (const char* p = texte; *p; p++) std::printf("%02x", static_cast<unsigned char>(*p));
        std::printf("\n");
        g_free(texte);
    } else if (commande == "vider") {
        gtk_text_buffer_set_text(tampon, "", 0);
        std::printf("VIDE\n");
    }
    std::fflush(stdout);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* fenetre = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(fenetre), argc > 1 ? argv[1] : "fenetre-cible");
    gtk_window_set_default_size(GTK_WINDOW(fenetre), 500, 120);
    GtkWidget* zone = gtk_text_view_new();
    tampon = gtk_text_view_get_buffer(GTK_TEXT_VIEW(zone));
    gtk_container_add(GTK_CONTAINER(fenetre), zone);
    g_signal_connect(fenetre, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
        std::printf("FENETRE 0x%lx\n", gdk_x11_window_get_xid(gtk_widget_get_window(w)));
        std::fflush(stdout);
        return FALSE;
    }), nullptr);
    g_signal_connect(fenetre, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
        std::printf("FOCUS\n");
        std::fflush(stdout);
        return FALSE;
    }), nullptr);
    g_signal_connect(fenetre, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GIOChannel* entree = g_io_channel_unix_new(0);
    g_io_add_watch(entree, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), sur_commande, nullptr);
    gtk_widget_show_all(fenetre);
    gtk_widget_grab_focus(zone);
    gtk_main();
    return 0;
}
