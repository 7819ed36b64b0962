// The tray on a freedesktop desktop. Each icon is a StatusNotifierItem on the
// session bus: it registers with the StatusNotifierWatcher, whose host (the
// panel) reads the image as pixel data, the tooltip, and the menu exported
// with dbusmenu; a left click reaches the icon as Activate. When no watcher,
// or no host behind it, is there, the icon falls back to an XEmbed icon
// (GtkStatusIcon) for the older system trays, and moves back as soon as a
// host appears. The GTK menu is the one source for both: labels changed on
// it reach the host, and a host's click on an item activates it.
#include "cadre/plateau.hpp"

#include <gtk/gtk.h>
#include <libdbusmenu-glib/server.h>
#include <libdbusmenu-gtk/parser.h>
#include <unistd.h>

#include <fmt/format.h>

#include <optional>

// GtkStatusIcon, deprecated, is GTK 3's only client of the XEmbed tray.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace ivorel::cadre {

namespace {

constexpr const char* INTERFACE_ELEMENT = "org.kde.StatusNotifierItem";
constexpr const char* NOM_OBSERVATEUR = "org.kde.StatusNotifierWatcher";
constexpr const char* CHEMIN_OBSERVATEUR = "/StatusNotifierWatcher";

// GDBus answers calls and property reads only for what is declared here, so this text, `appel` and
// `propriete` must change together. A property's type here is also the type of the GVariant that
// `propriete` has to return for it. None of the methods has an output argument, which is why one
// empty reply serves them all.
constexpr const char* XML_ELEMENT = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// True only while the calling thread holds the default main context, as it does during an
// iteration of the loop. Having run the loop earlier is not enough: once the loop has returned,
// this is false on that thread too, unless it acquires the context again.
bool sur_fil_gtk() { return g_main_context_is_owner(g_main_context_default()); }

// Runs `travail` on the event loop and gives its result, or the loop's failure.
template <class T>
Resultat<T> sur_boucle(Application& app, std::function<Resultat<T>()> travail) {
    // The optional lets the result be built inside the closure, since `Resultat<T>` need not have
    // a default value. It is read straight after the wait, so the closure must have run by the
    // time a success is returned; when the loop reports a failure, `r` is left alone.
    std::optional<Resultat<T>> r;
    auto attente = app.executer_et_attendre([&] { r.emplace(travail()); });
    if (!attente) return echec(attente.erreur());
    return std::move(*r);
}

// A PNG image, decoded.
struct Image {
    // An owned reference, held by hand: the struct has no destructor, and copying or moving it
    // copies the bare pointer. Whoever keeps the Image releases the pixbuf once, as
    // `appliquer_image` does before replacing it and `~IconeSni` at the end.
    GdkPixbuf* pixbuf = nullptr;
    std::vector<std::uint8_t> argb;  // network byte order, as the protocol wants it
    int largeur = 0, hauteur = 0;
};

// Decodes the whole file in memory and keeps two forms of it: the pixbuf, which GtkStatusIcon
// takes, and the ARGB bytes, which are sent over the bus.
Resultat<Image> decoder_png(const std::vector<std::uint8_t>& png) {
    GdkPixbufLoader* chargeur = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GError* erreur = nullptr;
    bool lu = gdk_pixbuf_loader_write(chargeur, png.data(), png.size(), &erreur) &&
              gdk_pixbuf_loader_close(chargeur, &erreur);
    if (!lu) {
        std::string message = erreur ? erreur->message : "image illisible";
        if (erreur) g_error_free(erreur);
        if (!lu) gdk_pixbuf_loader_close(chargeur, nullptr);
        g_object_unref(chargeur);
        return echec("image PNG illisible : " + message);
    }
    Image image;
    // The pixbuf belongs to the loader, so a reference is taken before the loader is released.
    image.pixbuf = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(chargeur)));
    g_object_unref(chargeur);
    image.largeur = gdk_pixbuf_get_width(image.pixbuf);
    image.hauteur = gdk_pixbuf_get_height(image.pixbuf);
    const int canaux = gdk_pixbuf_get_n_channels(image.pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(image.pixbuf);
    // Rows may be padded: three RGB pixels take 9 bytes, yet the next row can start at byte 12.
    // Offsets therefore use the row stride and never width times channels.
    const int pas = gdk_pixbuf_get_rowstride(image.pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(image.pixbuf);
    // The cast makes the product a `size_t` from the first factor on, so it is not computed in
    // `int`. A 16 by 16 image reserves 1024 bytes.
    image.argb.reserve(static_cast<std::size_t>(image.largeur) * image.hauteur * 4);
    for (int y = 0; y < image.hauteur; y++) {
        for (int x = 0; x < image.largeur; x++) {
            const guchar* p = pixels + y * pas + x * canaux;
            // The pixbuf stores R, G, B and perhaps A, while the output wants A first. An image
            // without alpha has no fourth byte to read, so it counts as opaque: a pure red pixel
            // becomes ff ff 00 00.
            image.argb.push_back(alpha ? p[3] : 0xff);
            image.argb.push_back(p[0]);
            image.argb.push_back(p[1]);
            image.argb.push_back(p[2]);
        }
    }
    return image;
}

// A menu item that the program and an icon's menu can both hold. It owns its own reference to the
// GTK widget, so the widget survives the menu it sits in and can later go into another one.
class ElementMenuGtk final : public ElementMenu {
public:
    ElementMenuGtk(Application& app, std::string id, GtkWidget* widget)
        : app_(app), id_(std::move(id)), widget_(widget) {
        // A new widget has a floating reference; sinking it makes this object an owner, whatever a
        // menu does with its own reference later.
        g_object_ref_sink(widget_);
        // GTK emits "activate" for a click in the local menu and for one relayed from the panel,
        // so both end in the same callback. The handler carries a bare `this`, hence the
        // disconnection in the destructor.
        g_signal_connect(widget_, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer moi) {
            auto* e = static_cast<ElementMenuGtk*>(moi);
            if (e->sur_activation_) e->sur_activation_();
        }), this);
    }
    ~ElementMenuGtk() override {
        g_signal_handlers_disconnect_by_data(widget_, this);
        // GTK objects are released on the thread that runs GTK; an item
        // dropped elsewhere after the loop has ended is left to the process's end.
        if (sur_fil_gtk()) g_object_unref(widget_);
    }

    std::string id() const override { return id_; }
    Resultat<void> definir_texte(const std::string& texte) override {
        return sur_boucle<void>(app_, [&]() -> Resultat<void> {
            gtk_menu_item_set_label(GTK_MENU_ITEM(widget_), texte.c_str());
            return reussi();
        });
    }

    GtkWidget* widget() const { return widget_; }
    // Replaces the previous callback; an empty one makes a click do nothing. An icon sets it when
    // it takes the item into its menu and clears it when it goes, because the callback points to
    // that icon.
    void sur_activation(std::function<void()> f) { sur_activation_ = std::move(f); }

