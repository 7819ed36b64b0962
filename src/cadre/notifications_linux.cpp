// Notifications through libnotify (the freedesktop notification server on
// the session bus). The body is shown as text: when the server reads markup
// in bodies, the characters that markup would take are escaped, so that a
// message quoting "<" or "&" shows them as they are.
#include "cadre/notifications.hpp"

#include <libnotify/notify.h>

#include <cstring>
#include <mutex>

namespace ivorel::cadre {

namespace {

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

class NotificationsLibnotify final : public ServiceNotifications {
public:
    explicit NotificationsLibnotify(std::string application) : application_(std::move(application)) {}
    ~NotificationsLibnotify() override {
        std::lock_guard verrou(mutex_);
        if (notify_is_initted()) notify_uninit();
    }

    Resultat<void> notifier(const std::string& titre, const std::string& corps) override {
        std::lock_guard verrou(mutex_);
        if (!notify_is_initted() && !notify_init(application_.c_str()))
            return echec("le service de notifications n'a pas pu démarrer");
        bool balisage = false;
        GList* capacites = notify_get_server_caps();
        for (GList* c = capacites; c != nullptr; c = c->next)
            if (std::strcmp(static_cast<const char*>(c->data), "body-markup") == 0) balisage = true;
        g_list_free_full(capacites, g_free);
        NotifyNotification* n =
            notify_notification_new(titre.c_str(), (balisage ? echapper_balisage(corps) : corps).c_str(), nullptr);
        GError* erreur = nullptr;
        bool montree = notify_notification_show(n, &erreur);
        g_object_unref(n);
        if (!montree) {
            std::string message = erreur != nullptr ? erreur->message : "refus du serveur de notifications";
            if (erreur != nullptr) g_error_free(erreur);
            return echec(message);
        }
        return reussi();
    }

private:
    std::string application_;
    std::mutex mutex_;
};

}  // namespace

std::unique_ptr<ServiceNotifications> creer_notifications(const std::string& application) {
    return std::make_unique<NotificationsLibnotify>(application);
}

}  // namespace ivorel::cadre
