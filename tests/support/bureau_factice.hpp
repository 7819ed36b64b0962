// Test doubles of the desktop's typing and windows, and the program's own
// start-up on the headless runtime: the same pieces as the desktop
// application (plugins, managed state, setup step, window handler), with the
// headless plugins (shortcuts the test presses, a tray the test clicks) and
// the platform services the test gives.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "doubles/application_boucle.hpp"
#include "doubles/plateau_sans_ecran.hpp"
#include "doubles/raccourci_sans_ecran.hpp"
#include "application/commandes.hpp"
#include "coeur/contexte_programme.hpp"
#include "plateforme/environnement.hpp"
#include "plateforme/fenetres.hpp"
#include "plateforme/saisie.hpp"

namespace ivorel::test {

// Records what is typed; refuses when asked to.
class SaisieFactice : public plateforme::Saisie {
public:
    Resultat<void> saisir(std::string_view texte, std::chrono::milliseconds pause) override;
    std::uint64_t remappages() const override { return 0; }
    // Everything typed, in order.
    std::string texte() const;
    void refuser(bool refuser);

private:
    mutable std::mutex mutex_;
    std::string texte_;
    bool refuser_ = false;
};

// The desktop's windows as the test describes them, the one in front first.
class FenetresFactices : public plateforme::Fenetres {
public:
    struct Fenetre {
        plateforme::Fenetre id;
        std::uint32_t processus;
        bool visible = true;
    };
    // The stacking order, front first.
    void definir(std::vector<Fenetre> pile);
    // A window that no longer exists (closed meanwhile).
    void fermer(plateforme::Fenetre id);
    // The windows brought back, in order.
    std::vector<plateforme::Fenetre> ramenees() const;

    std::optional<plateforme::Fenetre> premier_plan() override;
    std::optional<plateforme::Fenetre> suivante(plateforme::Fenetre f) override;
    bool visible(plateforme::Fenetre f) override;
    std::uint32_t processus(plateforme::Fenetre f) override;
    bool existe(plateforme::Fenetre f) override;
    bool ramener(plateforme::Fenetre f) override;

private:
    const Fenetre* chercher(plateforme::Fenetre id) const;

    mutable std::mutex mutex_;
    std::vector<Fenetre> pile_;
    std::vector<plateforme::Fenetre> ramenees_;
};

// The program's desktop application on the headless runtime with an event
// loop of its own, built by the program's start-up over the program's
// context of `env` (the running executable, the program's catalogs) and set
// up (window "main").
class ProgrammeSansEcran {
public:
    ProgrammeSansEcran(bool afficher, cadre::ServicesPlateforme plateforme, const plateforme::Environnement& env);
    // The same over a context of the caller's own (catalogs, download client).
    ProgrammeSansEcran(bool afficher, cadre::ServicesPlateforme plateforme, const ContexteProgramme& contexte);
    ~ProgrammeSansEcran();

    cadre::ApplicationAvecBoucle& app() { return *app_; }
    cadre::RaccourcisSansEcran& raccourcis() { return *raccourcis_; }
    cadre::PlateauSansEcran& plateau() { return *plateau_; }
    // The tooltips of the icon "principale", in order.
    std::vector<std::string> infobulles() const;
    // The labels of its menu, "-" for a separator.
    std::vector<std::string> menu() const;
    // Press and release of the push-to-talk shortcut registered from the settings.
    void appuyer();
    void relacher();
    // Waits until the shortcut's events and every end of dictation are done.
    void attendre();

private:
    std::unique_ptr<cadre::ApplicationAvecBoucle> app_;
    cadre::RaccourcisSansEcran* raccourcis_ = nullptr;
    cadre::PlateauSansEcran* plateau_ = nullptr;
};

}  // namespace ivorel::test
