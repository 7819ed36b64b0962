// services-essai: aucun
// The framework's shared part on the headless implementation: the builder's
// registrations, managed state, the routing of page calls (own commands,
// allow-list, plugins, framework commands), listeners and answers.
// ctest-etiquettes: fils
#include <gtest/gtest.h>

#include <thread>

#include "doubles/application_boucle.hpp"
#include "doubles/application_sans_ecran.hpp"
#include "cadre/attente_unique.hpp"
#include "cadre/constructeur.hpp"
#include "cadre/demarrage_automatique.hpp"
#include "doubles/plateau_sans_ecran.hpp"
#include "cadre/pool.hpp"
#include "cadre/raccourci.hpp"
#include "support/processus_test.hpp"

namespace ivorel::cadre {
namespace {

struct Compteur {
    int valeur = 0;
};

// A plugin that notes its initialisation and answers "essai.ping".
class PluginEssai : public Plugin {
public:
    PluginEssai(std::vector<std::string>& journal, std::string nom, bool echoue = false)
        : journal_(journal), nom_(std::move(nom)), echoue_(echoue) {}
    std::string nom() const override { return nom_; }
    Resultat<void> initialiser(Application&) override {
        journal_.push_back("init " + nom_);
        if (echoue_) return echec("refusé");
        return reussi();
    }
    std::string script_initial() const override { return "/*" + nom_ + "*/"; }
    bool commande(Application&, Appel& appel) override {
        if (appel.commande != nom_ + ".ping") return false;
        appel.reponse->reussir("\"pong\"");
        return true;
    }

private:
    std::vector<std::string>& journal_;
    std::string nom_;
    bool echoue_;
};

ContexteApplication contexte_essai() {
    ContexteApplication c;
    Capacite capacite;
    capacite.fenetres = {"main"};
    capacite.permissions = {"fenetre.cacher", "fenetre.reduire", "essai.ping", "essai.absente"};
    c.autorisations.liste = ListeAcces::resoudre({capacite}, catalogues_cadre());
    DescriptionFenetre fenetre;
    fenetre.label = "main";
    c.fenetres.push_back(fenetre);
    return c;
}

std::unique_ptr<ApplicationSansEcran> construire(ConstructeurApplication constructeur) {
    return std::make_unique<ApplicationSansEcran>(std::move(constructeur).extraire(), contexte_essai());
}

TEST(CadreConstruction, PluginsInitialisesDansLOrdrePuisLaPreparation) {
    std::vector<std::string> journal;
    ConstructeurApplication b;
    b.plugin(std::make_unique<PluginEssai>(journal, "un"))
        .plugin(std::make_unique<PluginEssai>(journal, "deux"))
        .gerer(std::make_shared<Compteur>(Compteur{7}))
        .preparation([&](Application& app) {
            journal.push_back("preparation " + std::to_string(app.etat<Compteur>().valeur));
            return reussi();
        });
    auto app = construire(std::move(b));
    ASSERT_TRUE(app->demarrer());
    EXPECT_EQ(journal, (std::vector<std::string>{"init un", "init deux", "preparation 7"}));
    EXPECT_NE(app->script_initial("t").find("/*un*/\n/*deux*/"), std::string::npos);
}

TEST(CadreConstruction, UnPluginQuiEchoueArreteLeDemarrageAvantLaPreparation) {
    std::vector<std::string> journal;
    ConstructeurApplication b;
    b.plugin(std::make_unique<PluginEssai>(journal, "un", true)).preparation([&](Application&) {
        journal.push_back("preparation");
        return reussi();
    });
    auto app = construire(std::move(b));
    auto r = app->demarrer();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.erreur(), "plugin un : refusé");
    EXPECT_EQ(journal, (std::vector<std::string>{"init un"}));
}

TEST(CadreConstruction, UnePreparationQuiEchoueEstUnArretFatal) {
    ConstructeurApplication b;
    b.preparation([](Application&) -> Resultat<void> { return echec("plateau absent"); });
    auto app = construire(std::move(b));
    EXPECT_EXIT(app->executer(), testing::ExitedWithCode(101), "Failed to setup app: plateau absent");
}

// Services follow the rule of managed state: one that no plugin provides
// stops the program where it is looked up.
TEST(CadreServices, UnServiceAbsentArreteLeProgramme) {
    Montage m;
    m.plugins.push_back(std::make_unique<PlateauSansEcran>());
    ApplicationSansEcran app(std::move(m), ContexteApplication{});
    EXPECT_EQ(&app.service<ServicePlateau>(), &app.service<PlateauSansEcran>());
    EXPECT_EXIT(app.service<ServiceDemarrageAutomatique>(), testing::ExitedWithCode(101), "service absent : ");
    EXPECT_EXIT(app.service<RaccourcisGlobaux>(), testing::ExitedWithCode(101), "service absent : ");
}

TEST(CadreEtatGere, ChaqueTypeUneFoisEtUnTypeAbsentArreteLeProgramme) {
    EXPECT_EXIT(
        {
            ConstructeurApplication b;
            b.gerer(std::make_shared<Compteur>()).gerer(std::make_shared<Compteur>());
        },
        testing::ExitedWithCode(101), "enregistré deux fois");
    ApplicationSansEcran app;
    EXPECT_EQ(app.essayer_etat<Compteur>(), nullptr);
    EXPECT_EXIT(app.etat<Compteur>(), testing::ExitedWithCode(101), "état géré absent");
    // From a worker as well: one line, exit code 101.
    EXPECT_EXIT(std::thread([] { arret_fatal("invariant rompu"); }).join(), testing::ExitedWithCode(101),
                "^ivorel : arrêt : invariant rompu\n$");
}

TEST(CadreAppels, RoutageSelonLeNomLaFenetreEtLOrigine) {
    std::vector<std::string> journal;
    ConstructeurApplication b;
    b.plugin(std::make_unique<PluginEssai>(journal, "essai")).commandes([](Application&, Appel& appel) {
        if (appel.commande != "lire_reglages") return false;
        appel.reponse->reussir("{\"vu\":" + appel.arguments.dump() + "}");
        return true;
    });
    auto app = construire(std::move(b));

    struct Cas {
        const char* commande;
        const char* fenetre;
        bool locale;
        bool ok;
        const char* texte;
    };
    const Cas cas[] = {
        {"lire_reglages", "main", true, true, R"({"vu":{"a":1}})"},
        {"lire_reglages", "autre", false, true, R"({"vu":{"a":1}})"},  // own commands need no grant
        {"Lire_reglages", "main", true, false, "Command Lire_reglages not found"},
        {"inconnue", "main", true, false, "Command inconnue not found"},
        {"fenetre.cacher", "main", true, true, "null"},
        {"fenetre.cacher", "autre", true, false, "Command fenetre.cacher not allowed by ACL"},
        {"fenetre.cacher", "main", false, false, "Command fenetre.cacher not allowed by ACL"},
        {"fenetre.montrer", "main", true, false, "Command fenetre.montrer not allowed by ACL"},
        {"fenetre.titre", "main", true, false, "Command fenetre.titre not found"},  // granted, not implemented
        {"essai.ping", "main", true, true, "\"pong\""},
        {"essai.absente", "main", true, false, "Command essai.absente not found"},
        {"essai.autre", "main", true, false, "Command essai.autre not allowed by ACL"},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(std::string(c.commande) + " depuis " + c.fenetre);
        auto r = app->appeler(c.commande, Json{{"a", 1}}, c.fenetre, c.locale);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.texte, c.texte);
    }
    EXPECT_EQ(app->demandes_fenetre(), (std::vector<std::string>{"cacher main"}));
}