private:
    Application& app_;
    std::string id_;
    GtkWidget* widget_;
    std::function<void()> sur_activation_;
};

// One tray icon, living on the GTK loop. The constructor only stores its arguments; `construire`
// publishes the icon, and the destructor copes with an icon that was built only in part. From then
// on bus callbacks drive it: `inscrire` registers it when everything is ready, and `hote_present`
// switches between the panel's icon and the XEmbed one. Those callbacks hold a bare pointer to the
// icon, so each source of them has to be cancelled or removed in the destructor.
class IconeSni final : public IconePlateau {
public:
    IconeSni(Application& app, DescriptionIcone description, int numero)
        : app_(app), description_(std::move(description)), numero_(numero) {}
    ~IconeSni() override;

    Resultat<void> construire();
    std::string id() const override { return description_.id; }
    Resultat<void> definir_image(const std::vector<std::uint8_t>& png) override {
        return sur_boucle<void>(app_, [&]() -> Resultat<void> { return appliquer_image(png); });
    }
    Resultat<void> definir_infobulle(const std::string& texte) override {
        return sur_boucle<void>(app_, [&]() -> Resultat<void> {
            // The text is stored before the signals go out, because a host answers them by reading
            // the properties again. The same text serves as Title and as tooltip, hence two
            // signals.
            infobulle_ = texte;
            emettre("NewTitle");
            emettre("NewToolTip");
            if (secours_) gtk_status_icon_set_tooltip_text(secours_, texte.c_str());
            return reussi();
        });
    }

private:
    Resultat<void> appliquer_image(const std::vector<std::uint8_t>& png);
    GVariant* propriete(const char* nom);
    void appel(const char* methode, GVariant* parametres);
    void emettre(const char* signal);
    void signaler(TypeEvenementIcone type, BoutonSouris bouton, EtatBouton etat);
    void ouvrir_menu(const GdkEvent* declencheur);
    bool menu_publie();
    void inscrire();
    static void apres_echec(GError* erreur, gpointer icone);
    void hote_present(bool present);
    void montrer_secours(bool montrer);

