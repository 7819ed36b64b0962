// A stand-in for a desktop panel that shows StatusNotifierItems: it owns the
// StatusNotifierWatcher name on the session bus, acts as the host, and
// writes what a panel would show, one line each:
//   PRET                      the watcher name is ours
//   INSCRIT <service>         an item registered
//   INFOBULLE <text>          its tooltip (read again on each NewToolTip)
//   IMAGE <w>x<h> <hex ARGB>  its first pixmap (likewise, on NewIcon)
//   CLIC_GAUCHE_MENU <0|1>    whether a left click opens its menu
//   MENU <a>|<b>|-|<c>        its menu's labels, "-" for a separator
//                             (read again when the menu changes)
// Commands on standard input: "activer" (left click), "secondaire" (middle
// click), "choisir <label>" (a click on that menu item); each answers "FAIT"
// or "ERREUR <text>".
//   hote_sni [--sans-hote]    with --sans-hote the watcher reports no host
//                             until the command "hote".
#include <gio/gio.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* XML = R"XML(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)XML";

GDBusConnection* bus = nullptr;
std::string bus_element, chemin_element, chemin_menu;
bool hote = true;

// A call waits for the program's answer however long a loaded machine makes
// it (the bus answers with an error at once should the program go away): the
// test decides how long it waits for this panel's lines.
constexpr int SANS_LIMITE = G_MAXINT;

void ecrire(const std::string& ligne) {
    std::printf("%s\n", ligne.c_str());
    std::fflush(stdout);
}

GVariant* propriete(const char* nom) {
    GError* erreur = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus, bus_element.c_str(), chemin_element.c_str(),
                                              "org.freedesktop.DBus.Properties", "Get",
                                              g_variant_new("(ss)", "org.kde.StatusNotifierItem", nom),
                                              G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, SANS_LIMITE, nullptr, &erreur);
    if (r == nullptr) {
        ecrire(std::string("ERREUR ") + nom + " : " + erreur->message);
        g_error_free(erreur);
        return nullptr;
    }
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    g_variant_unref(r);
    return v;
}

// What the panel shows of one property of the item (its tooltip, its
// image), read again on each notice of a change. The item may change while
// the panel reads it for the first time: the notices that crossed that read
// are still to be handled when it ends, and a re-read for one of them that
// finds what the first read showed writes no second line. A later notice
// always gives a line, even when the value read is the one shown last: under
// load, notices queue up while the panel waits for the program (a menu
// click), and by the time they are handled the item may have gone through
// other values and come back to that one, which a real panel would show.
struct Vue {
    std::string derniere;
    // Notices counted as they arrive on the bus (the connection's thread, in
    // the order of the messages, replies included), and handled (the loop).
    std::atomic<unsigned> recues{0};
    unsigned traitees = 0;
    // The notices that had arrived when the first read ended.
    unsigned croisees = 0;

    // The first read of a newly registered item: shows it whatever was shown.
    void premiere(const std::string& ligne) {
        derniere = ligne;
        ecrire(ligne);
        croisees = recues.load();
    }
    // A re-read for the notice being handled.
    void relue(const std::string& ligne) {
        ++traitees;
        if (traitees <= croisees && ligne == derniere) return;
        derniere = ligne;
        ecrire(ligne);
    }
};
Vue infobulle_vue, image_vue;

enum class Lecture { Premiere, Notification };

void montrer(Vue& vue, Lecture lecture, const std::string& ligne) {
    if (lecture == Lecture::Premiere) vue.premiere(ligne);
    else vue.relue(ligne);
}

void lire_infobulle(Lecture lecture) {
    if (GVariant* v = propriete("ToolTip")) {
        const char* titre = nullptr;
        g_variant_get_child(v, 2, "&s", &titre);
        montrer(infobulle_vue, lecture, std::string("INFOBULLE ") + titre);
        g_variant_unref(v);
    }
}

void lire_image(Lecture lecture) {
    GVariant* v = propriete("IconPixmap");
    if (v == nullptr) return;
    if (g_variant_n_children(v) == 0) {
        montrer(image_vue, lecture, "IMAGE aucune");
    } else {
        gint32 l, h;
        GVariant* octets = nullptr;
        g_variant_get_child(v, 0, "(ii@ay)", &l, &h, &octets);
        gsize n = 0;
        auto* p = static_cast<const guint8*>(g_variant_get_fixed_array(octets, &n, 1));
        std::string hexa;
        char deux[3];
        for (gsize i = 0; i < n; i++) {
            std::snprintf(deux, sizeof deux, "%02x", p[i]);
            hexa += deux;
        }
        montrer(image_vue, lecture, "IMAGE " + std::to_string(l) + "x" + std::to_string(h) + " " + hexa);
        g_variant_unref(octets);
    }
    g_variant_unref(v);
}

