// A headless implementation of the application handle: no display, no event
// loop thread of its own. It records what the program asked of the desktop
// (events, notifications, clipboard, tray changes, windows) so that tests can
// read it back. Work queued to the "loop" runs inline; blocking work runs on
// threads that `attendre_travaux` joins.
#pragma once

#include <condition_variable>
#include <map>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

#include "cadre/application.hpp"

namespace ivorel::cadre {

struct EvenementEmis {
    std::string nom;
    std::string charge_json;
};

struct NotificationMontree {
    std::string titre;
    std::string corps;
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

private:
    std::string id_;
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> image_;
    std::vector<std::string> infobulles_;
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

class ApplicationSansEcran : public Application {
public:
    ApplicationSansEcran() = default;
    ~ApplicationSansEcran() override;

    void emettre(const std::string& evenement, const std::string& charge_json) override;
    bool sur_boucle() const override { return true; }
    void executer_sur_boucle(std::function<void()> travail) override;
    Resultat<void> executer_et_attendre(std::function<void()> travail) override;
    void lancer_travail(std::function<void()> travail) override;
    void quitter(int code) override;
    Resultat<void> montrer_fenetre(const std::string& label) override;
    Resultat<void> cacher_fenetre(const std::string& label) override;
    Resultat<void> restaurer_fenetre(const std::string& label) override;
    Resultat<void> focaliser_fenetre(const std::string& label) override;
    std::shared_ptr<IconePlateau> icone_plateau(const std::string& id) override;
    Resultat<void> notifier(const std::string& titre, const std::string& corps) override;
    Resultat<void> ecrire_presse_papiers(const std::string& texte) override;

    // Test side.
    void ajouter_icone(std::shared_ptr<IconeSansEcran> icone);
    std::vector<EvenementEmis> evenements() const;
    std::vector<NotificationMontree> notifications() const;
    std::vector<std::string> presse_papiers() const;
    std::vector<std::string> demandes_fenetre() const;  // "montrer main", "cacher main", …
    std::optional<int> code_sortie() const;
    // Makes the notification or clipboard service fail with this message.
    void faire_echouer_notifications(std::optional<std::string> message);
    void faire_echouer_presse_papiers(std::optional<std::string> message);
    // Waits until every blocking work started so far has ended.
    void attendre_travaux();

protected:
    void enregistrer_etat(std::type_index type, std::shared_ptr<void> objet) override;
    void* chercher_etat(std::type_index type) const override;

private:
    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> etats_;
    std::vector<EvenementEmis> evenements_;
    std::vector<NotificationMontree> notifications_;
    std::vector<std::string> presse_papiers_;
    std::vector<std::string> demandes_fenetre_;
    std::vector<std::shared_ptr<IconeSansEcran>> icones_;
    std::optional<int> code_sortie_;
    std::optional<std::string> echec_notifications_;
    std::optional<std::string> echec_presse_papiers_;
    std::vector<std::thread> travaux_;
};

}  // namespace ivorel::cadre