// A page message as the bridge sends it: decoded into a call, or refused
// with the decode error before any handler sees it, however deep it nests
// and wherever the nesting is.
TEST(CadreAppels, LesMessagesSontDecodesJusquAUneProfondeurBornee) {
    ConstructeurApplication b;
    b.commandes([](Application&, Appel& appel) {
        if (appel.octets) appel.reponse->reussir(Json(*appel.octets).dump());
        else appel.reponse->reussir("{\"vu\":" + appel.arguments.dump() + "}");
        return true;
    });
    auto app = construire(std::move(b));
    const auto imbrique = [](std::size_t niveaux) {
        return std::string(niveaux, '[') + std::string(niveaux, ']');
    };
    // The message object is one level: its arguments may nest one less.
    const std::string limite = imbrique(PROFONDEUR_MAX_MESSAGE - 1);
    struct Cas {
        const char* nom;
        std::string message;
        bool ok;
        std::string texte;
    };
    const std::string invalide(MESSAGE_INVALIDE);
    const Cas cas[] = {
        {"arguments", R"({"commande":"c","arguments":{"a":[1,{"b":null}]}})", true, R"({"vu":{"a":[1,{"b":null}]}})"},
        {"sans arguments", R"({"commande":"c"})", true, R"({"vu":{}})"},
        {"octets", R"({"commande":"c","octets":[0,255],"arguments":{"a":1}})", true, "[0,255]"},
        {"octets vides", R"({"commande":"c","octets":[]})", true, "[]"},
        // Bytes that are not bytes: refused, never taken for a call with its
        // named arguments or with none.
        {"octet au-delà de 255", R"({"commande":"c","octets":[256],"arguments":{"a":1}})", false, invalide},
        {"octet négatif", R"({"commande":"c","octets":[1,-1]})", false, invalide},
        {"octet textuel", R"({"commande":"c","octets":["a"]})", false, invalide},
        {"octet fractionnaire", R"({"commande":"c","octets":[1.5]})", false, invalide},
        {"octet écrit avec une fraction", R"({"commande":"c","octets":[1.0]})", false, invalide},
        {"octet nul", R"({"commande":"c","octets":[null]})", false, invalide},
        {"octets hors d'une liste", R"({"commande":"c","octets":"abc","arguments":{"a":1}})", false, invalide},
        {"à la limite", R"({"commande":"c","arguments":)" + limite + "}", true, R"({"vu":)" + limite + "}"},
        {"crochets dans une chaîne",
         R"({"commande":"c","arguments":")" + std::string(60'000, '[') + R"(\"{\\"})", true,
         R"({"vu":")" + std::string(60'000, '[') + R"(\"{\\"})"},
        {"un niveau de trop", R"({"commande":"c","arguments":[)" + limite + "]}", false, invalide},
        {"60 000 niveaux", R"({"commande":"c","arguments":)" + imbrique(60'000) + "}", false, invalide},
        {"60 000 niveaux sous une clé ignorée", R"({"commande":"c","x":)" + imbrique(60'000) + "}", false, invalide},
        {"60 000 objets", R"({"commande":"c","arguments":)" + [] {
             std::string t;
             for (int i = 0; i < 60'000; ++i) t += R"({"a":)";
             t += "1";
             return t + std::string(60'000, '}');
         }() + "}", false, invalide},
        {"pas du JSON", R"({"commande":"c")", false, invalide},
        {"pas un objet", R"(["commande","c"])", false, invalide},
        {"sans commande", R"({"arguments":{}})", false, invalide},
        {"commande non textuelle", R"({"commande":1})", false, invalide},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.nom);
        auto r = app->appeler_message(c.message);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.texte, c.texte);
    }
}

TEST(CadreAppels, UneCommandeAsynchroneEstRepondueDepuisUnAutreFil) {
    const std::thread::id appelant = std::this_thread::get_id();
    std::thread::id livraison, reponse;
    ConstructeurApplication b;
    b.commandes([&](Application& app, Appel& appel) {
        livraison = std::this_thread::get_id();
        app.lancer_tache([appel, &reponse]() {
            reponse = std::this_thread::get_id();
            appel.reponse->reussir("42");
        });
        return true;
    });
    auto app = construire(std::move(b));
    auto r = app->appeler("prechauffer");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.texte, "42");
    app->attendre_travaux();
    // Delivered where the call came, answered by the task on a thread of its own.
    EXPECT_EQ(livraison, appelant);
    EXPECT_NE(reponse, std::thread::id());
    EXPECT_NE(reponse, appelant);
}

