/*
 * Stands in for the desktop in tests. The typing and window doubles keep their state under a
 * mutex, so a test can change it while the program's threads use it. ProgrammeSansEcran assembles
 * the program's real interface over headless plugins, runs it on an application with a loop, then
 * lets a test press its shortcuts and read its tray icon.
 */
#include "support/bureau_factice.hpp"

#include <algorithm>

#include "cadre/bureau.hpp"
#include "application/demarrage_interface.hpp"

namespace ivorel::test {

// Accepted texts are joined with nothing between them: "ab" then "c" reads back as "abc". A
// refused one leaves the text as it was, and the delay is ignored.
Resultat<void> SaisieFactice::saisir(std::string_view texte, std::chrono::milliseconds) {
    std::lock_guard verrou(mutex_);
    if (refuser_) return echec("saisie refusée");
    texte_ += texte;
    return reussi();
}

std::string SaisieFactice::texte() const {
    std::lock_guard verrou(mutex_);
    return texte_;
}

void SaisieFactice::refuser(bool refuser) {
    std::lock_guard verrou(mutex_);
    refuser_ = refuser;
}

// The first element is the foreground window, and each one after it lies just below.
void FenetresFactices::definir(std::vector<Fenetre> pile) {
    std::lock_guard verrou(mutex_);
    pile_ = std::move(pile);
}

// An unknown id changes nothing, and the record of windows brought forward keeps a closed one.
void FenetresFactices::fermer(plateforme::Fenetre id) {
    std::lock_guard verrou(mutex_);
    std::erase_if(pile_, [&](const Fenetre& f) { return f.id == id; });
}

std::vector<plateforme::Fenetre> FenetresFactices::ramenees() const {
    std::lock_guard verrou(mutex_);
    return ramenees_;
}

// Takes no lock: the caller must hold `mutex_`, and must be done with the pointer before releasing
// it, since a change to the stack can invalidate it.
const FenetresFactices::Fenetre* FenetresFactices::chercher(plateforme::Fenetre id) const {
    for (const auto& f : pile_)
        if (f.id == id) return &f;
    return nullptr;
}

std::optional<plateforme::Fenetre> FenetresFactices::premier_plan() {
    std::lock_guard verrou(mutex_);
    if (pile_.empty()) return std::nullopt;
    return pile_.front().id;
}

std::optional<plateforme::Fenetre> FenetresFactices::suivante(plateforme::Fenetre f) {
    std::lock_guard verrou(mutex_);
    // Writing `i + 1 < size` rather than `i < size - 1` avoids the unsigned wrap on an empty
    // stack. With 5, 7, 9 the window after 7 is 9, and 9 has none.
    for (std::size_t i = 0; i + 1 < pile_.size(); ++i)
        if (pile_[i].id == f) return pile_[i + 1].id;
    return std::nullopt;
}

bool FenetresFactices::visible(plateforme::Fenetre f) {
    std::lock_guard verrou(mutex_);
    const Fenetre* w = chercher(f);
    return w != nullptr && w->visible;
}

std::uint32_t FenetresFactices::processus(plateforme::Fenetre f) {
    std::lock_guard verrou(mutex_);
    const Fenetre* w = chercher(f);
    // 0 stands for a window that is not in the stack.
    return w != nullptr ? w->processus : 0;
}

bool FenetresFactices::existe(plateforme::Fenetre f) {
    std::lock_guard verrou(mutex_);
    return chercher(f) != nullptr;
}

bool FenetresFactices::ramener(plateforme::Fenetre f) {
    std::lock_guard verrou(mutex_);
    auto it = std::find_if(pile_.begin(), pile_.end(), [&](const Fenetre& w) { return w.id == f; });
    if (it == pile_.end()) return false;
    // Copied before the erase, which invalidates the iterator. Bringing 9 forward in 5, 7, 9 gives
    // 9, 5, 7; an unknown window returns false above and is not recorded.
    Fenetre w = *it;
    w.visible = true;
    pile_.erase(it);
    pile_.insert(pile_.begin(), w);
    ramenees_.push_back(f);
    return true;
}

namespace {

// A plugin that only holds its module's name: the headless application's
// own plugins provide the clipboard and the notifications.
class PluginNomme final : public cadre::Plugin {
public:
    explicit PluginNomme(std::string nom) : nom_(std::move(nom)) {}
    std::string nom() const override { return nom_; }

private:
    std::string nom_;
};

// The shortcuts and tray plugins made here are the ones the constructor below looks up by type, so
// replacing either with another class would break that lookup.
cadre::ServicesBureau bureau_sans_ecran() {
    cadre::ServicesBureau b;
    b.plugin_demarrage_automatique = [](std::vector<std::string>,
                                        Resultat<std::filesystem::path>) -> std::unique_ptr<cadre::Plugin> {
        return std::make_unique<PluginNomme>("demarrage");
    };
    b.plugin_raccourcis_globaux = []() -> std::unique_ptr<cadre::Plugin> {
        return std::make_unique<cadre::RaccourcisSansEcran>();
    };
    b.plugin_presse_papiers = []() -> std::unique_ptr<cadre::Plugin> {
        return std::make_unique<PluginNomme>("presse_papiers");
    };
    b.plugin_notifications = []() -> std::unique_ptr<cadre::Plugin> {
        return std::make_unique<PluginNomme>("notifications");
    };
    b.plugin_plateau = []() -> std::unique_ptr<cadre::Plugin> { return std::make_unique<cadre::PlateauSansEcran>(); };
    return b;
}

}  // namespace

ProgrammeSansEcran::ProgrammeSansEcran(bool afficher, cadre::ServicesPlateforme plateforme,
                                       const plateforme::Environnement& env)
    : ProgrammeSansEcran(afficher, plateforme, contexte_programme(env)) {}

ProgrammeSansEcran::ProgrammeSansEcran(bool afficher, cadre::ServicesPlateforme plateforme,
                                       const ContexteProgramme& programme) {
    cadre::Montage montage =
        assembler_interface(afficher, pieces_interface(programme), bureau_sans_ecran(), programme).extraire();
    // Set after the assembly, so that the caller's platform services are the ones used, and before
    // the move into the application.
    montage.plateforme = plateforme;
    ContexteApplication contexte;
    cadre::DescriptionFenetre fenetre;
    fenetre.label = "main";
    contexte.fenetres.push_back(fenetre);
    app_ = std::make_unique<cadre::ApplicationAvecBoucle>(std::move(montage), std::move(contexte));
    // Both pointers refer to services of `app_` and are used without a null test by the methods
    // below.
    raccourcis_ = &app_->service<cadre::RaccourcisSansEcran>();
    plateau_ = &app_->service<cadre::PlateauSansEcran>();
    // The plugins and the setup step, on the loop; a failure stops the program.
    (void)app_->executer();
}

ProgrammeSansEcran::~ProgrammeSansEcran() {
    // Shortcut deliveries and queued work finish while the loop still runs; only then is it
    // stopped.
    attendre();
    app_->arreter();
}

std::vector<std::string> ProgrammeSansEcran::infobulles() const {
    // The cast gives null when there is no such icon or it is of another type, and the list is
    // then empty.
    auto icone = std::dynamic_pointer_cast<cadre::IconeSansEcran>(app_->icone_plateau("principale"));
    return icone ? icone->infobulles() : std::vector<std::string>{};
}

std::vector<std::string> ProgrammeSansEcran::menu() const { return plateau_->menu("principale"); }

// Presses every registered shortcut in turn, so a test need not know which ones the program chose.
void ProgrammeSansEcran::appuyer() {
    for (const auto& r : raccourcis_->enregistres()) raccourcis_->appuyer(r);
}

void ProgrammeSansEcran::relacher() {
    for (const auto& r : raccourcis_->enregistres()) raccourcis_->relacher(r);
}

void ProgrammeSansEcran::attendre() {
    // Deliveries first: work that they queue is then covered by the second wait, which the
    // opposite order would miss.
    raccourcis_->attendre_livraisons();
    app_->attendre_travaux();
}

}  // namespace ivorel::test
