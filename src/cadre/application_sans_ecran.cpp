/*
 * Turns each request to the desktop into stored data that the getters hand back as copies, so a
 * test reads a stable snapshot while work threads go on recording. Each object guards its changing
 * fields with its own non-recursive mutex. That mutex is never held while a caller's work runs or
 * a thread is joined, because the work may call back into the same object. To see everything
 * launched work has recorded, call attendre_travaux before reading.
 */
#include "cadre/application_sans_ecran.hpp"

namespace ivorel::cadre {

Resultat<void> IconeSansEcran::definir_image(const std::vector<std::uint8_t>& png) {
    std::lock_guard verrou(mutex_);
    image_ = png;
    return reussi();
}

Resultat<void> IconeSansEcran::definir_infobulle(const std::string& texte) {
    std::lock_guard verrou(mutex_);
    infobulles_.push_back(texte);
    return reussi();
}

std::vector<std::uint8_t> IconeSansEcran::image() const {
    std::lock_guard verrou(mutex_);
    return image_;
}

// The latest tooltip. The empty string means either none set or an empty one set last;
// infobulles() tells the two apart.
std::string IconeSansEcran::infobulle() const {
    std::lock_guard verrou(mutex_);
    return infobulles_.empty() ? std::string() : infobulles_.back();
}

std::vector<std::string> IconeSansEcran::infobulles() const {
    std::lock_guard verrou(mutex_);
    return infobulles_;
}

Resultat<void> ElementSansEcran::definir_texte(const std::string& texte) {
    std::lock_guard verrou(mutex_);
    texte_ = texte;
    return reussi();
}

std::string ElementSansEcran::texte() const {
    std::lock_guard verrou(mutex_);
    return texte_;
}

// Joins before the members are destroyed: running work may still use them, and destroying a
// joinable std::thread ends the process.
ApplicationSansEcran::~ApplicationSansEcran() { attendre_travaux(); }

void ApplicationSansEcran::emettre(const std::string& evenement, const std::string& charge_json) {
    std::lock_guard verrou(mutex_);
    evenements_.push_back({evenement, charge_json});
}

// Runs on the calling thread and is finished on return, so work that queues more work nests
// instead of waiting its turn.
void ApplicationSansEcran::executer_sur_boucle(std::function<void()> travail) { travail(); }

Resultat<void> ApplicationSansEcran::executer_et_attendre(std::function<void()> travail) {
    travail();
    return reussi();
}

// The thread starts while the mutex is held, so its first recording call may wait until the list
// has taken it in. An exception that leaves the work ends the process, as in any std::thread.
void ApplicationSansEcran::lancer_travail(std::function<void()> travail) {
    std::lock_guard verrou(mutex_);
    travaux_.emplace_back(std::move(travail));
}

void ApplicationSansEcran::attendre_travaux() {
    for (;;) {
        std::vector<std::thread> a_joindre;
        {
            std::lock_guard verrou(mutex_);
            // Taking the whole list out lets the joins run unlocked; joining under the mutex would
            // deadlock with work that records something.
            a_joindre.swap(travaux_);
        }
        // Work being joined may have launched more, so only an empty list ends the loop. If A
        // launches B, the first pass joins A and the second joins B.
        if (a_joindre.empty()) return;
        for (auto& t : a_joindre) t.join();
    }
}

// Only notes the code, and a later call replaces it; nothing is stopped.
void ApplicationSansEcran::quitter(int code) {
    std::lock_guard verrou(mutex_);
    code_sortie_ = code;
}

namespace {
// Takes the lock itself, so callers must not already hold it.
Resultat<void> noter(std::mutex& m, std::vector<std::string>& liste, std::string demande) {
    std::lock_guard verrou(m);
    liste.push_back(std::move(demande));
    return reussi();
}
}  // namespace

Resultat<void> ApplicationSansEcran::montrer_fenetre(const std::string& label) {
    return noter(mutex_, demandes_fenetre_, "montrer " + label);
}
Resultat<void> ApplicationSansEcran::cacher_fenetre(const std::string& label) {
    return noter(mutex_, demandes_fenetre_, "cacher " + label);
}
Resultat<void> ApplicationSansEcran::restaurer_fenetre(const std::string& label) {
    return noter(mutex_, demandes_fenetre_, "restaurer " + label);
}
Resultat<void> ApplicationSansEcran::focaliser_fenetre(const std::string& label) {
    return noter(mutex_, demandes_fenetre_, "focaliser " + label);
}

// With duplicate ids, the icon added first wins; an unknown id gives null.
std::shared_ptr<IconePlateau> ApplicationSansEcran::icone_plateau(const std::string& id) {
    std::lock_guard verrou(mutex_);
    for (auto& icone : icones_)
        if (icone->id() == id) return icone;
    return nullptr;
}

Resultat<void> ApplicationSansEcran::notifier(const std::string& titre, const std::string& corps) {
    std::lock_guard verrou(mutex_);
    // Checked before recording, so a refused notification leaves no trace in the list. The failure
    // lasts until the test sets nullopt.
    if (echec_notifications_) return echec(*echec_notifications_);
    notifications_.push_back({titre, corps});
    return reussi();
}

Resultat<void> ApplicationSansEcran::ecrire_presse_papiers(const std::string& texte) {
    std::lock_guard verrou(mutex_);
    if (echec_presse_papiers_) return echec(*echec_presse_papiers_);
    presse_papiers_.push_back(texte);
    return reussi();
}

void ApplicationSansEcran::ajouter_icone(std::shared_ptr<IconeSansEcran> icone) {
    std::lock_guard verrou(mutex_);
    icones_.push_back(std::move(icone));
}

std::vector<EvenementEmis> ApplicationSansEcran::evenements() const {
    std::lock_guard verrou(mutex_);
    return evenements_;
}
std::vector<NotificationMontree> ApplicationSansEcran::notifications() const {
    std::lock_guard verrou(mutex_);
    return notifications_;
}
std::vector<std::string> ApplicationSansEcran::presse_papiers() const {
    std::lock_guard verrou(mutex_);
    return presse_papiers_;
}
std::vector<std::string> ApplicationSansEcran::demandes_fenetre() const {
    std::lock_guard verrou(mutex_);
    return demandes_fenetre_;
}
// Empty until quitter is called, which keeps an exit with code 0 distinct from no exit.
std::optional<int> ApplicationSansEcran::code_sortie() const {
    std::lock_guard verrou(mutex_);
    return code_sortie_;
}
void ApplicationSansEcran::faire_echouer_notifications(std::optional<std::string> message) {
    std::lock_guard verrou(mutex_);
    echec_notifications_ = std::move(message);
}
void ApplicationSansEcran::faire_echouer_presse_papiers(std::optional<std::string> message) {
    std::lock_guard verrou(mutex_);
    echec_presse_papiers_ = std::move(message);
}

void ApplicationSansEcran::enregistrer_etat(std::type_index type, std::shared_ptr<void> objet) {
    std::lock_guard verrou(mutex_);
    // emplace never replaces an existing entry, so a second object of the same type is caught here
    // and stops the program.
    if (!etats_.emplace(type, std::move(objet)).second)
        arret_fatal(std::string("état géré enregistré deux fois : ") + type.name());
}

void* ApplicationSansEcran::chercher_etat(std::type_index type) const {
    std::lock_guard verrou(mutex_);
    auto it = etats_.find(type);
    // The raw pointer outlives the lock because the map keeps its shared owner and entries are
    // never removed; it must not be used after the application is gone.
    return it == etats_.end() ? nullptr : it->second.get();
}

}  // namespace ivorel::cadre