TEST(CadreAppels, ReponduUneSeuleFoisEtJamaisLaisseSansReponse) {
    std::vector<std::pair<bool, std::string>> envois;
    {
        auto reponse = std::make_shared<Reponse>("cmd", [&](bool ok, std::string t) { envois.emplace_back(ok, t); });
        EXPECT_TRUE(reponse->reussir("1"));
        EXPECT_FALSE(reponse->echouer("trop tard"));
    }
    { Reponse oubliee("cmd", [&](bool ok, std::string t) { envois.emplace_back(ok, t); }); }
    EXPECT_EQ(envois, (std::vector<std::pair<bool, std::string>>{{true, "1"}, {false, "Command cmd was not answered"}}));
}

TEST(CadreEvenements, LivresAuxSeulsEcouteursDeLEvenement) {
    auto app = std::make_unique<ApplicationSansEcran>(Montage{}, contexte_essai());
    auto a = app->appeler("evenements.ecouter", {{"evenement", "dictee-probleme"}});
    auto b = app->appeler("evenements.ecouter", {{"evenement", "modele-progression"}});
    ASSERT_TRUE(a.ok && b.ok);
    EXPECT_NE(a.texte, b.texte);
    app->emettre("dictee-probleme", "\"micro muet\"");
    auto livraisons = app->livraisons();
    ASSERT_EQ(livraisons.size(), 1u);
    EXPECT_EQ(livraisons[0].fenetre, "main");
    EXPECT_EQ(livraisons[0].charge_json, "\"micro muet\"");
    EXPECT_EQ(livraisons[0].ecouteurs, (std::vector<std::uint64_t>{std::stoull(a.texte)}));

    auto fin = app->appeler("evenements.cesser_ecoute", {{"evenement", "dictee-probleme"}, {"id", std::stoull(a.texte)}});
    EXPECT_TRUE(fin.ok);
    app->emettre("dictee-probleme", "\"encore\"");
    EXPECT_EQ(app->livraisons().size(), 1u);
    EXPECT_EQ(app->evenements().size(), 2u);  // every emitted event is still recorded

    auto sans_nom = app->appeler("evenements.ecouter", Json::object());
    EXPECT_EQ(sans_nom.texte,
              "invalid args `evenement` for command `evenements.ecouter`: command evenements.ecouter missing "
              "required key evenement");
    auto mauvais_type = app->appeler("evenements.ecouter", {{"evenement", 3}});
    EXPECT_EQ(mauvais_type.texte,
              "invalid args `evenement` for command `evenements.ecouter`: invalid type: integer `3`, expected a "
              "string");
}

