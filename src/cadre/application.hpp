// The application handle: what the program's modules see of the desktop
// framework. Toolkit code (GTK, WebKit, X11) implements it in src/cadre/ and
// src/plateforme/; tests use a recording implementation. No toolkit header is
// included here.
//
// Threads of the desktop program, each with who starts it, what runs on it
// and what may block there:
// - The main thread runs the start-up (lancer_interface,
//   application/demarrage_interface.cpp: the context, then GTK and the
//   plugins' initialisation), then the event loop
//   (linux/application.cpp, gtk_main) until the program quits: GTK and
//   WebKit events, the windows' creation and the setup step, the page calls
//   and the synchronous commands' bodies, the work queued by
//   executer_sur_boucle / executer_et_attendre, shortcut presses, the tray's
//   clicks and menu items, window events. Whatever runs there holds up the
//   interface, and waits for no thread that may itself be waiting for the
//   loop. A dictation starts there (its start beep holds the loop for the
//   beep's length), and one stopped from the tray menu stops there (the
//   microphone's last samples, up to a second, then the end beep).
// - The context thread (contexte_sur_fil_dedie,
//   application/demarrage_interface.cpp), started by the main thread before
//   the loop exists, named "creer-contexte", with an
//   8 MiB stack whatever the platform gives its main thread: it builds the
//   application context (embedded files, allow-list, window icon) while the
//   main thread waits for it, then ends.
// - The task pool (lancer_tache; PoolTravaux, pool.hpp): as many workers as
//   hardware threads, at least 4, started as work comes and ended after 10 s
//   idle. It runs the asynchronous commands' tasks, each of which hands its
//   body to the blocking pool and waits for nothing, so that one worker per
//   core keeps up.
// - The blocking pool (lancer_travail): up to 512 workers, started and ended
//   the same way. It runs the asynchronous commands' bodies (downloads and
//   their digests, model checks, engine installation) and the end of each
//   dictation (the engine run, the history, bringing the window back,
//   typing), which block for seconds to minutes, and a body may wait for
//   another (a second download of a model waits for the one that runs). The
//   bound is far above what runs at once, so that no job waits for a worker
//   held by a job that waits for it; jobs beyond it queue in order.
// - The global shortcut's two threads (linux/raccourci_x11.cpp), started when the
//   shortcut plugin is initialised and ended with it, each with a display
//   connection of its own. The event thread owns the key grabs, carries out
//   registrations and hands each press to the event loop; it waits for
//   nothing but the display. The release thread waits for each press's
//   handler to have run, then polls the key every 50 ms and calls the
//   release handler itself: a dictation stopped by the key stops there (the
//   microphone's last samples, the end beep), and that may wait for the
//   event loop.
// - The sound server's loop thread (plateforme/linux/bureau/audio_pulse.cpp):
//   one per connection, which each device look-up opens and its devices and
//   streams share, started with the connection (libpulse's threaded main
//   loop) and stopped with its last user. The streams' callbacks run on it
//   with the loop's lock held: the capture's samples into the dictation's
//   buffer, the playback's samples of a beep, a stream's failure; they take
//   only short locks. Callers of the streams' operations take that lock and
//   wait for the loop thread's answer.
// - A beep has no thread of its own: jouer_bip holds its caller (the event
//   loop or the release thread) for the beep's length while the
//   connection's loop thread writes it. When its stream is let go, the drain
//   ends on that loop thread, and a detached drain thread lets the
//   connection go, which stops that loop thread (a loop cannot stop itself).
// - The loop-stall meter's thread (mesure_boucle.cpp, "mesure-boucle"),
//   only when IVOREL_MESURE_BOUCLE=1 or a test asks for it: started with the
//   event loop and ended with it, it queues a tick to the loop every 10 ms
//   and waits for it to run; it holds up nothing but itself.
// - The notification service's thread (linux/notifications.cpp), started by
//   the first notification: a GLib main context of its own that makes the
//   calls to the notification server asynchronously, each bounded to 5 s, so
//   that a caller never waits for the server. The service's end waits up to
//   1 s for the notifications on their way.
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
