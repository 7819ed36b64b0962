// services-essai: bus notifications
// Notifications as the notification server of the test session bus (dunst,
// which logs what it receives) gets them.
// ctest-etiquettes: fils
// verrou-ctest: notifications
#include <gtest/gtest.h>

#include <cstdlib>

#include "cadre/notifications.hpp"
#include "support/dossier_temporaire.hpp"
#include "support/processus_test.hpp"

using namespace std::chrono_literals;

namespace {

struct Recue {
    std::string titre, corps;
};

// The notification whose title is `titre`, as the server logged it.
std::optional<Recue> recue(const std::string& titre) {
    std::string journal = ivorel::test::lire_texte(std::getenv("IVOREL_JOURNAL_NOTIFICATIONS"));
    auto debut = journal.find("\tsummary: '" + titre + "'\n");
    if (debut == std::string::npos) return std::nullopt;
    auto corps = journal.find("\tbody: '", debut);
    auto fin = journal.find("'\n\ticon:", corps);
    if (corps == std::string::npos || fin == std::string::npos) return std::nullopt;
    corps += 8;
    return Recue{titre, journal.substr(corps, fin - corps)};
}

class Notifications : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ivorel::test::environnement_bureau("IVOREL_JOURNAL_NOTIFICATIONS"))
            GTEST_SKIP() << "pas de serveur de notifications de test";
    }
};

}  // namespace

TEST_F(Notifications, TitreEtCorpsArriventTelsQuels) {
    struct Cas {
        std::string titre, corps, recu;
    };
    // The server reads markup in bodies: what markup would take is escaped,
    // so the text shows as it was written.
    const Cas cas[] = {
        {"Ivorel 1", "Le modèle « small » n'est pas téléchargé.", "Le modèle « small » n'est pas téléchargé."},
        {"Ivorel 2", "Engine failed: <b>x</b> & \"y\"", "Engine failed: &lt;b&gt;x&lt;/b&gt; &amp; \"y\""},
        {"Ivorel 3", "deux\nlignes 😀", "deux\nlignes 😀"},
    };
    auto service = ivorel::cadre::creer_notifications("Ivorel");
    for (const auto& c : cas) {
        SCOPED_TRACE(c.titre);
        auto r = service->notifier(c.titre, c.corps);
        ASSERT_TRUE(r.ok()) << r.erreur();
        std::optional<Recue> lue;
        ASSERT_TRUE(ivorel::test::attendre_que([&] { return (lue = recue(c.titre)).has_value(); }));
        EXPECT_EQ(lue->corps, c.recu);
    }
}

TEST_F(Notifications, SansServeurLEchecEstRapporte) {
    ivorel::test::DossierTemporaire dossier;
    ivorel::test::ProcessusTest p({std::string(IVOREL_DOSSIER_OUTILS) + "/notifier", "Ivorel", "x"},
                                  {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dossier / "aucun-bus").string(),
                                   "DISPLAY="});
    auto ligne = p.attendre_ligne("ECHEC ");
    ASSERT_TRUE(ligne.has_value());
    EXPECT_FALSE(ligne->empty());
    EXPECT_EQ(p.attendre_fin(), 1);
}

// A server that takes the calls and never answers: the notification is handed
// over without waiting for it, and the call reaches the server.
TEST_F(Notifications, UnServeurQuiNeRepondJamaisNeFaitPasAttendre) {
    ivorel::test::ProcessusTest bus({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    auto adresse = bus.attendre_ligne("unix:");
    ASSERT_TRUE(adresse.has_value());
    const std::string variable = "DBUS_SESSION_BUS_ADDRESS=unix:" + *adresse;
    ivorel::test::ProcessusTest muet({std::string(IVOREL_DOSSIER_OUTILS) + "/serveur_notifications_muet"}, {variable});
    ASSERT_TRUE(muet.attendre_ligne("PRET").has_value());

    ivorel::test::ProcessusTest p({std::string(IVOREL_DOSSIER_OUTILS) + "/notifier", "Ivorel", "x"},
                                  {variable, "DISPLAY="});
    // Longer than a synchronous call's own timeout would let it wait.
    auto ligne = p.attendre_ligne("", 40s);
    ASSERT_TRUE(ligne.has_value());
    EXPECT_EQ(*ligne, "MONTREE");
    EXPECT_TRUE(muet.attendre_ligne("APPEL GetCapabilities").has_value());
    EXPECT_EQ(p.attendre_fin(), 0);
}
