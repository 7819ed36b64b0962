// The clipboard through GTK. On X11 the program that owns the selection
// serves its text to those who paste it, for as long as that program runs
// (or until another takes the selection); a clipboard manager, when there is
// one, may keep a copy after the program has ended.
#include "cadre/presse_papiers.hpp"

#include <gtk/gtk.h>

#include <optional>

#include "base/texte_utf8.hpp"

namespace ivorel::cadre {

namespace {

class PressePapiersGtk final : public ServicePressePapiers {
public:
    explicit PressePapiersGtk(Application& app) : app_(app) {}

    Resultat<void> ecrire_texte(const std::string& texte) override {
        if (!utf8_valide(texte)) return echec("le texte n'est pas de l'UTF-8 valide");
        std::optional<Resultat<void>> r;
        auto attente = app_.executer_et_attendre([&] { r.emplace(poser(texte)); });
        if (!attente) return echec(attente.erreur());
        return std::move(*r);
    }

private:
    static Resultat<void> poser(const std::string& texte) {
        GdkDisplay* affichage = gdk_display_get_default();
        if (affichage == nullptr) return echec("aucun affichage n'est ouvert");
        GtkClipboard* presse = gtk_clipboard_get_for_display(affichage, GDK_SELECTION_CLIPBOARD);
        GtkTargetList* liste = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add_text_targets(liste, 0);
        int nombre = 0;
        GtkTargetEntry* cibles = gtk_target_table_new_from_list(liste, &nombre);
        gtk_target_list_unref(liste);
        auto* copie = new std::string(texte);
        gboolean pris = gtk_clipboard_set_with_data(
            presse, cibles, static_cast<guint>(nombre),
            +[](GtkClipboard*, GtkSelectionData* selection, guint, gpointer donnees) {
                auto* t = static_cast<std::string*>(donnees);
                gtk_selection_data_set_text(selection, t->data(), static_cast<gint>(t->size()));
            },
            +[](GtkClipboard*, gpointer donnees) { delete static_cast<std::string*>(donnees); }, copie);
        gtk_target_table_free(cibles, nombre);
        if (!pris) {
            delete copie;
            return echec("le presse-papiers n'a pas pu être pris");
        }
        // Lets a clipboard manager keep the text once the program has ended.
        gtk_clipboard_set_can_store(presse, nullptr, 0);
        return reussi();
    }

    Application& app_;
};

}  // namespace

std::unique_ptr<ServicePressePapiers> creer_presse_papiers(Application& application) {
    return std::make_unique<PressePapiersGtk>(application);
}

}  // namespace ivorel::cadre
