// The desktop application on GTK 3 and WebKitGTK 4.1: the event loop on the
// main thread, the windows and their webviews, the embedded files served on
// the program's own scheme, and the page bridge's transport. The protocol
// itself (allow-list, commands, listeners) is ApplicationCommune's.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include "cadre/appel.hpp"
#include "cadre/application_commune.hpp"
#include "cadre/file_boucle.hpp"
#include "cadre/pont.hpp"
#include "cadre/linux/reponse_webkit.hpp"
#include "cadre/pool.hpp"
#include "plateforme/erreur_systeme.hpp"
#include "plateforme/fichiers.hpp"
#include "plateforme/linux/bureau/x11.hpp"

namespace ivorel::cadre {

namespace {

constexpr const char* SCHEMA = "ivorel";
constexpr const char* ORIGINE = "ivorel://localhost";
// The folders of a page's kept data and of its cache, in its data folder.
constexpr const char* DONNEES_PAGE = "donnees";
constexpr const char* CACHE_PAGE = "cache";

// The page side of the transport: WebKit's message handlers, one answering
// with a promise.
constexpr const char* TRANSPORT = R"JS(Object.freeze({
    envoyer: (texte) => window.webkit.messageHandlers.ivorel.postMessage(texte),
    glisser: () => window.webkit.messageHandlers.ivorel_glisser.postMessage(''),
  }))JS";

bool est_locale(const char* uri) {
    if (uri == nullptr) return false;
    std::string_view u = uri;
    std::string_view o = ORIGINE;
    return u.size() > o.size() && u.substr(0, o.size()) == o && u[o.size()] == '/';
}

std::string texte_gerror(GError* e) {
    std::string t = e != nullptr && e->message != nullptr ? e->message : "erreur inconnue";
    if (e != nullptr) g_error_free(e);
    return t;
}

struct Fenetre {
    std::string label;
    GtkWindow* fenetre = nullptr;
    WebKitWebView* vue = nullptr;
    bool agrandie = false;
};

class ApplicationGtk;

struct Lien {  // what a GTK signal needs to find its window
    ApplicationGtk* app;
    Fenetre* fenetre;
};

class ApplicationGtk final : public ApplicationCommune {
public:
    ApplicationGtk(Montage montage, ContexteApplication contexte)
        : ApplicationCommune(std::move(montage), std::move(contexte)),
          file_([this] { reveiller(); }),
          taches_(std::max(4u, std::thread::hardware_concurrency()), std::chrono::seconds(10)),
          travaux_(512, std::chrono::seconds(10)) {
        file_.adopter_fil();
    }

    ~ApplicationGtk() override {
        arreter_plugins();
        for (auto& [_, f] : fenetres_)
            if (f->fenetre != nullptr) gtk_widget_destroy(GTK_WIDGET(f->fenetre));
        for (WebKitWebContext* c : {contexte_prive_, contexte_garde_})
            if (c != nullptr) g_object_unref(c);
    }

    Resultat<void> initialiser() { return initialiser_plugins(); }

