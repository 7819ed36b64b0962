// Notifications sent to the freedesktop notification server on the session
// bus. The caller never waits for the server: `notifier` connects to the bus
// (a local step that fails at once when there is none) and hands the calls to
// a thread of the service's own, which makes them asynchronously, each with a
// bounded timeout; a server that does not answer costs one line on the error
// stream. The body is shown as text: when the server reads markup in bodies,
// the characters that markup would take are escaped, so that a message
// quoting "<" or "&" shows them as they are.
#include "cadre/notifications.hpp"

#include <gio/gio.h>

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "base/sorties.hpp"

namespace ivorel::cadre {

namespace {

constexpr const char* NOM_SERVEUR = "org.freedesktop.Notifications";
constexpr const char* CHEMIN_SERVEUR = "/org/freedesktop/Notifications";
// How long one call to the server may take before it is given up.
constexpr int DELAI_APPEL_MS = 5000;
// How long the end of the service waits for notifications still on their way.
constexpr auto ATTENTE_FIN = std::chrono::seconds(1);

// Text that markup shows as it is: only "&", "<" and ">" have a meaning there.
std::string echapper_balisage(const std::string& texte) {
    std::string r;
    for (char c : texte) {
        if (c == '&') r += "&amp;";
        else if (c == '<') r += "&lt;";
        else if (c == '>') r += "&gt;";
        else r += c;
    }
    return r;
}

std::string texte_gerror(GError* e) {
    std::string t = e != nullptr && e->message != nullptr ? e->message : "erreur inconnue";
    if (e != nullptr) g_error_free(e);
    return t;
}

class NotificationsDBus final : public ServiceNotifications {
public:
    explicit NotificationsDBus(std::string application) : application_(std::move(application)) {}

    ~NotificationsDBus() override {
        std::unique_lock verrou(mutex_);
        if (contexte_ == nullptr) {
            if (bus_ != nullptr) g_object_unref(bus_);
            return;
        }
        cv_.wait_for(verrou, ATTENTE_FIN, [&] { return en_route_ == 0; });
        verrou.unlock();
        GSource* fin = g_idle_source_new();
        g_source_set_callback(
            fin,
            [](gpointer p) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(p));
                return G_SOURCE_REMOVE;
            },
            boucle_, nullptr);
        g_source_attach(fin, contexte_);
        g_source_unref(fin);
        fil_.join();
        // What was sent leaves for the server even though its answer is not
        // awaited any more.
        g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
        g_main_loop_unref(boucle_);
        g_main_context_unref(contexte_);
        g_object_unref(bus_);
    }

    Resultat<void> notifier(const std::string& titre, const std::string& corps) override {
        std::lock_guard verrou(mutex_);
        if (bus_ == nullptr) {
            GError* erreur = nullptr;
            bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &erreur);
            if (bus_ == nullptr) return echec("le service de notifications n'a pas pu démarrer : " + texte_gerror(erreur));
        }
        if (contexte_ == nullptr) {
            contexte_ = g_main_context_new();
            boucle_ = g_main_loop_new(contexte_, FALSE);
            fil_ = std::thread([this] {
                g_main_context_push_thread_default(contexte_);
                g_main_loop_run(boucle_);
                g_main_context_pop_thread_default(contexte_);
            });
        }
        ++en_route_;
        file_.push_back(new Envoi{this, bus_, titre, corps});
        // A source of the service's own context: its thread, never the
        // caller's, makes the calls, so that their answers come back there.
        // It takes the notification from the queue, under the lock.
        GSource* source = g_idle_source_new();
        g_source_set_callback(
            source,
            [](gpointer p) -> gboolean {
                auto* service = static_cast<NotificationsDBus*>(p);
                Envoi* envoi = nullptr;
                {
                    std::lock_guard verrou(service->mutex_);
                    envoi = service->file_.front();
                    service->file_.pop_front();
                }
                envoi->demander_capacites();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(source, contexte_);
        g_source_unref(source);
        return reussi();
    }

private:
    // One notification on its way: the server's capabilities, then the
    // notification itself. Runs on the service's thread.
    struct Envoi {
        NotificationsDBus* service;
        GDBusConnection* bus;
        std::string titre, corps;

        void demander_capacites() {
            g_dbus_connection_call(bus, NOM_SERVEUR, CHEMIN_SERVEUR, NOM_SERVEUR, "GetCapabilities", nullptr,
                                   G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, DELAI_APPEL_MS, nullptr,
                                   &Envoi::sur_capacites, this);
        }

        static void sur_capacites(GObject* source, GAsyncResult* resultat, gpointer p) {
            auto* envoi = static_cast<Envoi*>(p);
            GError* erreur = nullptr;
            GVariant* reponse = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), resultat, &erreur);
            if (reponse == nullptr) return envoi->terminer(texte_gerror(erreur));
            bool balisage = false;
            GVariantIter* capacites = nullptr;
            g_variant_get(reponse, "(as)", &capacites);
            const gchar* capacite = nullptr;
            while (g_variant_iter_next(capacites, "&s", &capacite))
                if (std::strcmp(capacite, "body-markup") == 0) balisage = true;
            g_variant_iter_free(capacites);
            g_variant_unref(reponse);
            envoi->montrer(balisage);
        }

        void montrer(bool balisage) {
            const std::string texte = balisage ? echapper_balisage(corps) : corps;
            GVariantBuilder actions, indications;
            g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
            g_variant_builder_init(&indications, G_VARIANT_TYPE("a{sv}"));
            g_dbus_connection_call(
                bus, NOM_SERVEUR, CHEMIN_SERVEUR, NOM_SERVEUR, "Notify",
                g_variant_new("(susssasa{sv}i)", service->application_.c_str(), 0u, "", titre.c_str(), texte.c_str(),
                              &actions, &indications, -1),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, DELAI_APPEL_MS, nullptr, &Envoi::sur_notification, this);
        }

        static void sur_notification(GObject* source, GAsyncResult* resultat, gpointer p) {
            auto* envoi = static_cast<Envoi*>(p);
            GError* erreur = nullptr;
            GVariant* reponse = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), resultat, &erreur);
            if (reponse == nullptr) return envoi->terminer(texte_gerror(erreur));
            g_variant_unref(reponse);
            envoi->terminer(std::nullopt);
        }

        void terminer(std::optional<std::string> echec) {
            if (echec) journaliser(fmt::format("notification : {}\n", *echec));
            NotificationsDBus* s = service;
            delete this;
            std::lock_guard verrou(s->mutex_);
            --s->en_route_;
            s->cv_.notify_all();
        }
    };

    std::string application_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int en_route_ = 0;
    std::deque<Envoi*> file_;  // handed over, not yet taken by the thread
    GDBusConnection* bus_ = nullptr;
    GMainContext* contexte_ = nullptr;
    GMainLoop* boucle_ = nullptr;
    std::thread fil_;
};

}  // namespace

std::unique_ptr<ServiceNotifications> creer_notifications(const std::string& application) {
    return std::make_unique<NotificationsDBus>(application);
}

}  // namespace ivorel::cadre