// The menu's layout: every child of the root, with its id.
GVariant* disposition() {
    GError* erreur = nullptr;
    GVariant* r = g_dbus_connection_call_sync(
        bus, bus_element.c_str(), chemin_menu.c_str(), "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), G_VARIANT_TYPE("(u(ia{sv}av))"),
        G_DBUS_CALL_FLAGS_NONE, SANS_LIMITE, nullptr, &erreur);
    if (r == nullptr) {
        ecrire(std::string("ERREUR menu : ") + erreur->message);
        g_error_free(erreur);
    }
    return r;
}

// Calls `f(id, label, separator)` for each item of the menu.
template <class F>
void parcourir(GVariant* reponse, F f) {
    GVariant* racine = g_variant_get_child_value(reponse, 1);
    GVariant* enfants = g_variant_get_child_value(racine, 2);
    for (gsize i = 0; i < g_variant_n_children(enfants); i++) {
        GVariant* boite = g_variant_get_child_value(enfants, i);
        GVariant* enfant = g_variant_get_variant(boite);
        gint32 id;
        GVariant* proprietes = nullptr;
        g_variant_get_child(enfant, 0, "i", &id);
        proprietes = g_variant_get_child_value(enfant, 1);
        const char* label = "";
        const char* type = "";
        g_variant_lookup(proprietes, "label", "&s", &label);
        g_variant_lookup(proprietes, "type", "&s", &type);
        f(id, std::string(label), std::strcmp(type, "separator") == 0);
        g_variant_unref(proprietes);
        g_variant_unref(enfant);
        g_variant_unref(boite);
    }
    g_variant_unref(enfants);
    g_variant_unref(racine);
}

void lire_menu() {
    GVariant* r = disposition();
    if (r == nullptr) return;
    std::string ligne;
    parcourir(r, [&](gint32, const std::string& label, bool separateur) {
        if (!ligne.empty()) ligne += "|";
        ligne += separateur ? "-" : label;
    });
    g_variant_unref(r);
    ecrire("MENU " + ligne);
}

// Listens to the item before reading it, and to its menu before reading
// that: a change made while the panel reads is then read again, never lost
// (the item may change as soon as it has registered).
// The subscriptions to the item registered last, ended when another
// registers (the same connection may register anew).
guint abonnement_element = 0, abonnement_menu = 0;

// Counts the item's notices as they arrive, before the loop handles them.
GDBusMessage* compter_notices(GDBusConnection*, GDBusMessage* message, gboolean entrant, gpointer) {
    if (!entrant || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL) return message;
    const char* interface = g_dbus_message_get_interface(message);
    const char* membre = g_dbus_message_get_member(message);
    if (interface == nullptr || membre == nullptr || std::strcmp(interface, "org.kde.StatusNotifierItem") != 0)
        return message;
    if (std::strcmp(membre, "NewToolTip") == 0) infobulle_vue.recues.fetch_add(1);
    else if (std::strcmp(membre, "NewIcon") == 0) image_vue.recues.fetch_add(1);
    return message;
}

void element_inscrit() {
    if (abonnement_element != 0) g_dbus_connection_signal_unsubscribe(bus, abonnement_element);
    if (abonnement_menu != 0) g_dbus_connection_signal_unsubscribe(bus, abonnement_menu);
    abonnement_menu = 0;
    abonnement_element = g_dbus_connection_signal_subscribe(
        bus, bus_element.c_str(), "org.kde.StatusNotifierItem", nullptr, chemin_element.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*, gpointer) {
            if (std::strcmp(signal, "NewToolTip") == 0) lire_infobulle(Lecture::Notification);
            else if (std::strcmp(signal, "NewIcon") == 0) lire_image(Lecture::Notification);
        },
        nullptr, nullptr);
    lire_infobulle(Lecture::Premiere);
    lire_image(Lecture::Premiere);
    if (GVariant* v = propriete("ItemIsMenu")) {
        ecrire(std::string("CLIC_GAUCHE_MENU ") + (g_variant_get_boolean(v) ? "1" : "0"));
        g_variant_unref(v);
    }
    if (GVariant* v = propriete("Menu")) {
        chemin_menu = g_variant_get_string(v, nullptr);
        g_variant_unref(v);
    }
    abonnement_menu = g_dbus_connection_signal_subscribe(
        bus, bus_element.c_str(), "com.canonical.dbusmenu", nullptr, chemin_menu.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*, gpointer) {
            if (std::strcmp(signal, "LayoutUpdated") == 0 || std::strcmp(signal, "ItemsPropertiesUpdated") == 0)
                lire_menu();
        },
        nullptr, nullptr);
    lire_menu();
}

