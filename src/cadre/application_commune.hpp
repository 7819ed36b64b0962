// What every implementation of the application handle shares, above the
// toolkit: managed state, plugins, the program's handlers, the page bridge's
// protocol (calls checked against the allow-list, framework commands, event
// listeners) and the platform's desktop services. A platform implementation supplies the
// primitives: the event loop, windows, webviews and the pools of workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <typeindex>
#include <vector>

#include "cadre/application.hpp"
#include "cadre/montage.hpp"
#include "cadre/contexte.hpp"
#include "cadre/mesure_boucle.hpp"

namespace ivorel::cadre {

class ApplicationCommune : public Application {
public:
    ApplicationCommune(Montage montage, ContexteApplication contexte);
    ~ApplicationCommune() override;

    // Runs the event loop on the calling (main) thread until the application
    // is asked to exit; returns the exit code.
    virtual int executer() = 0;

    void emettre(const std::string& evenement, const std::string& charge_json) override;
    std::shared_ptr<IconePlateau> icone_plateau(const std::string& id) override;
    void enregistrer_icone_plateau(std::shared_ptr<IconePlateau> icone) override;
    std::vector<Plugin*> plugins() const override;
    plateforme::HoteAudio& hote_audio() override;
    plateforme::Saisie& saisie() override;
    plateforme::Fenetres& fenetres() override;

    const ContexteApplication& contexte() const { return contexte_; }

    // One call from the page of window `appel.fenetre`; `locale` tells
    // whether that page is the program's own. Answered exactly once.
    void recevoir_appel(Appel appel, bool locale);

    // The script every page runs at document start: the bridge, then each
    // plugin's script. `transport` is the platform's JavaScript object that
    // carries messages (see pont.hpp).
    std::string script_initial(const std::string& transport) const;

    // Test side of the loop-stall meter: measures the loop (without the
    // meter's lines) from now when it runs, otherwise from its start.
    void mesurer_boucle();
    // The loop's longest stall so far (see MesureurBoucle::plus_long).
    ArretBoucle plus_long_arret_boucle() const;

protected:
    // The runtime's event loop has started, or ended: the loop-stall meter
    // starts, when the context or a test asked for it, or stops.
    void boucle_demarree();
    void boucle_terminee();

    void enregistrer_etat(std::type_index type, std::shared_ptr<void> objet) override;
    void* chercher_etat(std::type_index type) const override;

    // Initialises the plugins in registration order; the first failure ends it.
    Resultat<void> initialiser_plugins();
    // Stops the plugins' own threads, in reverse order (see Plugin::arreter).
    void arreter_plugins();
    // The setup step (none registered: success).
    Resultat<void> preparer();
    // A step of the application's start on its loop (a configured window,
    // the setup step) that failed stops the program, with the same line in
    // every runtime.
    static void exiger_mise_en_place(const Resultat<void>& etape);
    // A window event for the program's window-event handler.
    void signaler_evenement_fenetre(const std::string& label, EvenementFenetre& evenement);
    // Drops the event listeners of a window's page (it was reloaded or closed).
    void oublier_ecouteurs(const std::string& label);
    // The windows that exist, by label, from any thread: a request for a
    // window that does not exist fails with "fenêtre {} introuvable", on the
    // event loop as from any other thread.
    void noter_fenetre(const std::string& label, bool existe);
    Resultat<void> verifier_fenetre(const std::string& label) const;

    // Delivers an event to the page of window `label`, for its listeners `ids`.
    virtual void envoyer_evenement(const std::string& label, const std::string& evenement,
                                   const std::string& charge_json, const std::vector<std::uint64_t>& ids) = 0;

private:
    void commande_cadre(Appel& appel);

    Montage montage_;
    ContexteApplication contexte_;
    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> etats_;
    std::vector<std::shared_ptr<IconePlateau>> icones_;
    // Page listeners: window label → listener id → event name.
    std::map<std::string, std::map<std::uint64_t, std::string>> ecouteurs_;
    std::set<std::string> fenetres_;
    std::atomic<std::uint64_t> prochain_ecouteur_{1};
    MesureurBoucle mesure_;
};

}  // namespace ivorel::cadre
