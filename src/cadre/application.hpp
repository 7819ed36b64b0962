// The application handle: what the program's modules see of the desktop
// framework. Toolkit code (GTK, WebKit, X11) implements it in src/cadre/linux/;
// tests use a recording implementation. No toolkit header is included here.
//
// The desktop program's threads (the event loop, the worker pools, the
// shortcut's, the sound server's…) and what may block on each are mapped in
// docs/architecture.md, "Threads".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "base/arret.hpp"
#include "cadre/plugin.hpp"
#include "base/resultat.hpp"

namespace ivorel::plateforme {
class HoteAudio;
class Saisie;
class Fenetres;
}  // namespace ivorel::plateforme

namespace ivorel::cadre {

using ivorel::arret_fatal;

// A menu item of the tray menu. Its text can be changed from any thread: the
// change is carried out on the event-loop thread and the caller waits.
class ElementMenu {
public:
    virtual ~ElementMenu() = default;
    virtual std::string id() const = 0;
    virtual Resultat<void> definir_texte(const std::string& texte) = 0;
};

// A tray icon. Changes are carried out on the event-loop thread; a caller on
// another thread waits for them.
class IconePlateau {
public:
    virtual ~IconePlateau() = default;
    virtual std::string id() const = 0;
    // A PNG image.
    virtual Resultat<void> definir_image(const std::vector<std::uint8_t>& png) = 0;
    virtual Resultat<void> definir_infobulle(const std::string& texte) = 0;
};

class Application {
public:
    virtual ~Application() = default;

    // Sends an event with a JSON payload (compact JSON text) to every page.
    virtual void emettre(const std::string& evenement, const std::string& charge_json) = 0;

    // True on the event-loop thread.
    virtual bool sur_boucle() const = 0;
    // Runs `travail` on the event-loop thread: at once when called there,
    // queued otherwise (the caller does not wait).
    virtual void executer_sur_boucle(std::function<void()> travail) = 0;
    // Runs `travail` on the event-loop thread and waits for it. Fails when the
    // loop has ended instead of blocking.
    virtual Resultat<void> executer_et_attendre(std::function<void()> travail) = 0;

    // Runs `travail` as a task of the asynchronous runtime's pool of blocking
    // workers.
    virtual void lancer_travail(std::function<void()> travail) = 0;
    // Runs `tache` as a detached task of the asynchronous runtime (the
    // asynchronous commands); long work inside it goes to `lancer_travail`.
    virtual void lancer_tache(std::function<void()> tache) = 0;

    // Asks the event loop to end and the process to exit with `code`.
    virtual void quitter(int code) = 0;

    // Window requests by label ("main"), carried out on the event-loop thread.
    virtual Resultat<void> montrer_fenetre(const std::string& label) = 0;
    virtual Resultat<void> cacher_fenetre(const std::string& label) = 0;
    virtual Resultat<void> restaurer_fenetre(const std::string& label) = 0;  // un-minimise
    virtual Resultat<void> focaliser_fenetre(const std::string& label) = 0;
    virtual Resultat<void> reduire_fenetre(const std::string& label) = 0;  // minimise
    virtual Resultat<void> basculer_agrandissement(const std::string& label) = 0;

    // The tray icon with this id, or null when there is none.
    virtual std::shared_ptr<IconePlateau> icone_plateau(const std::string& id) = 0;
    // Keeps a tray icon under its id for the life of the application (the
    // tray plugin registers the icons it builds).
    virtual void enregistrer_icone_plateau(std::shared_ptr<IconePlateau> icone) = 0;

    // Services are reached two ways because they come from two places. A
    // plugin's service (tray, shortcuts, start at login, notifications,
    // clipboard) is found by its interface among the registered plugins,
    // `service<T>()`: any plugin may provide one and the first registered
    // wins, so a test's plugin stands in for the program's. The platform's
    // desktop services are no plugins: the desktop layer hands them over in
    // the fixed slots of `ServicesPlateforme` when the application is built,
    // and they outlive it, so the handle names each: the audio devices,
    // typing into the window in front, the desktop's windows. One that was
    // not given stops the program.
    virtual plateforme::HoteAudio& hote_audio() = 0;
    virtual plateforme::Saisie& saisie() = 0;
    virtual plateforme::Fenetres& fenetres() = 0;

    // Managed state: one object per type, registered once at start-up. A
    // lookup of one never registered stops the program; only the tray's menu
    // item, which exists once the tray does, is looked up without being
    // required (`essayer_etat`).
    template <class T>
    void gerer(std::shared_ptr<T> objet) {
        enregistrer_etat(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(objet)));
    }
    // The managed object of type T; one never registered stops the program.
    template <class T>
    T& etat() const {
        void* p = chercher_etat(std::type_index(typeid(T)));
        if (p == nullptr) arret_fatal(std::string("état géré absent : ") + typeid(T).name());
        return *static_cast<T*>(p);
    }
    // The managed object of type T, or null.
    template <class T>
    T* essayer_etat() const {
        return static_cast<T*>(chercher_etat(std::type_index(typeid(T))));
    }

    // The first registered plugin that provides the service T (a plugin class
    // or a service interface it derives from). Services are registered once
    // at start-up, like managed state: a lookup of one that no plugin
    // provides stops the program.
    template <class T>
    T& service() const {
        for (Plugin* p : plugins())
            if (auto* s = dynamic_cast<T*>(p)) return *s;
        arret_fatal(std::string("service absent : ") + typeid(T).name());
    }
    // The registered plugins, in registration order.
    virtual std::vector<Plugin*> plugins() const = 0;

protected:
    // Registers a managed object; a second registration of the same type
    // stops the program.
    virtual void enregistrer_etat(std::type_index type, std::shared_ptr<void> objet) = 0;
    virtual void* chercher_etat(std::type_index type) const = 0;
};

}  // namespace ivorel::cadre