TEST(CadreFenetres, LeGestionnaireRecoitLesEvenementsDeChaqueFenetre) {
    ConstructeurApplication b;
    b.sur_evenement_fenetre([](Application& app, const std::string& label, EvenementFenetre& e) {
        if (e.type != TypeEvenementFenetre::DemandeFermeture) return;
        e.annuler_fermeture();
        (void)app.cacher_fenetre(label);
    });
    auto app = construire(std::move(b));
    EXPECT_TRUE(app->signaler_fenetre("main", TypeEvenementFenetre::DemandeFermeture).fermeture_annulee);
    EXPECT_FALSE(app->signaler_fenetre("main", TypeEvenementFenetre::Focus).fermeture_annulee);
    EXPECT_EQ(app->demandes_fenetre(), (std::vector<std::string>{"cacher main"}));
}

// A request for a window that does not exist fails the same way on the
// event loop and from any other thread, with or without a loop thread.
TEST(CadreFenetres, UneFenetreInconnueEchoueDeLaMemeFaconPartout) {
    ApplicationSansEcran sans_boucle(Montage{}, contexte_essai());
    ApplicationAvecBoucle avec_boucle(Montage{}, contexte_essai());
    for (Application* app : {static_cast<Application*>(&sans_boucle), static_cast<Application*>(&avec_boucle)}) {
        std::vector<std::string> erreurs;
        auto noter = [&](Resultat<void> r) { erreurs.push_back(r ? "" : r.erreur()); };
        ASSERT_TRUE(app->executer_et_attendre([&] {
            noter(app->montrer_fenetre("absente"));
            noter(app->focaliser_fenetre("main"));
        }));
        std::thread([&] {
            noter(app->cacher_fenetre("absente"));
            noter(app->restaurer_fenetre("main"));
        }).join();
        EXPECT_EQ(erreurs, (std::vector<std::string>{"fenêtre absente introuvable", "", "fenêtre absente introuvable",
                                                     ""}));
    }
    EXPECT_EQ(sans_boucle.demandes_fenetre(), (std::vector<std::string>{"focaliser main", "restaurer main"}));
    avec_boucle.arreter();
}