    Application& app_;
    DescriptionIcone description_;
    int numero_;
    std::string infobulle_;
    Image image_;
    GtkWidget* menu_ = nullptr;
    DbusmenuServer* serveur_menu_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    GDBusNodeInfo* xml_ = nullptr;
    // Shared by the asynchronous calls of this icon; cancelling it is how their callbacks learn
    // that the icon no longer exists.
    GCancellable* annulation_ = nullptr;
    std::string nom_bus_, chemin_, chemin_menu_;
    // GLib's identifiers for the exported object, the owned name, the name watch and the signal
    // subscription. Zero means not set up, and the destructor relies on that.
    guint objet_ = 0, nom_ = 0, surveillance_ = 0, abonnement_hote_ = 0;
    // The first two are conditions for registering, and `attente_menu_` keeps a second lookup from
    // starting while one is pending.
    bool nom_acquis_ = false, observateur_present_ = false, hote_present_ = false, attente_menu_ = false;
    // Created the first time it is needed, then only shown or hidden.
    GtkStatusIcon* secours_ = nullptr;
};

IconeSni::~IconeSni() {
    if (annulation_) {
        // Cancelling comes first: calls still in flight then end with a cancelled error, and their
        // callbacks check for it before they touch the icon.
        g_cancellable_cancel(annulation_);
        g_object_unref(annulation_);
    }
    if (surveillance_) g_bus_unwatch_name(surveillance_);
    if (nom_) g_bus_unown_name(nom_);
    // The subscription and the exported object are identified by numbers that mean something only
    // on this connection, so they are withdrawn before its reference is dropped.
    if (bus_) {
        if (abonnement_hote_) g_dbus_connection_signal_unsubscribe(bus_, abonnement_hote_);
        if (objet_) g_dbus_connection_unregister_object(bus_, objet_);
        g_object_unref(bus_);
    }
    if (xml_) g_dbus_node_info_unref(xml_);
    if (serveur_menu_) g_object_unref(serveur_menu_);
    if (secours_) g_object_unref(secours_);
    if (menu_) {
        // The items outlive the menu when the program still holds them.
        for (auto& e : description_.menu) {
            // A separator is a null entry, so the cast gives null and it is skipped; it goes with
            // the menu. The parent test also skips items that never got into this menu, as when
            // `construire` stopped at an item that another menu owns.
            auto* element = dynamic_cast<ElementMenuGtk*>(e.get());
            if (element == nullptr || gtk_widget_get_parent(element->widget()) != menu_) continue;
            // The callback captured this icon, so it is cleared. Destroying a container destroys
            // its children, so the item is also taken out first; with no parent left, it can be
            // accepted by the next icon's `construire`.
            element->sur_activation(nullptr);
            gtk_container_remove(GTK_CONTAINER(menu_), element->widget());
        }
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }
    if (image_.pixbuf) g_object_unref(image_.pixbuf);
}