void sur_methode(GDBusConnection* c, const gchar* expediteur, const gchar*, const gchar*, const gchar* methode,
                 GVariant* parametres, GDBusMethodInvocation* invocation, gpointer) {
    if (std::strcmp(methode, "RegisterStatusNotifierItem") == 0) {
        const char* service = nullptr;
        g_variant_get(parametres, "(&s)", &service);
        // Either a bus name (the item is at /StatusNotifierItem) or a path on the caller's connection.
        if (service[0] == '/') {
            bus_element = expediteur;
            chemin_element = service;
        } else {
            bus_element = service;
            chemin_element = "/StatusNotifierItem";
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
        ecrire(std::string("INSCRIT ") + service);
        std::string complet = bus_element + chemin_element;
        g_dbus_connection_emit_signal(c, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                      "StatusNotifierItemRegistered", g_variant_new("(s)", complet.c_str()), nullptr);
        g_idle_add(+[](gpointer) -> gboolean {
            element_inscrit();
            return G_SOURCE_REMOVE;
        }, nullptr);
        return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* sur_propriete(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* nom, GError**,
                        gpointer) {
    if (std::strcmp(nom, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(hote);
    if (std::strcmp(nom, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    std::string complet = bus_element + chemin_element;
    const char* elements[] = {complet.c_str(), nullptr};
    return g_variant_new_strv(bus_element.empty() ? nullptr : elements, bus_element.empty() ? 0 : 1);
}

void appeler(const char* methode, GVariant* parametres, const char* interface, const std::string& chemin) {
    GError* erreur = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus, bus_element.c_str(), chemin.c_str(), interface, methode, parametres,
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, SANS_LIMITE, nullptr, &erreur);
    if (r == nullptr) {
        ecrire(std::string("ERREUR ") + erreur->message);
        g_error_free(erreur);
        return;
    }
    g_variant_unref(r);
    ecrire("FAIT");
}

gboolean sur_commande(GIOChannel* canal, GIOCondition, gpointer boucle) {
    gchar* ligne = nullptr;
    gsize longueur = 0;
    if (g_io_channel_read_line(canal, &ligne, &longueur, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        g_main_loop_quit(static_cast<GMainLoop*>(boucle));
        return G_SOURCE_REMOVE;
    }
    std::string commande(ligne);
    g_free(ligne);
    while (!commande.empty() && (commande.back() == '\n' || commande.back() == '\r')) commande.pop_back();
    if (commande == "activer") {
        appeler("Activate", g_variant_new("(ii)", 0, 0), "org.kde.StatusNotifierItem", chemin_element);
    } else if (commande == "secondaire") {
        appeler("SecondaryActivate", g_variant_new("(ii)", 0, 0), "org.kde.StatusNotifierItem", chemin_element);
    } else if (commande.rfind("choisir ", 0) == 0) {
        std::string voulu = commande.substr(8);
        gint32 trouve = -1;
        if (GVariant* r = disposition()) {
            parcourir(r, [&](gint32 id, const std::string& label, bool) {
                if (label == voulu) trouve = id;
            });
            g_variant_unref(r);
        }
        if (trouve < 0) ecrire("ERREUR pas d'élément « " + voulu + " »");
        else
            appeler("Event", g_variant_new("(isvu)", trouve, "clicked", g_variant_new_int32(0), 0u),
                    "com.canonical.dbusmenu", chemin_menu);
    } else if (commande == "hote") {
        hote = true;
        g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                      "StatusNotifierHostRegistered", nullptr, nullptr);
        ecrire("FAIT");
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--sans-hote") == 0) hote = false;
    GError* erreur = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &erreur);
    if (bus == nullptr) {
        ecrire(std::string("ERREUR ") + erreur->message);
        return 2;
    }
    g_dbus_connection_add_filter(bus, compter_notices, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(XML, nullptr);
    static const GDBusInterfaceVTable fonctions = {sur_methode, sur_propriete, nullptr, {}};
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &fonctions, nullptr,
                                      nullptr, nullptr);
    GMainLoop* boucle = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name_on_connection(
        bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer) { ecrire("PRET"); },
        +[](GDBusConnection*, const gchar*, gpointer) { ecrire("ERREUR nom du veilleur non obtenu"); }, nullptr,
        nullptr);
    GIOChannel* entree = g_io_channel_unix_new(0);
    g_io_add_watch(entree, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), sur_commande, boucle);
    g_main_loop_run(boucle);
    return 0;
}