// Work queued to the loop from several threads at once runs there, each
// thread's in the order it queued it, once.
TEST(CadreBoucle, LeTravailDePlusieursFilsGardeLOrdreDeChacun) {
    constexpr int FILS = 4, PAR_FIL = 300;
    ApplicationAvecBoucle app;
    std::vector<std::vector<int>> vus(FILS);  // loop thread only
    int hors_boucle = 0;                      // loop thread only
    std::vector<std::thread> fils;
    for (int f = 0; f < FILS; ++f)
        fils.emplace_back([&, f] {
            for (int i = 0; i < PAR_FIL; ++i)
                app.executer_sur_boucle([&, f, i] {
                    if (!app.sur_boucle()) ++hors_boucle;
                    vus[static_cast<std::size_t>(f)].push_back(i);
                });
        });
    for (auto& t : fils) t.join();
    // Queued after all the others: once it has run, so have they.
    ASSERT_TRUE(app.executer_et_attendre([] {}));
    std::vector<int> attendu(PAR_FIL);
    for (int i = 0; i < PAR_FIL; ++i) attendu[static_cast<std::size_t>(i)] = i;
    for (int f = 0; f < FILS; ++f) EXPECT_EQ(vus[static_cast<std::size_t>(f)], attendu) << "fil " << f;
    EXPECT_EQ(hors_boucle, 0);
}

// The end of the loop: the callers waiting for work it had queued but not
// run are told, the work never runs, and work queued later is refused at
// once.
TEST(CadreBoucle, LaFinLibereQuiAttendEtRefuseLaSuite) {
    constexpr int ATTENDANTS = 6;
    ApplicationAvecBoucle app;
    std::atomic<int> prets{0}, executes{0};
    // Holds the loop until every caller is about to queue, then ends it
    // from the loop itself, their work still queued behind.
    app.executer_sur_boucle([&] {
        (void)test::attendre_que([&] { return prets.load() == ATTENDANTS; });
        app.arreter();
    });
    std::vector<Attente<Resultat<void>>> issues;
    std::vector<std::thread> fils;
    for (int i = 0; i < ATTENDANTS; ++i) {
        Promesse<Resultat<void>> issue;
        issues.push_back(issue.attente());
        fils.emplace_back([&, issue = std::move(issue)] {
            ++prets;
            issue.donner(app.executer_et_attendre([&] { ++executes; }));
        });
    }
    const auto limite = std::chrono::steady_clock::now() + ATTENTE_ESSAI;
    for (std::size_t i = 0; i < fils.size(); ++i) {
        if (issues[i].attendre_pendant(limite - std::chrono::steady_clock::now()) != IssueAttente::Donnee) {
            ADD_FAILURE() << "l'appelant " << i << " attend toujours une boucle terminée";
            fils[i].detach();
            continue;
        }
        fils[i].join();
        ASSERT_FALSE(issues[i].valeur().ok());
        EXPECT_EQ(issues[i].valeur().erreur(), "la boucle d'événements est terminée");
    }
    bool apres = false;
    app.executer_sur_boucle([&] { apres = true; });
    auto refuse = app.executer_et_attendre([&] { apres = true; });
    ASSERT_FALSE(refuse.ok());
    EXPECT_EQ(refuse.erreur(), "la boucle d'événements est terminée");
    EXPECT_FALSE(apres);
    EXPECT_EQ(executes.load(), 0);
}

