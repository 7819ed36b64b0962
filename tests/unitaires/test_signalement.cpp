// services-essai: aucun
// The problem reporter of the dictation pipeline: event, error-stream line,
// optional notification.
#include <gtest/gtest.h>

#include "doubles/application_sans_ecran.hpp"
#include "coeur/contexte_programme.hpp"
#include "application/dictee.hpp"
#include "base/json.hpp"
#include "plateforme/environnement.hpp"
#include "coeur/reglages.hpp"
#include "support/dossier_temporaire.hpp"

using namespace ivorel;
using cadre::ApplicationSansEcran;

namespace {

// Pairs the test application with the error-stream text captured around one report. A test can
// prepare the application before calling `signaler`, then reads events and notifications from it.
struct Signalement {
    ApplicationSansEcran application;
    std::string erreurs;
};

// Reports `message` from an application that holds the program's context
// over `env`.
void signaler(Signalement& s, const std::string& message, const plateforme::Environnement& env) {
    // `signaler_probleme` receives just the application and the message, so the settings that
    // decide on a notification must be reachable through this context before the call.
    s.application.gerer(std::make_shared<ContexteProgramme>(contexte_programme(env)));
    // Capture starts once the context is built, so `erreurs` holds what the report itself writes
    // and can be compared whole.
    testing::internal::CaptureStderr();
    signaler_probleme(s.application, message);
    s.erreurs = testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(SignalerProbleme, EvenementJsonLigneEtNotification) {
    test::DossierTemporaire dossier;
    // No settings file: the defaults apply, and they ask for notifications.
    plateforme::EnvironnementFixe env({{"APPDATA", dossier.chemin().string()}});
    const std::string message = "Le «\u00a0moteur\u00a0» a dit \"non\" : C:\\Temp\n\tfin";

    Signalement s;
    signaler(s, message, env);

    const auto evenements = s.application.evenements();
    ASSERT_EQ(evenements.size(), 1u);
    EXPECT_EQ(evenements[0].nom, "dictee-probleme");
    // The payload is a bare JSON string, outer quotes included. Quotes, backslashes, newline and
    // tab become two-character escapes, while the guillemets and no-break spaces stay as raw
    // UTF-8.
    EXPECT_EQ(evenements[0].charge_json,
              "\"Le «\u00a0moteur\u00a0» a dit \\\"non\\\" : C:\\\\Temp\\n\\tfin\"");
    const Json relu = Json::parse(evenements[0].charge_json);
    EXPECT_EQ(relu.get<std::string>(), message);

    // The error stream gets the message unescaped: its inner newline splits the output over two
    // lines, and one more newline ends it.
    EXPECT_EQ(s.erreurs, "dictée : " + message + "\n");

    const auto notifications = s.application.notifications();
    ASSERT_EQ(notifications.size(), 1u);
    EXPECT_EQ(notifications[0].titre, "Ivorel");
    EXPECT_EQ(notifications[0].corps, message);
}

TEST(SignalerProbleme, SansNotificationQuandLesReglagesLeDisent) {
    test::DossierTemporaire dossier;
    plateforme::EnvironnementFixe env({{"APPDATA", dossier.chemin().string()}});
    Reglages r = reglages_par_defaut();
    r.notifications = false;
    // Saved through the same `env` that `signaler` uses, so both resolve to one settings file. If
    // saving failed, the defaults would apply and a notification would appear.
    ASSERT_TRUE(enregistrer_reglages(r, contexte_programme(env)).ok());

    Signalement s;
    signaler(s, "Audio non écrit : disque plein", env);
    EXPECT_EQ(s.application.evenements().size(), 1u);
    EXPECT_EQ(s.erreurs, "dictée : Audio non écrit : disque plein\n");
    EXPECT_TRUE(s.application.notifications().empty());
}

TEST(SignalerProbleme, UneNotificationRefuseeEstIgnoree) {
    test::DossierTemporaire dossier;
    plateforme::EnvironnementFixe env({{"APPDATA", dossier.chemin().string()}});
    // An unreadable settings file gives the defaults: notifications on.
    test::ecrire_texte(dossier / IDENTIFIANT_APPLICATION / "reglages.json", "{pas du json");

    Signalement s;
    s.application.faire_echouer_notifications("service absent");
    signaler(s, "x", env);
    EXPECT_EQ(s.application.evenements().size(), 1u);
    // Comparing the whole text also shows that the refusal's reason, "service absent", is not
    // printed.
    EXPECT_EQ(s.erreurs, "dictée : x\n");
    EXPECT_TRUE(s.application.notifications().empty());
}