// Decoding comes before any change, so an unreadable PNG leaves the current image in place. The
// new image is stored before the signal, since a host reacts to it by reading IconPixmap.
Resultat<void> IconeSni::appliquer_image(const std::vector<std::uint8_t>& png) {
    auto image = decoder_png(png);
    if (!image) return echec(image.erreur());
    if (image_.pixbuf) g_object_unref(image_.pixbuf);
    image_ = std::move(*image);
    emettre("NewIcon");
    if (secours_) gtk_status_icon_set_from_pixbuf(secours_, image_.pixbuf);
    return reussi();
}

// Runs once, on the GTK loop. Success means that the icon is exported or shown as an XEmbed icon,
// not that a panel has taken it: registration goes on in callbacks after the return. On an error
// the caller drops the icon, and the destructor undoes the steps already taken.
Resultat<void> IconeSni::construire() {
    infobulle_ = description_.infobulle;
    auto image = decoder_png(description_.image_png);
    if (!image) return echec(image.erreur());
    image_ = std::move(*image);

    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    for (auto& e : description_.menu) {
        if (!e) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
            continue;
        }
        auto* element = dynamic_cast<ElementMenuGtk*>(e.get());
        // A GTK widget has one parent at most. This refuses an item that sits in another icon's
        // menu, and also one listed twice here: at its second turn its parent is already `menu_`.
        if (element == nullptr || gtk_widget_get_parent(element->widget()) != nullptr)
            return echec(fmt::format("l'élément de menu « {} » appartient déjà à un autre menu", e->id()));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), element->widget());
        // The identifier is copied into the callback, while the icon is captured by pointer; the
        // destructor clears the callback for that reason.
        element->sur_activation([this, id = e->id()] {
            if (description_.sur_menu) description_.sur_menu(app_, id);
        });
    }
    // GTK 3 widgets start hidden, so without this the entries would be missing from the menu. It
    // does not open the menu.
    gtk_widget_show_all(menu_);

    GError* erreur = nullptr;
    // This is the process's shared session connection, so icons of one program share it and need
    // distinct object paths.
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &erreur);
    if (bus_ == nullptr) {
        // No session bus: the XEmbed icon is all there can be.
        if (erreur) g_error_free(erreur);
        montrer_secours(true);
        // Not an error for the program. `bus_` stays null, which `emettre` checks, so later
        // changes of image or tooltip reach the XEmbed icon alone.
        return reussi();
    }
    // The number keeps paths and names apart. In process 4242, icon 0 gets "/StatusNotifierItem",
    // "/MenuBar" and "org.kde.StatusNotifierItem-4242-1"; icon 1 gets "/StatusNotifierItem/1",
    // "/MenuBar/1" and "org.kde.StatusNotifierItem-4242-2".
    chemin_ = numero_ == 0 ? "/StatusNotifierItem" : fmt::format("/StatusNotifierItem/{}", numero_);
    chemin_menu_ = numero_ == 0 ? "/MenuBar" : fmt::format("/MenuBar/{}", numero_);
    nom_bus_ = fmt::format("org.kde.StatusNotifierItem-{}-{}", getpid(), numero_ + 1);

    annulation_ = g_cancellable_new();
    // The server puts the menu on the bus once its own lookup of the session
    // bus ends, on a GIO thread, which on a busy machine may come after the
    // icon has its name: the icon registers only once the menu is there.
    serveur_menu_ = dbusmenu_server_new(chemin_menu_.c_str());
    DbusmenuMenuitem* racine = dbusmenu_gtk_parse_menu_structure(menu_);
    dbusmenu_server_set_root(serveur_menu_, racine);
    // The server keeps its own reference to the root, so the one received from the parser is given
    // back.
    g_object_unref(racine);

    xml_ = g_dbus_node_info_new_for_xml(XML_ELEMENT, nullptr);
    // One table serves all icons: it holds no state, and the icon concerned comes in as the user
    // data given at registration.
    static const GDBusInterfaceVTable fonctions = {
        // Methods.
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* methode, GVariant* parametres,
            GDBusMethodInvocation* invocation, gpointer moi) {
            static_cast<IconeSni*>(moi)->appel(methode, parametres);
            // Sent for every method, including Scroll, which `appel` ignores; without a reply the
            // caller would wait until its timeout. It leaves after `appel` returns, so a slow
            // handler in the program delays the panel.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        // Properties.
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* nom, GError**,
            gpointer moi) -> GVariant* { return static_cast<IconeSni*>(moi)->propriete(nom); },
        nullptr,
        {},
    };
    // The object is exported before the name is requested, so whoever sees the name appear can
    // already read the properties.
    objet_ = g_dbus_connection_register_object(bus_, chemin_.c_str(), xml_->interfaces[0], &fonctions, this, nullptr,
                                               &erreur);
    if (objet_ == 0) {
        std::string message = erreur ? erreur->message : "";
        if (erreur) g_error_free(erreur);
        return echec("icône non publiée sur le bus de session : " + message);
    }
    nom_ = g_bus_own_name_on_connection(
        bus_, nom_bus_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, gpointer moi) {
            auto* icone = static_cast<IconeSni*>(moi);
            icone->nom_acquis_ = true;
            icone->inscrire();
        },
        nullptr, this, nullptr);
    // GLib reports the initial state as well: when no watcher is running, the second callback is
    // called and shows the XEmbed icon. When a watcher restarts, the first one registers the icon
    // again, as the new watcher does not know it.
    surveillance_ = g_bus_watch_name_on_connection(
        bus_, NOM_OBSERVATEUR, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer moi) {
            auto* icone = static_cast<IconeSni*>(moi);
            icone->observateur_present_ = true;
            icone->inscrire();
        },
        +[](GDBusConnection*, const gchar*, gpointer moi) {
            auto* icone = static_cast<IconeSni*>(moi);
            icone->observateur_present_ = false;
            icone->hote_present(false);
        },
        this, nullptr);
    // A host that comes after the icon registered: the watcher says so.
    abonnement_hote_ = g_dbus_connection_signal_subscribe(
        bus_, nullptr, NOM_OBSERVATEUR, "StatusNotifierHostRegistered", CHEMIN_OBSERVATEUR, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer moi) {
            // Goes through the whole registration again instead of trusting the signal: the answer
            // to the property read decides whether the XEmbed icon is hidden.
            static_cast<IconeSni*>(moi)->inscrire();
        },
        this, nullptr);
    return reussi();
}

