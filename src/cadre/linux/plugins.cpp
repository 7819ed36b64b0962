// The plugins of cadre/plugins.hpp: each wraps the system's service and gives
// it to the program through the application handle
// (`Application::service<T>()`). A service that could not be set up answers
// every request with the reason, rather than stopping the program.
#include "cadre/plugins.hpp"

#include <optional>

#include "cadre/demarrage_automatique.hpp"
#include "cadre/notifications.hpp"
#include "cadre/presse_papiers.hpp"
#include "cadre/raccourci.hpp"
#include "plateforme/chemins_systeme.hpp"

namespace ivorel::cadre {

namespace {

constexpr const char* NOM_APPLICATION = "Ivorel";

// The service of a plugin once initialised, or why there is none.
template <class S>
class Service {
public:
    // Leaves raison_ as it was, which does no harm: the text is read only while service_ is null.
    void definir(std::unique_ptr<S> s) { service_ = std::move(s); }
    void refuser(std::string raison) { raison_ = std::move(raison); }
    // Runs f at once, at most once, and returns its result. The return type is taken from f, and
    // echec must convert to it, so f has to return a Resultat; a call giving a plain value goes
    // through obtenir instead.
    template <class F>
    auto appeler(F&& f) -> decltype(f(std::declval<S&>())) {
        if (!service_) return echec(raison_);
        return f(*service_);
    }
    // Null when there is no service. The pointer stays owned here and dangles after arreter.
    S* obtenir() const { return service_.get(); }
    // Destroys the service; calls that come later are answered with raison_.
    void arreter() { service_.reset(); }

private:
    std::unique_ptr<S> service_;
    // Given to calls made before initialiser; refuser replaces it with the actual cause.
    std::string raison_ = "le service n'est pas encore démarré";
};

class PluginDemarrage final : public Plugin, public ServiceDemarrageAutomatique {
public:
    PluginDemarrage(std::vector<std::string> arguments, std::optional<std::filesystem::path> executable,
                    Resultat<std::filesystem::path> dossier)
        : arguments_(std::move(arguments)), executable_(std::move(executable)), dossier_(std::move(dossier)) {}
    std::string nom() const override { return "demarrage"; }
    Resultat<void> initialiser(Application&) override {
        // A path given at construction wins; the system is asked only without one, and only that
        // lookup can lead to the refusal below.
        auto executable = executable_ ? Resultat<std::filesystem::path>(*executable_) : plateforme::executable_courant();
        // dossier_ is passed on as a Resultat without being tested here, so a folder that could
        // not be found reaches the entry's creator along with its error.
        if (executable) service_.definir(creer_entree_demarrage(NOM_APPLICATION, *executable, arguments_, dossier_));
        else service_.refuser(executable.erreur());
        return reussi();
    }
    Resultat<bool> est_actif() override {
        // s is the wrapped service, not this object, although both have the same interface;
        // calling est_actif() directly here would recurse.
        return service_.appeler([](ServiceDemarrageAutomatique& s) { return s.est_actif(); });
    }
    Resultat<void> activer() override {
        return service_.appeler([](ServiceDemarrageAutomatique& s) { return s.activer(); });
    }
    Resultat<void> desactiver() override {
        return service_.appeler([](ServiceDemarrageAutomatique& s) { return s.desactiver(); });
    }

private:
    std::vector<std::string> arguments_;
    std::optional<std::filesystem::path> executable_;  // nothing: the running program
    Resultat<std::filesystem::path> dossier_;
    Service<ServiceDemarrageAutomatique> service_;
};

class PluginRaccourcis final : public Plugin, public RaccourcisGlobaux {
public:
    std::string nom() const override { return "raccourcis"; }
    Resultat<void> initialiser(Application& app) override {
        // Without the system's service the program still runs, with no
        // shortcut: registering then gives the reason.
        auto s = creer_raccourcis_globaux(app);
        // On success the X11 service already has its two threads running, started by its
        // constructor. A display that cannot be opened ends up in the refusal.
        if (s) service_.definir(std::move(*s));
        else service_.refuser(s.erreur());
        return reussi();
    }
    Resultat<void> enregistrer(const Raccourci& raccourci, GestionnaireRaccourci gestionnaire) override {
        // Capturing by reference is sound because appeler runs the lambda before returning. The
        // handler is moved only if a service exists, and the call blocks until the event thread
        // has tried the grab.
        return service_.appeler([&](RaccourcisGlobaux& s) { return s.enregistrer(raccourci, std::move(gestionnaire)); });
    }
    Resultat<void> desenregistrer_tout() override {
        return service_.appeler([](RaccourcisGlobaux& s) { return s.desenregistrer_tout(); });
    }
    // A list has no room for an error, so "no service" and "no shortcut registered" both give an
    // empty list.
    std::vector<Raccourci> enregistres() override {
        auto* s = service_.obtenir();
        return s != nullptr ? s->enregistres() : std::vector<Raccourci>{};
    }
    // The service's threads end with it.
    void arreter() override { service_.arreter(); }

private:
    Service<RaccourcisGlobaux> service_;
};

class PluginPressePapiers final : public Plugin, public ServicePressePapiers {
public:
    std::string nom() const override { return "presse_papiers"; }
    Resultat<void> initialiser(Application& app) override {
        // Creation only keeps a reference to app, which must therefore outlive the service. The
        // display is looked up at each write, so its absence shows in ecrire_texte, not here.
        service_.definir(creer_presse_papiers(app));
        return reussi();
    }
    Resultat<void> ecrire_texte(const std::string& texte) override {
        return service_.appeler([&](ServicePressePapiers& s) { return s.ecrire_texte(texte); });
    }

private:
    Service<ServicePressePapiers> service_;
};

class PluginNotifications final : public Plugin, public ServiceNotifications {
public:
    std::string nom() const override { return "notifications"; }
    Resultat<void> initialiser(Application&) override {
        // There is no refusal branch, so a failure can reach callers only through notifier.
        service_.definir(creer_notifications(NOM_APPLICATION));
        return reussi();
    }
    Resultat<void> notifier(const std::string& titre, const std::string& corps) override {
        return service_.appeler([&](ServiceNotifications& s) { return s.notifier(titre, corps); });
    }

private:
    Service<ServiceNotifications> service_;
};

}  // namespace

// With two arguments, the second is the folder of the entry, not the program to start;
// std::nullopt defers that choice to initialiser.
std::unique_ptr<Plugin> plugin_demarrage_automatique(std::vector<std::string> arguments,
                                                     Resultat<std::filesystem::path> dossier) {
    return std::make_unique<PluginDemarrage>(std::move(arguments), std::nullopt, std::move(dossier));
}
std::unique_ptr<Plugin> plugin_demarrage_automatique(std::vector<std::string> arguments,
                                                     std::filesystem::path executable,
                                                     Resultat<std::filesystem::path> dossier) {
    // The path fills the optional even when it is empty, so the running program is then never
    // looked up.
    return std::make_unique<PluginDemarrage>(std::move(arguments), std::move(executable), std::move(dossier));
}
// Nothing is opened yet: the X11 connections and threads come with initialiser.
std::unique_ptr<Plugin> plugin_raccourcis_globaux() { return std::make_unique<PluginRaccourcis>(); }
std::unique_ptr<Plugin> plugin_presse_papiers() { return std::make_unique<PluginPressePapiers>(); }
std::unique_ptr<Plugin> plugin_notifications() { return std::make_unique<PluginNotifications>(); }

}  // namespace ivorel::cadre