    int executer() override {
        g_idle_add_full(
            G_PRIORITY_HIGH,
            [](gpointer p) -> gboolean {
                static_cast<ApplicationGtk*>(p)->quand_pret();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        boucle_demarree();
        gtk_main();
        boucle_terminee();
        file_.terminer();
        return code_.load();
    }

    bool sur_boucle() const override { return file_.sur_boucle(); }
    void executer_sur_boucle(std::function<void()> travail) override { (void)file_.executer(std::move(travail)); }
    Resultat<void> executer_et_attendre(std::function<void()> travail) override {
        return file_.executer_et_attendre(std::move(travail));
    }

    void lancer_travail(std::function<void()> travail) override { travaux_.lancer(std::move(travail)); }
    void lancer_tache(std::function<void()> tache) override { taches_.lancer(std::move(tache)); }

    void quitter(int code) override {
        // Queued even on the loop thread: the loop ends once the current
        // handler has returned.
        code_ = code;
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer) -> gboolean {
                gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            nullptr, nullptr);
    }

    Resultat<void> montrer_fenetre(const std::string& label) override {
        return sur_fenetre(label, [](Fenetre& f) { gtk_widget_show(GTK_WIDGET(f.fenetre)); });
    }
    Resultat<void> cacher_fenetre(const std::string& label) override {
        return sur_fenetre(label, [](Fenetre& f) { gtk_widget_hide(GTK_WIDGET(f.fenetre)); });
    }
    Resultat<void> restaurer_fenetre(const std::string& label) override {
        return sur_fenetre(label, [](Fenetre& f) { gtk_window_deiconify(f.fenetre); });
    }
    Resultat<void> focaliser_fenetre(const std::string& label) override {
        return sur_fenetre(label, [](Fenetre& f) { gtk_window_present_with_time(f.fenetre, GDK_CURRENT_TIME); });
    }
    Resultat<void> reduire_fenetre(const std::string& label) override {
        return sur_fenetre(label, [](Fenetre& f) { gtk_window_iconify(f.fenetre); });
    }
    Resultat<void> basculer_agrandissement(const std::string& label) override {
        return sur_fenetre(label, [](Fenetre& f) {
            if (f.agrandie) gtk_window_unmaximize(f.fenetre);
            else gtk_window_maximize(f.fenetre);
        });
    }

protected:
    void envoyer_evenement(const std::string& label, const std::string& evenement, const std::string& charge_json,
                           const std::vector<std::uint64_t>& ids) override {
        std::string liste = "[";
        for (std::size_t i = 0; i < ids.size(); ++i) liste += (i ? "," : "") + std::to_string(ids[i]);
        liste += "]";
        executer_sur_boucle([this, label, evenement, charge_json, liste] {
            Fenetre* f = chercher(label);
            if (f == nullptr || f->vue == nullptr) return;
            GVariantBuilder b;
            g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&b, "{sv}", "ids", g_variant_new_string(liste.c_str()));
            g_variant_builder_add(&b, "{sv}", "evenement", g_variant_new_string(evenement.c_str()));
            g_variant_builder_add(&b, "{sv}", "charge", g_variant_new_string(charge_json.c_str()));
            const std::string corps(corps_livraison_evenement());
            webkit_web_view_call_async_javascript_function(
                f->vue, corps.c_str(), -1, g_variant_builder_end(&b), nullptr, nullptr, nullptr,
                [](GObject* o, GAsyncResult* r, gpointer) {
                    GError* e = nullptr;
                    JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(o), r, &e);
                    if (e != nullptr) g_error_free(e);
                    if (v != nullptr) g_object_unref(v);
                },
                nullptr);
        });
    }