// Whether the menu's server has put the menu on the bus: an object for its
// interface at the menu's path is then refused.
bool IconeSni::menu_publie() {
    // The reference count of -1 marks the description as static, so GLib neither counts references
    // to it nor frees it.
    static GDBusInterfaceInfo interface_menu = {-1, const_cast<gchar*>("com.canonical.dbusmenu"), nullptr, nullptr,
                                                nullptr, nullptr};
    static const GDBusInterfaceVTable aucune = {};
    // Works by trying: a connection refuses a second object with the same interface at the same
    // path, so 0 means that the menu is there. The error is not requested, because the refusal is
    // an expected answer. It relies on the menu's server using this same shared connection.
    guint sonde =
        g_dbus_connection_register_object(bus_, chemin_menu_.c_str(), &interface_menu, &aucune, nullptr, nullptr, nullptr);
    if (sonde == 0) return true;
    // The probe is withdrawn at once; left in place, it would itself make the server's own export
    // fail.
    g_dbus_connection_unregister_object(bus_, sonde);
    return false;
}

// Registers with the watcher once the icon's bus name is ours, a watcher is
// there and the menu is on the bus (a host reads the menu as soon as the
// icon registers), then asks whether a host shows the registered items.
void IconeSni::inscrire() {
    // The name, the watcher and the menu become ready in no fixed order. Each event calls this
    // method, the early ones return here, and the last one gets through. Calling it again at any
    // time is therefore expected.
    if (!nom_acquis_ || !observateur_present_) return;
    if (!menu_publie()) {
        // The menu's server learns of the bus from the same lookup, whose
        // answers come back through GIO's threads in no set order: look
        // again once this one ends.
        if (attente_menu_) return;
        attente_menu_ = true;
        // Waiting goes through the loop and does not block it. If the menu is still missing when
        // the lookup ends, `inscrire` finds that out and starts another.
        g_bus_get(
            G_BUS_TYPE_SESSION, annulation_,
            +[](GObject*, GAsyncResult* resultat, gpointer moi) {
                GError* erreur = nullptr;
                GDBusConnection* bus = g_bus_get_finish(resultat, &erreur);
                if (bus == nullptr) return apres_echec(erreur, moi);
                // Only the moment of the answer matters; the icon already holds the connection, so
                // this extra reference is returned.
                g_object_unref(bus);
                auto* icone = static_cast<IconeSni*>(moi);
                icone->attente_menu_ = false;
                icone->inscrire();
            },
            this);
        return;
    }
    g_dbus_connection_call(
        bus_, NOM_OBSERVATEUR, CHEMIN_OBSERVATEUR, NOM_OBSERVATEUR, "RegisterStatusNotifierItem",
        g_variant_new("(s)", numero_ == 0 ? nom_bus_.c_str() : chemin_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
        -1, annulation_,
        +[](GObject* source, GAsyncResult* resultat, gpointer moi) {
            GError* erreur = nullptr;
            GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), resultat, &erreur);
            if (r == nullptr) return apres_echec(erreur, moi);
            g_variant_unref(r);
            auto* icone = static_cast<IconeSni*>(moi);
            // Asked only after the watcher has accepted the icon. A watcher can run with no panel
            // behind it, in which case the registration succeeds and nothing is displayed.
            g_dbus_connection_call(
                icone->bus_, NOM_OBSERVATEUR, CHEMIN_OBSERVATEUR, "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", NOM_OBSERVATEUR, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
                G_DBUS_CALL_FLAGS_NONE, -1, icone->annulation_,
                +[](GObject* source, GAsyncResult* resultat, gpointer moi) {
                    GError* erreur = nullptr;
                    GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), resultat, &erreur);
                    bool present = false;
                    if (r == nullptr) {
                        // Cancellation is checked before `moi` is used, since the icon is then
                        // gone. Any other error leaves `present` false, and the XEmbed icon is
                        // shown.
                        bool annule = g_error_matches(erreur, G_IO_ERROR, G_IO_ERROR_CANCELLED);
                        g_error_free(erreur);
                        if (annule) return;
                    } else {
                        GVariant* v = nullptr;
                        g_variant_get(r, "(v)", &v);
                        // The reply's signature guarantees a variant but not what is inside, so
                        // its type is tested before the boolean is read.
                        present = g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
                        g_variant_unref(v);
                        g_variant_unref(r);
                    }
                    static_cast<IconeSni*>(moi)->hote_present(present);
                },
                icone);
        },
        this);
}

