// Framework plugins: named services built into the application when it is
// built (start at login, global shortcut, clipboard, notifications). Every
// hook has a do-nothing default, so a plugin overrides only what it needs.
#pragma once

#include <string>

#include "cadre/appel.hpp"
#include "base/resultat.hpp"

namespace ivorel::cadre {

class Application;

class Plugin {
public:
    virtual ~Plugin() = default;

    // The plugin's module name. Its page commands are named "nom.operation"
    // and pass through the page's allow-list like every framework command.
    virtual std::string nom() const = 0;

    // Run once while the application is built, on the event-loop thread,
    // before any window exists, in registration order. A failure makes the
    // build fail with this message.
    virtual Resultat<void> initialiser(Application& app) {
        (void)app;
        return reussi();
    }

    // Script run in every page at document start, after the framework's
    // bridge and before the page's own scripts. Empty: none.
    virtual std::string script_initial() const { return {}; }

    // Stops what the plugin runs on threads of its own, so that none of its
    // handlers runs any more: the runtime calls it, in reverse registration
    // order, before it tears the application down.
    virtual void arreter() {}

    // A page command of this plugin that the allow-list granted. Returns
    // whether the plugin took the call; a plugin that takes it answers it
    // (now or later, from any thread). Not taken: "Command {} not found".
    virtual bool commande(Application& app, Appel& appel) {
        (void)app;
        (void)appel;
        return false;
    }
};

// Services that the program's own code reaches through the application
// handle; the plugin that provides one also derives from its interface, and
// `Application::service<T>()` finds it.
class ServiceNotifications {
public:
    virtual ~ServiceNotifications() = default;
    virtual Resultat<void> notifier(const std::string& titre, const std::string& corps) = 0;
};

class ServicePressePapiers {
public:
    virtual ~ServicePressePapiers() = default;
    virtual Resultat<void> ecrire_texte(const std::string& texte) = 0;
};

}  // namespace ivorel::cadre
