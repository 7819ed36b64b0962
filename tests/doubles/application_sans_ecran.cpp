/*
 * Keeps the desktop side of an application in memory: events, notifications, clipboard texts,
 * tooltips and window requests go into vectors under mutexes, and the readers return copies. Page
 * calls all pass through delivrer, which hands them to the common application and blocks until the
 * reply callback fulfils a promise. Loop work runs inline on the caller's thread. Tasks and
 * blocking work go through lancer_dans, which counts them in and out so that attendre_travaux, and
 * with it the destructor, can wait for the count to reach zero.
 */
#include "doubles/application_sans_ecran.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "cadre/attente_unique.hpp"

namespace ivorel::cadre {

std::uint64_t rang_suivant() {
    // Atomic, so records made on different threads under different mutexes still get distinct
    // places. Counting starts at 1, which leaves 0, the default rang of a record, for one that
    // never took a place.
    static std::atomic<std::uint64_t> prochain{1};
    return prochain++;
}

Resultat<void> IconeSansEcran::definir_image(const std::vector<std::uint8_t>& png) {
    std::lock_guard verrou(mutex_);
    image_ = png;
    return reussi();
}

Resultat<void> IconeSansEcran::definir_infobulle(const std::string& texte) {
    std::lock_guard verrou(mutex_);
    // The text and its place are added under one lock, so the same index in infobulles_ and rangs_
    // refers to the same tooltip.
    infobulles_.push_back(texte);
    rangs_.push_back(rang_suivant());
    return reussi();
}

std::vector<std::uint8_t> IconeSansEcran::image() const {
    std::lock_guard verrou(mutex_);
    return image_;
}

std::string IconeSansEcran::infobulle() const {
    std::lock_guard verrou(mutex_);
    return infobulles_.empty() ? std::string() : infobulles_.back();
}

std::vector<std::string> IconeSansEcran::infobulles() const {
    std::lock_guard verrou(mutex_);
    return infobulles_;
}

std::vector<std::uint64_t> IconeSansEcran::rangs_infobulles() const {
    std::lock_guard verrou(mutex_);
    return rangs_;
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

Resultat<void> NotificationsSansEcran::notifier(const std::string& titre, const std::string& corps) {
    std::lock_guard verrou(mutex_);
    // The failure stays in force until faire_echouer is called with nullopt. A refused
    // notification is not recorded and takes no place in the sequence.
    if (echec_) return echec(*echec_);
    notifications_.push_back({titre, corps, rang_suivant()});
    return reussi();
}

std::vector<NotificationMontree> NotificationsSansEcran::notifications() const {
    std::lock_guard verrou(mutex_);
    return notifications_;
}

void NotificationsSansEcran::faire_echouer(std::optional<std::string> message) {
    std::lock_guard verrou(mutex_);
    echec_ = std::move(message);
}

Resultat<void> PressePapiersSansEcran::ecrire_texte(const std::string& texte) {
    std::lock_guard verrou(mutex_);
    if (echec_) return echec(*echec_);
    textes_.push_back(texte);
    return reussi();
}

std::vector<std::string> PressePapiersSansEcran::textes() const {
    std::lock_guard verrou(mutex_);
    return textes_;
}

void PressePapiersSansEcran::faire_echouer(std::optional<std::string> message) {
    std::lock_guard verrou(mutex_);
    echec_ = std::move(message);
}

namespace {

// The montage with the headless notification and clipboard services after
// its own plugins.
Montage avec_services_sans_ecran(Montage montage) {
    montage.plugins.push_back(std::make_unique<NotificationsSansEcran>());
    montage.plugins.push_back(std::make_unique<PressePapiersSansEcran>());
    return montage;
}

// The desktop runtime's bounds, or the one that IVOREL_TRAVAILLEURS_SANS_ECRAN
// gives.
std::size_t travailleurs(std::size_t defaut) {
    const char* valeur = std::getenv("IVOREL_TRAVAILLEURS_SANS_ECRAN");
    if (valeur == nullptr) return defaut;
    try {
        // "0" is raised to 1, so a pool never gets zero workers from here. "8" gives 8, and text
        // that stoul cannot read, such as "abc", throws and gives the default.
        return std::max<std::size_t>(1, std::stoul(valeur));
    } catch (const std::exception&) {
        return defaut;
    }
}

}  // namespace

// The delegated constructor registers just the windows listed in the context, so "main" is added
// here; without it, requests for that window would have no registered label to match.
ApplicationSansEcran::ApplicationSansEcran() : ApplicationSansEcran(Montage{}, ContexteApplication{}) {
    noter_fenetre("main", true);
}

// The two service pointers ask for the concrete classes because the test side needs their
// recorders and failure switches. The task pool takes the larger of 4 and the core count, since
// hardware_concurrency may return 0: 0 or 2 cores give 4, 16 give 16. Blocking work gets up to 512
// workers. The environment variable, when readable, replaces both numbers.
ApplicationSansEcran::ApplicationSansEcran(Montage montage, ContexteApplication contexte)
    : ApplicationCommune(avec_services_sans_ecran(std::move(montage)), std::move(contexte)),
      notifications_(&service<NotificationsSansEcran>()),
      presse_papiers_(&service<PressePapiersSansEcran>()),
      taches_(travailleurs(std::max(4u, std::thread::hardware_concurrency())), std::chrono::seconds(10)),
      travaux_(travailleurs(512), std::chrono::seconds(10)) {
    // The parameter contexte hides the method of that name and has already been moved from, hence
    // the explicit this.
    for (const auto& f : this->contexte().fenetres) noter_fenetre(f.label, true);
}

ApplicationSansEcran::~ApplicationSansEcran() {
    // Pool jobs hold a raw pointer to this object and count themselves out through its members, so
    // nothing may be destroyed while one runs. The plugins stop first, so that work they launch
    // while stopping is waited for too.
    arreter_plugins();
    attendre_travaux();
}

Resultat<void> ApplicationSansEcran::demarrer() {
    // When a plugin fails to initialise, the setup step is not run and that failure is returned.
    auto r = initialiser_plugins();
    if (!r) return r;
    return preparer();
}

int ApplicationSansEcran::executer() {
    // demarrer is virtual, so a derived application's own way of starting applies here as well.
    exiger_mise_en_place(demarrer());
    return code_sortie().value_or(0);
}

void ApplicationSansEcran::emettre(const std::string& evenement, const std::string& charge_json) {
    {
        std::lock_guard verrou(mutex_);
        evenements_.push_back({evenement, charge_json, rang_suivant()});
    }
    // Called once the lock is released: envoyer_evenement takes the same non-recursive mutex, and
    // a delivery made on this thread would otherwise deadlock. The event is recorded first, so it
    // can be read back before the common code handles it.
    ApplicationCommune::emettre(evenement, charge_json);
}

void ApplicationSansEcran::envoyer_evenement(const std::string& label, const std::string& evenement,
                                             const std::string& charge_json, const std::vector<std::uint64_t>& ids) {
    std::lock_guard verrou(mutex_);
    livraisons_.push_back({label, evenement, charge_json, ids});
}

std::vector<EvenementLivre> ApplicationSansEcran::livraisons() const {
    std::lock_guard verrou(mutex_);
    return livraisons_;
}

ReponseRecue ApplicationSansEcran::appeler(const std::string& commande, Json arguments, const std::string& fenetre,
                                          bool locale) {
    Appel appel;
    appel.commande = commande;
    appel.arguments = std::move(arguments);
    appel.fenetre = fenetre;
    return delivrer(std::move(appel), locale);
}

ReponseRecue ApplicationSansEcran::appeler_octets(const std::string& commande, std::vector<std::uint8_t> octets) {
    Appel appel;
    appel.commande = commande;
    appel.octets = std::move(octets);
    appel.fenetre = "main";
    return delivrer(std::move(appel), true);
}

ReponseRecue ApplicationSansEcran::appeler_message(std::string_view message, const std::string& fenetre,
                                                  bool locale) {
    auto appel = decoder_message(message);
    if (!appel) return ReponseRecue{false, appel.erreur()};
    // The window is the one the caller names, whatever decoding left in the field.
    appel->fenetre = fenetre;
    return delivrer(std::move(appel).valeur(), locale);
}

ReponseRecue ApplicationSansEcran::delivrer(Appel appel, bool locale) {
    Promesse<ReponseRecue> reponse;
    // Taken before the promise moves into the callback below. As the callback then owns the
    // promise, an answer that comes after the wait has given up does not touch this stack frame.
    Attente<ReponseRecue> attente = reponse.attente();
    appel.reponse = std::make_shared<Reponse>(appel.commande, [reponse = std::move(reponse)](bool ok, std::string texte) {
        reponse.donner(ReponseRecue{ok, std::move(texte)});
    });
    recevoir_appel(std::move(appel), locale);
    // Any outcome other than a given value, such as 120 seconds without an answer, becomes a
    // failed reply rather than a test that hangs.
    if (attente.attendre_pendant(ATTENTE_ESSAI) != IssueAttente::Donnee) return ReponseRecue{false, "pas de réponse"};
    return attente.valeur();
}

EvenementFenetre ApplicationSansEcran::signaler_fenetre(const std::string& label, TypeEvenementFenetre type) {
    EvenementFenetre e{type};
    signaler_evenement_fenetre(label, e);
    return e;
}

void ApplicationSansEcran::executer_sur_boucle(std::function<void()> travail) { travail(); }

Resultat<void> ApplicationSansEcran::executer_et_attendre(std::function<void()> travail) {
    travail();
    return reussi();
}

std::size_t ApplicationSansEcran::travaux_lances() const {
    std::lock_guard verrou(mutex_en_vol_);
    return travaux_lances_;
}

void ApplicationSansEcran::lancer_dans(PoolTravaux& pool, std::function<void()> travail) {
    {
        // Counted before the pool sees the job. Were it counted afterwards, a quick job could
        // decrement en_vol_ from 0, which wraps because it is unsigned, or attendre_travaux could
        // return while the job was still to run.
        std::lock_guard verrou(mutex_en_vol_);
        ++en_vol_;
        ++travaux_lances_;
    }
    // Counted out on every way the job ends, a throw included.
    struct Fin {
        ApplicationSansEcran* app;
        ~Fin() {
            std::lock_guard verrou(app->mutex_en_vol_);
            // Notified with the mutex held, so a destructor waiting in attendre_travaux cannot go
            // on to destroy the condition variable before notify_all has returned.
            if (--app->en_vol_ == 0) app->cv_en_vol_.notify_all();
        }
    };
    pool.lancer([this, travail = std::move(travail)] {
        Fin fin{this};
        travail();
    });
}

void ApplicationSansEcran::lancer_travail(std::function<void()> travail) { lancer_dans(travaux_, std::move(travail)); }

void ApplicationSansEcran::lancer_tache(std::function<void()> tache) { lancer_dans(taches_, std::move(tache)); }

void ApplicationSansEcran::attendre_travaux() {
    std::unique_lock verrou(mutex_en_vol_);
    // Returns at once when nothing is in flight. A pool job must not call this: its own count
    // drops only after it returns, so it would wait for itself.
    cv_en_vol_.wait(verrou, [&] { return en_vol_ == 0; });
}

void ApplicationSansEcran::quitter(int code) {
    std::lock_guard verrou(mutex_);
    // Only the code is kept, and a later call replaces an earlier one; running work is not
    // interrupted.
    code_sortie_ = code;
}

Resultat<void> ApplicationSansEcran::noter_demande(const std::string& demande, const std::string& label) {
    // Checked first, so a request for an unknown window leaves no trace in demandes_fenetre_.
    if (auto existe = verifier_fenetre(label); !existe) return existe;
    std::lock_guard verrou(mutex_);
    demandes_fenetre_.push_back(demande + " " + label);
    return reussi();
}

Resultat<void> ApplicationSansEcran::montrer_fenetre(const std::string& label) { return noter_demande("montrer", label); }
Resultat<void> ApplicationSansEcran::cacher_fenetre(const std::string& label) { return noter_demande("cacher", label); }
Resultat<void> ApplicationSansEcran::restaurer_fenetre(const std::string& label) {
    return noter_demande("restaurer", label);
}
Resultat<void> ApplicationSansEcran::focaliser_fenetre(const std::string& label) {
    return noter_demande("focaliser", label);
}
Resultat<void> ApplicationSansEcran::reduire_fenetre(const std::string& label) { return noter_demande("reduire", label); }
Resultat<void> ApplicationSansEcran::basculer_agrandissement(const std::string& label) {
    return noter_demande("agrandir", label);
}

void ApplicationSansEcran::ajouter_icone(std::shared_ptr<IconeSansEcran> icone) {
    enregistrer_icone_plateau(std::move(icone));
}

std::vector<EvenementEmis> ApplicationSansEcran::evenements() const {
    std::lock_guard verrou(mutex_);
    return evenements_;
}
std::vector<NotificationMontree> ApplicationSansEcran::notifications() const {
    return notifications_->notifications();
}
std::vector<std::string> ApplicationSansEcran::presse_papiers() const { return presse_papiers_->textes(); }
std::vector<std::string> ApplicationSansEcran::demandes_fenetre() const {
    std::lock_guard verrou(mutex_);
    return demandes_fenetre_;
}
std::optional<int> ApplicationSansEcran::code_sortie() const {
    std::lock_guard verrou(mutex_);
    return code_sortie_;
}
void ApplicationSansEcran::faire_echouer_notifications(std::optional<std::string> message) {
    notifications_->faire_echouer(std::move(message));
}
void ApplicationSansEcran::faire_echouer_presse_papiers(std::optional<std::string> message) {
    presse_papiers_->faire_echouer(std::move(message));
}

ReponseRecue appeler_commande(ApplicationSansEcran& app, const std::string& commande,
                              std::string_view arguments_json) {
    auto arguments = lire_json_page(arguments_json);
    if (!arguments) return ReponseRecue{false, std::string(MESSAGE_INVALIDE)};
    // The defaults of appeler apply: the call comes from window "main" and counts as local.
    return app.appeler(commande, std::move(*arguments));
}

}  // namespace ivorel::cadre
