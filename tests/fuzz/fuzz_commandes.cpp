// The page's commands: every command name (or an arbitrary one) with
// arbitrary JSON arguments, through the headless runtime's page-call entry,
// as the page reaches the dispatcher.
//
// The last byte picks the command among the table's (or, past them, a name
// taken from the front of the input); the rest is the arguments' JSON text. The
// computer is a scratch folder (settings, history, models, engines), the
// catalogs' addresses lead to a closed port of 127.0.0.1, the sound host is
// the stand-in, start at login a flag.
//
// Properties: every call is answered once and in time; a command name is
// never "not found", and any other name is refused; a success is a JSON
// value; a call refused for its arguments changes no file.
// couche: application

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <typeindex>

#include "doubles/application_sans_ecran.hpp"
#include "cadre/demarrage_automatique.hpp"
#include "doubles/raccourci_sans_ecran.hpp"
#include "application/commandes.hpp"
#include "commun.hpp"
#include "coeur/contexte_programme.hpp"
#include "plateforme/fichiers.hpp"
#include "base/json.hpp"
#include "doubles/audio_factice.hpp"
#include "support/commandes_essai.hpp"
#include "application/telechargement.hpp"

using namespace ivorel;
namespace fs = std::filesystem;

namespace {

// Start at login as a flag in memory.
class DemarrageEnMemoire final : public cadre::Plugin, public cadre::ServiceDemarrageAutomatique {
public:
    std::string nom() const override { return "autostart"; }
    Resultat<bool> est_actif() override { return actif_; }
    Resultat<void> activer() override {
        actif_ = true;
        return reussi();
    }
    Resultat<void> desactiver() override {
        actif_ = false;
        return reussi();
    }

private:
    bool actif_ = false;
};

constexpr std::string_view FERME = "https://127.0.0.1:1/";

struct Monde {
    fs::path racine = fuzz::dossier_travail() / "ordinateur";
    plateforme::EnvironnementFixe env;
    plateforme::HoteAudioFactice audio;
    std::array<Modele, CATALOGUE_MODELES.size()> modeles = CATALOGUE_MODELES;
    std::array<VarianteMoteur, CATALOGUE_MOTEURS.size()> moteurs = CATALOGUE_MOTEURS;
    std::vector<std::string> noms;
    std::unique_ptr<cadre::ApplicationSansEcran> app;

    Monde() {
        env.definir("APPDATA", (racine / "itinerant").string());
        env.definir("LOCALAPPDATA", (racine / "local").string());
        env.definir("SystemRoot", (racine / "windows").string());
        env.definir("PATH", "/usr/bin:/bin");
        for (Modele& m : modeles) m.url = FERME;
        for (VarianteMoteur& v : moteurs)
            if (!v.url.empty()) v.url = FERME;
        for (const NomCommande& c : commandes_interface()) noms.emplace_back(c.nom);

        cadre::Montage montage;
        montage.plugins.push_back(std::make_unique<DemarrageEnMemoire>());
        montage.plugins.push_back(std::make_unique<cadre::RaccourcisSansEcran>());
        ContexteProgramme contexte = contexte_programme(env, racine / "app" / "ivorel");
        contexte.modeles = modeles;
        contexte.moteurs = moteurs;
        test::monter_commandes(montage, contexte);
        montage.etats.emplace_back(std::type_index(typeid(Interruptions)), std::make_shared<Interruptions>());
        plateforme::DescriptionPeripherique micro;
        micro.nom = "Micro";
        audio.entrees_decrites = {micro};
        montage.plateforme.audio = &audio;
        app = std::make_unique<cadre::ApplicationSansEcran>(std::move(montage), ContexteApplication{});
        auto r = app->demarrer();
        if (!r) fuzz::echouer("l'application ne démarre pas", r.erreur());
    }

    // Every file under the folder with its content.
    std::map<std::string, std::string> fichiers() const {
        std::map<std::string, std::string> r;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(racine, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            std::error_code e;
            if (it->is_regular_file(e)) r[it->path().string()] = plateforme::lire_fichier_entier(it->path(), e).value_or("?");
        }
        return r;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* donnees, std::size_t taille) {
    static Monde monde;
    FuzzedDataProvider fournisseur(donnees, taille);
    const std::size_t choix = fournisseur.ConsumeIntegralInRange<std::size_t>(0, monde.noms.size());
    const bool connue = choix < monde.noms.size();
    std::string nom = connue ? monde.noms[choix] : fournisseur.ConsumeRandomLengthString(32);
    // A name from the input that happens to be a command is not another name.
    if (!connue)
        for (const std::string& n : monde.noms)
            if (n == nom) nom += "!";
    const std::string arguments = fournisseur.ConsumeRemainingBytesAsString();

    const auto avant = monde.fichiers();
    const cadre::ReponseRecue reponse = appeler_commande(*monde.app, nom, arguments);
    monde.app->attendre_travaux();

    fuzz::exiger(reponse.texte != "pas de réponse", "un appel est resté sans réponse", nom);
    if (connue) {
        fuzz::exiger(!reponse.texte.starts_with("Command "), "une commande n'a pas été reconnue", reponse.texte);
    } else {
        fuzz::exiger(!reponse.ok, "un nom qui n'est pas une commande a été pris", nom);
    }
    if (reponse.ok) {
        const Json valeur = Json::parse(reponse.texte, nullptr, false);
        fuzz::exiger(!valeur.is_discarded(), "une réponse n'est pas du JSON", reponse.texte);
    }
    if (!reponse.ok && reponse.texte.starts_with("invalid args `"))
        fuzz::exiger(monde.fichiers() == avant, "un appel aux arguments refusés a changé des fichiers", nom);
    return 0;
}
