// A headless implementation of the application handle: no display, no event
// loop thread of its own. It records what the program asked of the desktop
// (events, notifications, clipboard, tray changes, windows) so that tests can
// read it back; the notifications and the clipboard through two plugins of
// its own, registered after the montage's, so that a test's plugin that
// provides one of those services is found first. Work queued to the "loop"
// runs inline; blocking work and tasks run on two bounded pools of workers,
// as in the desktop runtime (the variable IVOREL_TRAVAILLEURS_SANS_ECRAN,
// when set, bounds each to that many workers), and `attendre_travaux` waits
// for them. Built from a Montage it also has the program's plugins, handlers
// and allow-list, and page calls can be delivered to it (`appeler`).
#pragma once

#include <condition_variable>
#include <map>
#include <optional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "cadre/application_commune.hpp"
#include "cadre/plugin.hpp"
#include "cadre/pool.hpp"
#include "doubles/attente_essais.hpp"

namespace ivorel::cadre {

// The next place in one sequence that every record of the headless runtime
// shares (events, notifications, tooltips), so that a test can tell which of
// two records on different threads came first.
std::uint64_t rang_suivant();

struct EvenementEmis {
    std::string nom;
    std::string charge_json;
    std::uint64_t rang = 0;
};

// A page event delivered to the listeners of a window's page.
struct EvenementLivre {
    std::string fenetre;
    std::string nom;
    std::string charge_json;
    std::vector<std::uint64_t> ecouteurs;
};

// The answer a page call received.
struct ReponseRecue {
    bool ok = false;
    std::string texte;  // the reply's JSON text, or the failure message
};

struct NotificationMontree {
    std::string titre;
    std::string corps;
    std::uint64_t rang = 0;
};

class IconeSansEcran : public IconePlateau {
public:
    explicit IconeSansEcran(std::string id) : id_(std::move(id)) {}
    std::string id() const override { return id_; }
    Resultat<void> definir_image(const std::vector<std::uint8_t>& png) override;
    Resultat<void> definir_infobulle(const std::string& texte) override;
    std::vector<std::uint8_t> image() const;
    std::string infobulle() const;
    std::vector<std::string> infobulles() const;  // every tooltip set, in order
    std::vector<std::uint64_t> rangs_infobulles() const;  // the place of each in the sequence

private:
    std::string id_;
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> image_;
    std::vector<std::string> infobulles_;
    std::vector<std::uint64_t> rangs_;
};

class ElementSansEcran : public ElementMenu {
public:
    ElementSansEcran(std::string id, std::string texte) : id_(std::move(id)), texte_(std::move(texte)) {}
    std::string id() const override { return id_; }
    Resultat<void> definir_texte(const std::string& texte) override;
    std::string texte() const;

private:
    std::string id_;
    mutable std::mutex mutex_;
    std::string texte_;
};

// The headless notification service: it records each notification, or fails
// with the message it was told to fail with.
class NotificationsSansEcran final : public Plugin, public ServiceNotifications {
public:
    std::string nom() const override { return "notifications_sans_ecran"; }
    Resultat<void> notifier(const std::string& titre, const std::string& corps) override;
    std::vector<NotificationMontree> notifications() const;
    void faire_echouer(std::optional<std::string> message);

private:
    mutable std::mutex mutex_;
    std::vector<NotificationMontree> notifications_;
    std::optional<std::string> echec_;
};

// The headless clipboard: it records each text written, or fails with the
// message it was told to fail with.
class PressePapiersSansEcran final : public Plugin, public ServicePressePapiers {
public:
    std::string nom() const override { return "presse_papiers_sans_ecran"; }
    Resultat<void> ecrire_texte(const std::string& texte) override;
    std::vector<std::string> textes() const;
    void faire_echouer(std::optional<std::string> message);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> textes_;
    std::optional<std::string> echec_;
};

// Its windows are those the context declares; the default one has the one
// window "main".
class ApplicationSansEcran : public ApplicationCommune {
public:
    ApplicationSansEcran();
    ApplicationSansEcran(Montage montage, ContexteApplication contexte);
    ~ApplicationSansEcran() override;

    // Initialises the plugins and runs the setup step; a failure is a fatal
    // stop as in the desktop application. Returns the exit code asked for (0
    // when none was).
    int executer() override;

