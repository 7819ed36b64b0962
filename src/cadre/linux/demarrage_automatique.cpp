// Start at login on a freedesktop system: an entry "<name>.desktop" in the
// user's autostart folder (plateforme::dossier_demarrage_session), which
// session managers read at login. Its Exec
// line quotes the program's path and arguments as the Desktop Entry format
// requires (plateforme/linux/entree_desktop.hpp), so that a path with spaces,
// quotes, dollars or percent signs starts that very program. The entry is
// read back as GLib reads it: the session managers built on it start only
// what it accepts, so one that it refuses is not in force.
#include "cadre/demarrage_automatique.hpp"

#include <gio/gdesktopappinfo.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>

#include "plateforme/erreur_systeme.hpp"
#include "plateforme/fichiers.hpp"
#include "plateforme/linux/entree_desktop.hpp"

namespace ivorel::cadre {

namespace {

constexpr const char* GROUPE = "Desktop Entry";

struct ClefsLiberees {
    void operator()(GKeyFile* f) const { g_key_file_free(f); }
};
using Clefs = std::unique_ptr<GKeyFile, ClefsLiberees>;

// The entry `texte` as GLib reads it; nothing when it does not load or when
// GLib does not take it for an application it can start (the group, the
// type Application, an Exec whose program it finds).
Clefs lire_entree(const std::string& texte) {
    Clefs clefs(g_key_file_new());
    if (!g_key_file_load_from_data(clefs.get(), texte.data(), texte.size(), G_KEY_FILE_NONE, nullptr)) return nullptr;
    GDesktopAppInfo* info = g_desktop_app_info_new_from_keyfile(clefs.get());
    if (info == nullptr) return nullptr;
    g_object_unref(info);
    return clefs;
}

class EntreeXdg final : public ServiceDemarrageAutomatique {
public:
    EntreeXdg(std::string nom, std::filesystem::path executable, std::vector<std::string> arguments,
              Resultat<std::filesystem::path> dossier)
        : nom_(std::move(nom)),
          executable_(std::move(executable)),
          arguments_(std::move(arguments)),
          dossier_(std::move(dossier)) {}

    Resultat<bool> est_actif() override;
    Resultat<void> activer() override;
    Resultat<void> desactiver() override;

private:
    Resultat<std::filesystem::path> chemin() const;

    std::string nom_;
    std::filesystem::path executable_;
    std::vector<std::string> arguments_;
    Resultat<std::filesystem::path> dossier_;
};

Resultat<std::filesystem::path> EntreeXdg::chemin() const {
    if (!dossier_) return echec(dossier_.erreur());
    return *dossier_ / (nom_ + ".desktop");
}

Resultat<bool> EntreeXdg::est_actif() {
    auto c = chemin();
    if (!c) return echec(c.erreur());
    std::error_code erreur;
    auto contenu = plateforme::lire_fichier_entier(*c, erreur);
    if (!contenu) {
        if (erreur == std::errc::no_such_file_or_directory) return false;
        return echec(plateforme::texte_erreur_systeme(erreur));
    }
    // An entry that GLib does not read as an application is ignored at login.
    Clefs clefs = lire_entree(*contenu);
    if (!clefs) return false;
    // The user may have switched it off in the desktop's own settings.
    auto booleen = [&](const char* clef, bool defaut) {
        GError* e = nullptr;
        gboolean v = g_key_file_get_boolean(clefs.get(), GROUPE, clef, &e);
        if (e != nullptr) {
            g_error_free(e);
            return defaut;
        }
        return v != FALSE;
    };
    return !booleen("Hidden", false) && booleen("X-GNOME-Autostart-enabled", true);
}

Resultat<void> EntreeXdg::activer() {
    auto c = chemin();
    if (!c) return echec(c.erreur());
    // An entry for a program that is not there would start nothing.
    if (access(executable_.c_str(), X_OK) != 0)
        return echec("le programme " + executable_.string() + " n'est pas exécutable : " +
                     plateforme::texte_erreur_systeme(errno));
    auto exec = plateforme::ligne_exec(executable_, arguments_);
    if (!exec) return echec(exec.erreur());
    const std::string contenu = plateforme::texte_entree_desktop({{"Type", "Application"},
                                                                  {"Name", nom_},
                                                                  {"Exec", *exec},
                                                                  {"Terminal", "false"},
                                                                  {"X-GNOME-Autostart-enabled", "true"}});

    std::error_code erreur;
    std::filesystem::create_directories(c->parent_path(), erreur);
    if (erreur) return echec(plateforme::texte_erreur_systeme(erreur));
    // Written beside it, then moved over it: a session that starts meanwhile
    // never reads half an entry.
    auto remplace = plateforme::remplacer_fichier(*c, ".partiel", contenu, plateforme::DROITS_LECTURE_POUR_TOUS,
                                                  plateforme::SiEchec::retirer_provisoire);
    if (!remplace) return echec(remplace.erreur());
    return reussi();
}

Resultat<void> EntreeXdg::desactiver() {
    auto c = chemin();
    if (!c) return echec(c.erreur());
    if (unlink(c->c_str()) != 0 && errno != ENOENT) return echec(plateforme::texte_erreur_systeme(errno));
    return reussi();
}

}  // namespace

std::unique_ptr<ServiceDemarrageAutomatique> creer_entree_demarrage(std::string nom, std::filesystem::path executable,
                                                                    std::vector<std::string> arguments,
                                                                    Resultat<std::filesystem::path> dossier) {
    return std::make_unique<EntreeXdg>(std::move(nom), std::move(executable), std::move(arguments),
                                       std::move(dossier));
}

}  // namespace ivorel::cadre