// The one-shot waiter: every waiting end sees the one value given; once each
// copy of the giving end has gone without giving, the waiters are told
// instead of waiting for ever.
TEST(CadreAttenteUnique, DonneeAbandonneeOuExpiree) {
    using namespace std::chrono_literals;
    {
        Promesse<std::string> promesse;
        Attente<std::string> a = promesse.attente(), b = a;
        EXPECT_EQ(a.attendre_pendant(10ms), IssueAttente::Expiree);
        std::thread([p = std::move(promesse)] {
            p.donner("premier");
            p.donner("second");  // ignored
        }).join();
        EXPECT_EQ(a.attendre(), IssueAttente::Donnee);
        EXPECT_EQ(a.valeur(), "premier");
        EXPECT_EQ(b.valeur(), "premier");
    }
    {
        Attente<> attente;
        {
            Promesse<> promesse;
            attente = promesse.attente();
            std::function<void()> porteur = [copie = promesse] { copie.donner(); };
            EXPECT_EQ(attente.attendre_pendant(10ms), IssueAttente::Expiree);
        }
        EXPECT_EQ(attente.attendre(), IssueAttente::Abandonnee);
    }
}

// Every job runs, never more than the maximum at once, and a second worker
// comes while work waits; workers idle for their rest end, and the work that
// comes after them finds new ones.
TEST(CadrePool, ToutTravailTourneSansDepasserLeMaximum) {
    std::atomic<int> faits{0}, en_cours{0}, pic{0};
    // Counted once a thread has been started and joined: a runtime that
    // starts a thread of its own with the process's first (ThreadSanitizer's)
    // then has it.
    std::thread([] {}).join();
    const int fils_avant = test::fils_du_processus();
    ASSERT_GT(fils_avant, 0);
    {
        PoolTravaux pool(3, std::chrono::milliseconds(50));
        for (int i = 0; i < 60; ++i) {
            pool.lancer([&, i] {
                int n = ++en_cours;
                for (int p = pic.load(); n > p && !pic.compare_exchange_weak(p, n);) {
                }
                // The first two wait until two run at once: with work waiting,
                // a second worker takes it, however slowly this machine runs
                // them (one worker alone would leave the peak at 1).
                if (i < 2) (void)test::attendre_que([&] { return pic.load() >= 2; });
                else std::this_thread::sleep_for(std::chrono::milliseconds(2));
                --en_cours;
                ++faits;
            });
            // After each burst of 20: the burst done, then every worker gone
            // once idle for its rest.
            if (i % 20 == 19) {
                ASSERT_TRUE(test::attendre_que([&] { return faits.load() == i + 1; }))
                    << faits.load() << " travaux faits sur " << i + 1;
                ASSERT_TRUE(test::attendre_que([&] { return test::fils_du_processus() <= fils_avant; }))
                    << test::fils_du_processus() - fils_avant << " travailleurs restés au repos";
            }
        }
    }
    EXPECT_EQ(faits.load(), 60);
    EXPECT_LE(pic.load(), 3);
    EXPECT_GE(pic.load(), 2);
}

TEST(CadrePool, LaDestructionAttendLeTravailEnCours) {
    std::atomic<bool> commence{false}, fini{false};
    {
        PoolTravaux pool(1, std::chrono::seconds(10));
        pool.lancer([&] {
            commence = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            fini = true;
        });
        while (!commence) std::this_thread::yield();
    }
    EXPECT_TRUE(fini.load());
}

}  // namespace
}  // namespace ivorel::cadre
