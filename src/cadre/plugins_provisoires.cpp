// Placeholder plugins that register under their names and provide nothing
// yet; their services fail with a message. Replaced by the real plugins.
#include "cadre/plugins.hpp"

namespace ivorel::cadre {

namespace {

class PluginVide : public Plugin {
public:
    explicit PluginVide(std::string nom) : nom_(std::move(nom)) {}
    std::string nom() const override { return nom_; }

private:
    // Returned by nom(), so it must be the module name that prefixes the plugin's page commands.
    std::string nom_;
};

// Derives from the service interface as well, because that is how `Application::service<T>()`
// finds a provider. Callers get the service and then a failure with a message on each write.
class PressePapiersVide : public PluginVide, public ServicePressePapiers {
public:
    PressePapiersVide() : PluginVide("presse_papiers") {}
    Resultat<void> ecrire_texte(const std::string&) override { return echec("presse-papiers indisponible"); }
};

class NotificationsVide : public PluginVide, public ServiceNotifications {
public:
    NotificationsVide() : PluginVide("notifications") {}
    Resultat<void> notifier(const std::string&, const std::string&) override {
        return echec("notifications indisponibles");
    }
};

}  // namespace

std::unique_ptr<Plugin> plugin_demarrage_automatique(std::vector<std::string>) {
    return std::make_unique<PluginVide>("demarrage");
}
std::unique_ptr<Plugin> plugin_raccourcis_globaux() { return std::make_unique<PluginVide>("raccourcis"); }
std::unique_ptr<Plugin> plugin_presse_papiers() { return std::make_unique<PressePapiersVide>(); }
std::unique_ptr<Plugin> plugin_notifications() { return std::make_unique<NotificationsVide>(); }

}  // namespace ivorel::cadre
