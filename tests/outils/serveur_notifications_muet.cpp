// A notification server that takes every call and never answers: it owns
// the freedesktop notification name on the session bus it is given and
// keeps each call unanswered for as long as it runs.
//   serveur_notifications_muet   → "PRET" once the name is owned, then
//                                  "APPEL <method>" for each call received
#include <gio/gio.h>

#include <cstdio>
#include <vector>

namespace {

constexpr const char* INTERFACE = R"XML(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
  </interface>
</node>)XML";

std::vector<GDBusMethodInvocation*> gardees;  // never answered

void sur_appel(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* methode, GVariant*,
               GDBusMethodInvocation* invocation, gpointer) {
    gardees.push_back(invocation);
    std::printf("APPEL %s\n", methode);
    std::fflush(stdout);
}

}  // namespace

int main() {
    GError* erreur = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &erreur);
    if (bus == nullptr) {
        std::printf("ECHEC %s\n", erreur->message);
        return 1;
    }
    GDBusNodeInfo* noeud = g_dbus_node_info_new_for_xml(INTERFACE, nullptr);
    static const GDBusInterfaceVTable table = {&sur_appel, nullptr, nullptr, {}};
    if (g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", noeud->interfaces[0], &table, nullptr,
                                          nullptr, &erreur) == 0) {
        std::printf("ECHEC %s\n", erreur->message);
        return 1;
    }
    g_bus_own_name_on_connection(
        bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_REPLACE,
        [](GDBusConnection*, const gchar*, gpointer) {
            std::printf("PRET\n");
            std::fflush(stdout);
        },
        [](GDBusConnection*, const gchar*, gpointer) {
            std::printf("ECHEC nom refusé\n");
            std::fflush(stdout);
        },
        nullptr, nullptr);
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
    return 0;
}