    void emettre(const std::string& evenement, const std::string& charge_json) override;
    bool sur_boucle() const override { return true; }
    void executer_sur_boucle(std::function<void()> travail) override;
    Resultat<void> executer_et_attendre(std::function<void()> travail) override;
    void lancer_travail(std::function<void()> travail) override;
    void lancer_tache(std::function<void()> tache) override;
    void quitter(int code) override;
    Resultat<void> montrer_fenetre(const std::string& label) override;
    Resultat<void> cacher_fenetre(const std::string& label) override;
    Resultat<void> restaurer_fenetre(const std::string& label) override;
    Resultat<void> focaliser_fenetre(const std::string& label) override;
    Resultat<void> reduire_fenetre(const std::string& label) override;
    Resultat<void> basculer_agrandissement(const std::string& label) override;

    // Test side.
    // Initialises the plugins and runs the setup step (on the event loop),
    // giving their failure.
    virtual Resultat<void> demarrer();
    // Delivers a page call from window `fenetre` and waits (ATTENTE_ESSAI at
    // most) for its answer.
    ReponseRecue appeler(const std::string& commande, Json arguments = Json::object(),
                         const std::string& fenetre = "main", bool locale = true);
    // The same for a call whose page passed bytes instead of named arguments.
    ReponseRecue appeler_octets(const std::string& commande, std::vector<std::uint8_t> octets);
    // The same for a message's JSON text as the page's bridge sends it,
    // decoded as the desktop runtime decodes it (`decoder_message`); one it
    // refuses gets that refusal.
    ReponseRecue appeler_message(std::string_view message, const std::string& fenetre = "main", bool locale = true);
    // Sends a window event to the program's window-event handler.
    EvenementFenetre signaler_fenetre(const std::string& label, TypeEvenementFenetre type);
    std::vector<EvenementLivre> livraisons() const;
    void ajouter_icone(std::shared_ptr<IconeSansEcran> icone);
    std::vector<EvenementEmis> evenements() const;
    // What the headless notification and clipboard services were given.
    std::vector<NotificationMontree> notifications() const;
    std::vector<std::string> presse_papiers() const;
    std::vector<std::string> demandes_fenetre() const;  // "montrer main", "cacher main", "reduire main", …
    std::optional<int> code_sortie() const;
    // Makes the notification or clipboard service fail with this message.
    void faire_echouer_notifications(std::optional<std::string> message);
    void faire_echouer_presse_papiers(std::optional<std::string> message);
    // Waits until every blocking work started so far has ended.
    void attendre_travaux();
    // How many blocking works and tasks have been started so far.
    std::size_t travaux_lances() const;

protected:
    ReponseRecue delivrer(Appel appel, bool locale);
    void envoyer_evenement(const std::string& label, const std::string& evenement, const std::string& charge_json,
                           const std::vector<std::uint64_t>& ids) override;

private:
    // Records a window request ("cacher main"); an unknown window fails.
    Resultat<void> noter_demande(const std::string& demande, const std::string& label);

    mutable std::mutex mutex_;
    std::vector<EvenementEmis> evenements_;
    std::vector<EvenementLivre> livraisons_;
    std::vector<std::string> demandes_fenetre_;
    std::optional<int> code_sortie_;
    // The runtime's own plugins, owned by the montage.
    NotificationsSansEcran* notifications_;
    PressePapiersSansEcran* presse_papiers_;
    // Jobs handed to the pools and not yet ended.
    mutable std::mutex mutex_en_vol_;
    std::condition_variable cv_en_vol_;
    std::size_t en_vol_ = 0;
    // Tasks and blocking jobs handed to the pools since the start.
    std::size_t travaux_lances_ = 0;
    PoolTravaux taches_;
    PoolTravaux travaux_;
    void lancer_dans(PoolTravaux& pool, std::function<void()> travail);
};

// One call given as the command's name and its arguments' JSON text,
// delivered to `app` as the page bridge delivers it (text that is not JSON,
// or nests too deep, is refused as the bridge refuses it, "invalid IPC
// message") and waited for.
ReponseRecue appeler_commande(ApplicationSansEcran& app, const std::string& commande,
                              std::string_view arguments_json);

}  // namespace ivorel::cadre