// A registration step that failed: a cancelled one belongs to an icon that
// is gone and touches nothing; otherwise no host shows the icon.
void IconeSni::apres_echec(GError* erreur, gpointer icone) {
    bool annule = g_error_matches(erreur, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(erreur);
    if (!annule) static_cast<IconeSni*>(icone)->hote_present(false);
}

void IconeSni::hote_present(bool present) {
    hote_present_ = present;
    montrer_secours(!present);
}

// May be called repeatedly with the same value. Hiding before the icon was ever needed does
// nothing, and an icon that was hidden keeps its handlers and is shown again as it is.
void IconeSni::montrer_secours(bool montrer) {
    if (!montrer) {
        if (secours_) gtk_status_icon_set_visible(secours_, FALSE);
        return;
    }
    if (secours_ == nullptr) {
        // Starts from the current image and tooltip, which may have changed since `construire`.
        // Once it exists, `appliquer_image` and `definir_infobulle` keep it up to date even while
        // it is hidden.
        secours_ = gtk_status_icon_new_from_pixbuf(image_.pixbuf);
        gtk_status_icon_set_title(secours_, description_.id.c_str());
        gtk_status_icon_set_tooltip_text(secours_, infobulle_.c_str());
        static auto sur_appui = +[](GtkStatusIcon*, GdkEventButton* e, gpointer moi) -> gboolean {
            auto* icone = static_cast<IconeSni*>(moi);
            // Button 1 is left and 3 is right; every other number, 2 or 8 for instance, is
            // reported as the middle one.
            auto b = e->button == 1 ? BoutonSouris::Gauche : e->button == 3 ? BoutonSouris::Droit : BoutonSouris::Milieu;
            // GTK sends a plain press before the double one, so a double click reaches the program
            // as press, release, press, DoubleClic, release. A triple press matches neither test
            // and is not reported.
            if (e->type == GDK_2BUTTON_PRESS) icone->signaler(TypeEvenementIcone::DoubleClic, b, EtatBouton::Enfonce);
            else if (e->type == GDK_BUTTON_PRESS) icone->signaler(TypeEvenementIcone::Clic, b, EtatBouton::Enfonce);
            return TRUE;
        };
        static auto sur_relachement = +[](GtkStatusIcon*, GdkEventButton* e, gpointer moi) -> gboolean {
            auto* icone = static_cast<IconeSni*>(moi);
            auto b = e->button == 1 ? BoutonSouris::Gauche : e->button == 3 ? BoutonSouris::Droit : BoutonSouris::Milieu;
            // The program hears of the release before the menu opens, so its handler can still
            // change labels that the menu is about to show.
            icone->signaler(TypeEvenementIcone::Clic, b, EtatBouton::Relache);
            if (b == BoutonSouris::Droit || (b == BoutonSouris::Gauche && icone->description_.menu_au_clic_gauche))
                icone->ouvrir_menu(reinterpret_cast<GdkEvent*>(e));
            return TRUE;
        };
        g_signal_connect(secours_, "button-press-event", G_CALLBACK(sur_appui), this);
        g_signal_connect(secours_, "button-release-event", G_CALLBACK(sur_relachement), this);
    }
    gtk_status_icon_set_visible(secours_, TRUE);
}

void IconeSni::signaler(TypeEvenementIcone type, BoutonSouris bouton, EtatBouton etat) {
    // The handler is optional. It runs on the GTK loop, which waits until it returns.
    if (!description_.sur_evenement) return;
    EvenementIcone e;
    e.type = type;
    e.id = description_.id;
    e.bouton = bouton;
    e.etat = etat;
    description_.sur_evenement(app_, e);
}

void IconeSni::ouvrir_menu(const GdkEvent* declencheur) {
    // A description without entries has a menu widget all the same; this keeps an empty popup from
    // appearing.
    if (description_.menu.empty()) return;
    // `declencheur` is the mouse event behind the opening, or null when the request came over the
    // bus and there is no GTK event to give.
    gtk_menu_popup_at_pointer(GTK_MENU(menu_), declencheur);
}

// The parameters, such as the coordinates a host sends, are not used: the menu opens at the
// pointer.
void IconeSni::appel(const char* methode, GVariant*) {
    std::string m = methode;
    if (m == "Activate") {
        // The host's primary activation is the left click.
        if (description_.menu_au_clic_gauche) ouvrir_menu(nullptr);
        // The protocol reports a whole click, so the program gets one Relache event with no
        // Enfonce before it, whereas the XEmbed icon sends both.
        signaler(TypeEvenementIcone::Clic, BoutonSouris::Gauche, EtatBouton::Relache);
    } else if (m == "SecondaryActivate") {
        signaler(TypeEvenementIcone::Clic, BoutonSouris::Milieu, EtatBouton::Relache);
    } else if (m == "ContextMenu") {
        // Hosts that do not read the exported menu ask the item to show it.
        ouvrir_menu(nullptr);
    }
}

void IconeSni::emettre(const char* signal) {
    // Nothing is listening until the object is exported, so this returns quietly, also when there
    // is no session bus.
    if (bus_ == nullptr || objet_ == 0) return;
    // A null destination broadcasts the signal. It is sent without arguments, which fits the
    // signals emitted here but not NewStatus, which declares a string.
    g_dbus_connection_emit_signal(bus_, nullptr, chemin_.c_str(), INTERFACE_ELEMENT, signal, nullptr, nullptr);
}

GVariant* IconeSni::propriete(const char* nom) {
    // Builds the list of images: one entry, or none when `vide` is set or no image is held. A 16
    // by 16 icon gives (16, 16, 1024 bytes). The bytes are copied into the variant, so replacing
    // `image_` later does not affect a reply.
    auto pixmaps = [this](bool vide) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
        if (!vide && image_.pixbuf)
            g_variant_builder_add(&b, "(ii@ay)", image_.largeur, image_.hauteur,
                                  g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image_.argb.data(), image_.argb.size(),
                                                            1));
        return g_variant_builder_end(&b);
    };
    std::string n = nom;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(description_.id.c_str());
    if (n == "Title") return g_variant_new_string(infobulle_.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconPixmap") return pixmaps(false);
    // An empty list means that there is no such image, while the type stays the declared one.
    if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return pixmaps(true);
    if (n == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", pixmaps(true), infobulle_.c_str(), "");
    // A left click activates the icon instead of opening the menu.
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(chemin_menu_.c_str());
    // Suits only properties declared as strings. One of another type added to the XML needs its
    // own branch above, or the reply would have the wrong type.
    return g_variant_new_string("");  // IconName, OverlayIconName, AttentionIconName, AttentionMovieName
}

// The program's way to the tray. `initialiser` has to come first, as it supplies the application
// whose loop both creation methods use; before that they return an error. The GTK work is passed
// to the loop, and the caller waits for the finished object.
class PluginPlateau final : public Plugin, public ServicePlateau {
public:
    std::string nom() const override { return "plateau"; }
    Resultat<void> initialiser(Application& app) override {
        app_ = &app;
        return reussi();
    }

    Resultat<std::shared_ptr<ElementMenu>> creer_element(const std::string& id, const std::string& texte,
                                                         bool actif) override {
        if (app_ == nullptr) return echec("le plateau n'est pas initialisé");
        return sur_boucle<std::shared_ptr<ElementMenu>>(*app_, [&]() -> Resultat<std::shared_ptr<ElementMenu>> {
            // The new widget is floating; the ElementMenuGtk built below takes ownership of it.
            GtkWidget* w = gtk_menu_item_new_with_label(texte.c_str());
            gtk_widget_set_sensitive(w, actif);
            return std::shared_ptr<ElementMenu>(std::make_shared<ElementMenuGtk>(*app_, id, w));
        });
    }

    Resultat<std::shared_ptr<IconePlateau>> creer_icone(DescriptionIcone description) override {
        if (app_ == nullptr) return echec("le plateau n'est pas initialisé");
        auto icone = sur_boucle<std::shared_ptr<IconePlateau>>(*app_, [&]() -> Resultat<std::shared_ptr<IconePlateau>> {
            // The number is taken on the loop, which runs one closure at a time, so it needs no
            // lock. It is spent even when `construire` fails: numbers are not reused, and the next
            // icon gets other paths.
            auto i = std::make_shared<IconeSni>(*app_, std::move(description), numero_++);
            auto r = i->construire();
            // The icon is released when the closure returns, so its destructor cleans up on the
            // GTK loop.
            if (!r) return echec(r.erreur());
            return std::shared_ptr<IconePlateau>(i);
        });
        // Only an icon that was built successfully is registered with the application.
        if (icone) app_->enregistrer_icone_plateau(*icone);
        return icone;
    }

private:
    Application* app_ = nullptr;
    int numero_ = 0;
};

}  // namespace

std::unique_ptr<Plugin> plugin_plateau() { return std::make_unique<PluginPlateau>(); }

}  // namespace ivorel::cadre

G_GNUC_END_IGNORE_DEPRECATIONS
