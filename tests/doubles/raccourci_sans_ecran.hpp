// The global-shortcut plugin of the headless application: shortcuts are
// registered in a table, and a test plays the user's keyboard. As with the
// desktop's service, a press reaches its handler on the event loop (held
// down, the key repeats nothing), and the release reaches it from the
// plugin's own thread once the press handler has run and the key is up; a
// press that comes while a release is still pending waits for it. Handlers
// run with no lock of the plugin held.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "doubles/attente_essais.hpp"
#include "cadre/plugin.hpp"
#include "cadre/raccourci.hpp"

namespace ivorel::cadre {

class RaccourcisSansEcran final : public Plugin, public RaccourcisGlobaux {
public:
    RaccourcisSansEcran();
    ~RaccourcisSansEcran() override;

    std::string nom() const override { return "raccourcis"; }
    Resultat<void> initialiser(Application& app) override;
    void arreter() override;
    Resultat<void> enregistrer(const Raccourci& raccourci, GestionnaireRaccourci gestionnaire) override;
    Resultat<void> desenregistrer_tout() override;
    std::vector<Raccourci> enregistres() override;

    // Test side.
    // From now on the combination is refused with `erreur`, as when another
    // program holds it; `liberer` gives it back.
    void reserver(const Raccourci& raccourci, std::string erreur);
    void liberer(const Raccourci& raccourci);
    // The user presses the combination, then lets go of its key. A press of
    // a combination that is not registered reaches nobody.
    void appuyer(const Raccourci& raccourci);
    void relacher(const Raccourci& raccourci);
    // Waits (ATTENTE_ESSAI at most) until every press and release so far has
    // been handled; false when that did not happen in time.
    bool attendre_livraisons();

private:
    struct Enregistre {
        std::uint64_t id;
        Raccourci raccourci;
        GestionnaireRaccourci gestionnaire;
        bool baissee = false;
        bool en_cours = false;    // a press was delivered, its release is not done
        bool en_attente = false;  // pressed again meanwhile
    };
    // A delivered press whose release the release thread waits for.
    struct Surveillance {
        std::uint64_t id;
        Raccourci raccourci;
        GestionnaireRaccourci gestionnaire;
        bool appui_fait = false;
        bool relachee = false;
    };

    Enregistre* chercher(const Raccourci& raccourci);
    // Under the lock: notes the press and gives what the caller must run,
    // once the lock is released, to hand it to the event loop.
    std::function<void()> livrer_appui(Enregistre& r);
    void boucle_relachements();

    Application* app_ = nullptr;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Enregistre> enregistres_;
    std::map<std::pair<std::uint8_t, Touche>, std::string> reserves_;
    std::deque<std::shared_ptr<Surveillance>> surveillances_;
    std::uint64_t prochain_id_ = 1;
    int en_vol_ = 0;  // presses and releases not yet handled
    bool arret_ = false;
    std::thread fil_;
};

}  // namespace ivorel::cadre