private:
    // The web context of a window's page: a private browsing one keeps
    // nothing; the other keeps the page's data (storage, cache) in the folder
    // the context gives, readable by this user alone. Made at first use,
    // with the program's scheme.
    WebKitWebContext* contexte_web(bool navigation_privee) {
        WebKitWebContext*& c = navigation_privee ? contexte_prive_ : contexte_garde_;
        if (c != nullptr) return c;
        if (!navigation_privee) {
            auto dossier = dossier_page();
            if (dossier) {
                const std::string donnees = (*dossier / DONNEES_PAGE).string(), cache = (*dossier / CACHE_PAGE).string();
                WebKitWebsiteDataManager* gestion = webkit_website_data_manager_new(
                    "base-data-directory", donnees.c_str(), "base-cache-directory", cache.c_str(), nullptr);
                c = webkit_web_context_new_with_website_data_manager(gestion);
                g_object_unref(gestion);
            } else {
                const std::string ligne = "données de la page non gardées : " + dossier.erreur() + "\n";
                std::fputs(ligne.c_str(), stderr);
            }
        }
        if (c == nullptr) c = webkit_web_context_new_ephemeral();
        webkit_web_context_register_uri_scheme(c, SCHEMA, &ApplicationGtk::sur_requete, this, nullptr);
        WebKitSecurityManager* securite = webkit_web_context_get_security_manager(c);
        webkit_security_manager_register_uri_scheme_as_secure(securite, SCHEMA);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(securite, SCHEMA);
        return c;
    }

    // The context's folder for the page's data, mode 0700, with the two
    // folders the web view keeps there: made here, before the view exists,
    // so that each folder of the path that is new (the data folder of a
    // first start included) is its user's alone from its creation, rather
    // than made by the view as the umask has it.
    Resultat<std::filesystem::path> dossier_page() {
        const auto& donnees = contexte().dossier_page;
        if (!donnees) return echec(donnees.erreur());
        const std::filesystem::path dossier = *donnees;
        for (const char* sous_dossier : {DONNEES_PAGE, CACHE_PAGE})
            if (auto cree = plateforme::creer_dossiers(dossier / sous_dossier); !cree) return echec(cree.erreur());
        std::error_code erreur;
        std::filesystem::permissions(dossier, std::filesystem::perms::owner_all, erreur);
        if (erreur) return echec(plateforme::texte_erreur_systeme(erreur));
        return dossier;
    }

    // Whether the toolkit can draw a window's shadow itself: the screen is
    // composited, has a visual with transparency, and its window manager
    // takes the shadow's extents. Otherwise the toolkit's edges would be a
    // plain border, which an undecorated window does not want.
    static bool ombre_possible(GdkScreen* ecran) {
        if (!gdk_screen_is_composited(ecran) || gdk_screen_get_rgba_visual(ecran) == nullptr) return false;
        if (!GDK_IS_X11_SCREEN(ecran)) return true;
        return gdk_x11_screen_supports_net_wm_hint(ecran, gdk_atom_intern_static_string("_GTK_FRAME_EXTENTS"));
    }

    // Once the loop is ready.
    void quand_pret() {
        for (const auto& d : contexte().fenetres) exiger_mise_en_place(creer_fenetre(d));
        exiger_mise_en_place(preparer());
    }

    // Makes a configured window: its page's view in a top-level window set as
    // described, the page's loading started, the window kept under its label.
    Resultat<void> creer_fenetre(const DescriptionFenetre& d) {
        auto f = std::make_unique<Fenetre>();
        f->label = d.label;
        auto* lien = new Lien{this, f.get()};
        auto vue = creer_vue(d, lien);
        if (!vue) {
            delete lien;
            return echec(vue.erreur());
        }
        f->vue = *vue;

        f->fenetre = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        GtkWindow* w = f->fenetre;
        regler_fenetre(w, d);
        poser_icone(w);
        gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(f->vue));
        relier_fenetre(w, d, lien);
        if (d.plein_ecran) gtk_window_fullscreen(w);
        if (d.agrandie) gtk_window_maximize(w);

        const std::string adresse = std::string(ORIGINE) + "/" + d.page;
        webkit_web_view_load_uri(f->vue, adresse.c_str());
        gtk_widget_show(GTK_WIDGET(f->vue));
        if (d.visible) gtk_widget_show(GTK_WIDGET(w));
        fenetres_[d.label] = std::move(f);
        noter_fenetre(d.label, true);
        return reussi();
    }

    // The page's content manager: the transport injected at the start of
    // each document, and the bridge's two message handlers.
    Resultat<WebKitUserContentManager*> contenu_page(Lien* lien) const {
        WebKitUserContentManager* contenu = webkit_user_content_manager_new();
        const std::string script = script_initial(TRANSPORT);
        WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(contenu, us);
        webkit_user_script_unref(us);
        g_signal_connect(contenu, "script-message-with-reply-received::ivorel", G_CALLBACK(&ApplicationGtk::sur_message),
                         lien);
        g_signal_connect(contenu, "script-message-received::ivorel_glisser", G_CALLBACK(&ApplicationGtk::sur_glisser),
                         lien);
        if (!webkit_user_content_manager_register_script_message_handler_with_reply(contenu, "ivorel", nullptr) ||
            !webkit_user_content_manager_register_script_message_handler(contenu, "ivorel_glisser")) {
            g_object_unref(contenu);
            return echec("le canal de la page n'a pas pu être créé");
        }
        return contenu;
    }

    // The web view of a window's page, in the web context its browsing asks
    // for, with the developer tools, drop and zoom that the window asks for,
    // and the signals that vet its navigation and follow its loads.
    Resultat<WebKitWebView*> creer_vue(const DescriptionFenetre& d, Lien* lien) {
        auto contenu = contenu_page(lien);
        if (!contenu) return echec(contenu.erreur());
        auto* vue = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexte_web(d.navigation_privee),
                                                 "user-content-manager", *contenu, nullptr));
        g_object_unref(*contenu);
        WebKitSettings* reglages = webkit_web_view_get_settings(vue);
        webkit_settings_set_enable_developer_extras(reglages, d.outils_developpement);
        // Files dropped on the window are the framework's, not the page's:
        // the web view takes no drop, so none can make it open the file.
        if (d.depot_fichiers) gtk_drag_dest_unset(GTK_WIDGET(vue));
        // The zoom keys (Ctrl and +, - or 0) and Ctrl with the wheel only
        // when the window asks for them.
        if (d.raccourcis_zoom) {
            g_signal_connect(vue, "key-press-event", G_CALLBACK(&ApplicationGtk::sur_touche_zoom), nullptr);
            g_signal_connect(vue, "scroll-event", G_CALLBACK(&ApplicationGtk::sur_molette_zoom), nullptr);
        }
        g_signal_connect(vue, "decide-policy", G_CALLBACK(&ApplicationGtk::sur_decision), lien);
        g_signal_connect(vue, "load-changed", G_CALLBACK(&ApplicationGtk::sur_chargement), lien);
        return vue;
    }

    // The window's default size and the bounds of its size.
    static void regler_tailles(GtkWindow* w, const DescriptionFenetre& d) {
        gtk_window_set_default_size(w, static_cast<gint>(d.taille.largeur), static_cast<gint>(d.taille.hauteur));
        GdkGeometry geometrie{};
        int masque = 0;
        if (d.taille_minimale) {
            geometrie.min_width = static_cast<gint>(d.taille_minimale->largeur);
            geometrie.min_height = static_cast<gint>(d.taille_minimale->hauteur);
            masque |= GDK_HINT_MIN_SIZE;
        }
        if (d.taille_maximale) {
            geometrie.max_width = static_cast<gint>(d.taille_maximale->largeur);
            geometrie.max_height = static_cast<gint>(d.taille_maximale->hauteur);
            masque |= GDK_HINT_MAX_SIZE;
        }
        if (masque != 0) gtk_window_set_geometry_hints(w, nullptr, &geometrie, static_cast<GdkWindowHints>(masque));
    }

    // The window as its description has it: title, sizes, position, frame,
    // and how it behaves with the window manager.
    static void regler_fenetre(GtkWindow* w, const DescriptionFenetre& d) {
        gtk_window_set_title(w, d.titre.c_str());
        regler_tailles(w, d);
        if (d.centree) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
        if (!d.decorations && d.ombre && ombre_possible(gtk_widget_get_screen(GTK_WIDGET(w)))) {
            // No frame of the window manager's, but the toolkit's own edges:
            // its shadow around the window, and borders to resize.
            gtk_widget_set_visual(GTK_WIDGET(w), gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(w))));
            gtk_window_set_titlebar(w, gtk_event_box_new());
        } else {
            gtk_window_set_decorated(w, d.decorations);
        }
        gtk_window_set_resizable(w, d.redimensionnable);
        gtk_window_set_deletable(w, d.fermable);
        gtk_window_set_keep_above(w, d.toujours_dessus);
        gtk_window_set_keep_below(w, d.toujours_dessous);
        gtk_window_set_skip_taskbar_hint(w, !d.dans_barre_taches);
        gtk_window_set_focus_on_map(w, d.focus);
        gtk_window_set_accept_focus(w, d.focalisable);
        if (!d.agrandissable || !d.reductible) gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_DIALOG);
    }

    // The program's icon on the window, when the context gives a whole one.
    void poser_icone(GtkWindow* w) {
        const auto& icone = contexte().icone_fenetre;
        const bool entiere = icone.largeur > 0 && icone.rgba.size() == std::size_t(icone.largeur) * icone.hauteur * 4;
        if (!entiere) return;
        GBytes* octets = g_bytes_new(icone.rgba.data(), icone.rgba.size());
        GdkPixbuf* image = gdk_pixbuf_new_from_bytes(octets, GDK_COLORSPACE_RGB, TRUE, 8,
                                                     static_cast<int>(icone.largeur),
                                                     static_cast<int>(icone.hauteur),
                                                     static_cast<int>(icone.largeur * 4));
        g_bytes_unref(octets);
        gtk_window_set_icon(w, image);
        g_object_unref(image);
    }

    // The window's signals: the files dropped on it when it takes them, its
    // closing, its state and its focus; `lien` is freed with the window.
    static void relier_fenetre(GtkWindow* w, const DescriptionFenetre& d, Lien* lien) {
        if (d.depot_fichiers) {
            static const GtkTargetEntry fichiers[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
            gtk_drag_dest_set(GTK_WIDGET(w), GTK_DEST_DEFAULT_ALL, fichiers, 1, GDK_ACTION_COPY);
            g_signal_connect(w, "drag-data-received", G_CALLBACK(&ApplicationGtk::sur_depot), nullptr);
        }
        g_signal_connect(w, "delete-event", G_CALLBACK(&ApplicationGtk::sur_fermeture), lien);
        g_signal_connect(w, "window-state-event", G_CALLBACK(&ApplicationGtk::sur_etat), lien);
        g_signal_connect(w, "focus-in-event", G_CALLBACK(&ApplicationGtk::sur_focus), lien);
        g_signal_connect(w, "focus-out-event", G_CALLBACK(&ApplicationGtk::sur_focus), lien);
        g_signal_connect_swapped(w, "destroy", G_CALLBACK(+[](gpointer p) { delete static_cast<Lien*>(p); }), lien);
    }

    Fenetre* chercher(const std::string& label) {
        auto it = fenetres_.find(label);
        return it == fenetres_.end() ? nullptr : it->second.get();
    }

    Resultat<void> sur_fenetre(const std::string& label, std::function<void(Fenetre&)> action) {
        if (auto existe = verifier_fenetre(label); !existe) return existe;
        return file_.executer([this, label, action] {
            if (Fenetre* f = chercher(label); f != nullptr && f->fenetre != nullptr) action(*f);
        });
    }

    // Work came into the loop's empty queue: an idle source on the main
    // context runs it.
    void reveiller() {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                static_cast<FileBoucle*>(p)->pomper();
                return G_SOURCE_REMOVE;
            },
            &file_, nullptr);
    }

    // Signals.

    static void sur_requete(WebKitURISchemeRequest* requete, gpointer p) {
        auto* app = static_cast<ApplicationGtk*>(p);
        repondre_requete(requete, servir_actif(app->contexte().fichiers, app->contexte().politique_securite,
                                               chemin_demande(requete)));
    }

    static gboolean sur_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                gpointer p) {
        auto* lien = static_cast<Lien*>(p);
        Resultat<Appel> decode = echec(std::string(MESSAGE_INVALIDE));
        if (jsc_value_is_string(message)) {
            char* texte = jsc_value_to_string(message);
            decode = decoder_message(texte);
            g_free(texte);
        }
        if (!decode) {
            webkit_script_message_reply_return_error_message(reply, decode.erreur().c_str());
            return TRUE;
        }
        Appel appel = std::move(decode).valeur();
        appel.fenetre = lien->fenetre->label;
        JSCContext* ctx = jsc_value_get_context(message);
        g_object_ref(ctx);
        webkit_script_message_reply_ref(reply);
        ApplicationGtk* app = lien->app;
        appel.reponse = std::make_shared<Reponse>(appel.commande, [app, ctx, reply](bool ok, std::string texte) {
            app->executer_sur_boucle([ctx, reply, ok, texte = std::move(texte)] {
                if (ok) {
                    JSCValue* v = jsc_value_new_string(ctx, texte.c_str());
                    webkit_script_message_reply_return_value(reply, v);
                    g_object_unref(v);
                } else {
                    webkit_script_message_reply_return_error_message(reply, texte.c_str());
                }
                webkit_script_message_reply_unref(reply);
                g_object_unref(ctx);
            });
        });
        const bool locale = est_locale(webkit_web_view_get_uri(lien->fenetre->vue));
        app->recevoir_appel(std::move(appel), locale);
        return TRUE;
    }

    static void sur_glisser(WebKitUserContentManager*, JSCValue*, gpointer p) {
        auto* lien = static_cast<Lien*>(p);
        GtkWindow* w = lien->fenetre->fenetre;
        if (w == nullptr) return;
        GdkSeat* siege = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w)));
        GdkDevice* pointeur = siege != nullptr ? gdk_seat_get_pointer(siege) : nullptr;
        if (pointeur == nullptr) return;
        gint x = 0, y = 0;
        gdk_device_get_position(pointeur, nullptr, &x, &y);
        gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
    }

    static gboolean sur_decision(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            WebKitURIRequest* requete = webkit_navigation_action_get_request(action);
            if (!est_locale(webkit_uri_request_get_uri(requete))) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
        return FALSE;
    }

    static void sur_chargement(WebKitWebView*, WebKitLoadEvent evenement, gpointer p) {
        auto* lien = static_cast<Lien*>(p);
        // A new document: the old page's listeners are gone with it.
        if (evenement == WEBKIT_LOAD_COMMITTED) lien->app->oublier_ecouteurs(lien->fenetre->label);
    }

    // A file dropped on the window: taken, and nothing opens it.
    static void sur_depot(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint, gpointer) {}

    static void zoomer(WebKitWebView* vue, double facteur) {
        webkit_web_view_set_zoom_level(vue, facteur == 0 ? 1.0 : webkit_web_view_get_zoom_level(vue) * facteur);
    }

    static gboolean sur_touche_zoom(GtkWidget* vue, GdkEventKey* e, gpointer) {
        if ((e->state & GDK_CONTROL_MASK) == 0) return FALSE;
        switch (e->keyval) {
            case GDK_KEY_plus: case GDK_KEY_equal: case GDK_KEY_KP_Add: zoomer(WEBKIT_WEB_VIEW(vue), 1.1); return TRUE;
            case GDK_KEY_minus: case GDK_KEY_KP_Subtract: zoomer(WEBKIT_WEB_VIEW(vue), 1 / 1.1); return TRUE;
            case GDK_KEY_0: case GDK_KEY_KP_0: zoomer(WEBKIT_WEB_VIEW(vue), 0); return TRUE;
            default: return FALSE;
        }
    }

    static gboolean sur_molette_zoom(GtkWidget* vue, GdkEventScroll* e, gpointer) {
        if ((e->state & GDK_CONTROL_MASK) == 0) return FALSE;
        if (e->direction == GDK_SCROLL_UP) zoomer(WEBKIT_WEB_VIEW(vue), 1.1);
        else if (e->direction == GDK_SCROLL_DOWN) zoomer(WEBKIT_WEB_VIEW(vue), 1 / 1.1);
        else return FALSE;
        return TRUE;
    }

    static gboolean sur_fermeture(GtkWidget*, GdkEvent*, gpointer p) {
        auto* lien = static_cast<Lien*>(p);
        EvenementFenetre e{TypeEvenementFenetre::DemandeFermeture};
        lien->app->signaler_evenement_fenetre(lien->fenetre->label, e);
        if (e.fermeture_annulee) return TRUE;
        lien->app->noter_fenetre(lien->fenetre->label, false);
        lien->app->oublier_ecouteurs(lien->fenetre->label);
        lien->fenetre->vue = nullptr;
        lien->fenetre->fenetre = nullptr;
        return FALSE;
    }

    static gboolean sur_etat(GtkWidget*, GdkEventWindowState* e, gpointer p) {
        static_cast<Lien*>(p)->fenetre->agrandie = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
        return FALSE;
    }

    static gboolean sur_focus(GtkWidget*, GdkEventFocus* e, gpointer p) {
        auto* lien = static_cast<Lien*>(p);
        EvenementFenetre ev{e->in ? TypeEvenementFenetre::Focus : TypeEvenementFenetre::PerteFocus};
        lien->app->signaler_evenement_fenetre(lien->fenetre->label, ev);
        return FALSE;
    }

    WebKitWebContext* contexte_prive_ = nullptr;
    WebKitWebContext* contexte_garde_ = nullptr;
    std::map<std::string, std::unique_ptr<Fenetre>> fenetres_;  // loop thread only
    std::atomic<int> code_{0};
    FileBoucle file_;
    PoolTravaux taches_;
    PoolTravaux travaux_;
};

}  // namespace

Resultat<std::unique_ptr<ApplicationCommune>> construire_application_bureau(Montage montage,
                                                                             ContexteApplication contexte) {
    GError* erreur = nullptr;
    if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &erreur)) {
        if (erreur != nullptr) return echec("GTK n'a pas pu démarrer : " + texte_gerror(erreur));
        const char* affichage = g_getenv("DISPLAY");
        return echec(fmt::format("GTK n'a pas pu ouvrir l'affichage « {} »", affichage != nullptr ? affichage : ""));
    }
    // Over the handler GTK has just installed: a window that another client
    // (a tray, the window in front) destroys while GTK asks about it must not
    // end the program.
    plateforme::x11::installer_gestionnaire();
    auto app = std::make_unique<ApplicationGtk>(std::move(montage), std::move(contexte));
    auto r = app->initialiser();
    if (!r) return echec(r.erreur());
    return std::unique_ptr<ApplicationCommune>(std::move(app));
}

}  // namespace ivorel::cadre
