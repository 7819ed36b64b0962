// services-essai: aucun
// Odd files in place of the data files, of a marker and of the lock files:
// a named pipe, a folder, a device, a socket, a symbolic link, a link that
// points nowhere, a file its user may not read, bytes that are not UTF-8. Each command runs in a
// process of its own (the commands' bodies through a small helper, the
// console mode through the program) under a deadline, so that one that
// hangs fails instead of stopping the tests; the table gives what each
// answers and what is on disk afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "coeur/contexte_programme.hpp"
#include "application/empreinte.hpp"
#include "coeur/historique.hpp"
#include "base/json.hpp"
#include "coeur/modeles.hpp"
#include "plateforme/environnement.hpp"
#include "plateforme/processus.hpp"
#include "coeur/reglages.hpp"
#include "support/dossier_temporaire.hpp"
#include "support/processus_test.hpp"
#include "support/programme.hpp"

namespace fs = std::filesystem;
using namespace ivorel;
using test::ecrire_texte;
using test::lire_texte;

namespace {

// The account that the unreadable-file cases run as: root reads any file.
constexpr uid_t PERSONNE = 65534;

enum class Etrange { tube, dossier, peripherique, prise, lien, lien_pendant, illisible, pas_utf8 };

const char* nom(Etrange e) {
    switch (e) {
        case Etrange::tube: return "tube";
        case Etrange::dossier: return "dossier";
        case Etrange::peripherique: return "périphérique";
        case Etrange::prise: return "prise";
        case Etrange::lien: return "lien";
        case Etrange::lien_pendant: return "lien pendant";
        case Etrange::illisible: return "illisible";
        case Etrange::pas_utf8: return "pas UTF-8";
    }
    return "?";
}

class FichiersEtranges : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(reglages().parent_path());
        fs::create_directories(modele().parent_path());
        fs::create_directories(racine_ / "ailleurs");
        // The account of the unreadable cases must reach and write the
        // folders as their owner does.
        fs::permissions(racine_.chemin(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        for (const auto& e : fs::recursive_directory_iterator(racine_.chemin()))
            (void)!::chown(e.path().c_str(), PERSONNE, PERSONNE);
        (void)!::chown(racine_.chemin().c_str(), PERSONNE, PERSONNE);
    }

    fs::path reglages() const { return racine_ / "itinerant" / IDENTIFIANT_APPLICATION / "reglages.json"; }
    fs::path historique() const { return racine_ / "local" / IDENTIFIANT_APPLICATION / "historique.json"; }
    fs::path modele() const { return racine_ / "local" / IDENTIFIANT_APPLICATION / "modeles" / "ggml-small.bin"; }
    fs::path marque() const { return fs::path(modele()).concat(".verifie"); }
    fs::path cible_du_lien() const { return racine_ / "ailleurs" / "vrai.json"; }

    // Puts `etrange` at `chemin`; `contenu` is what the link's file holds.
    void placer(Etrange etrange, const fs::path& chemin, const std::string& contenu) {
        fs::remove_all(chemin);
        fs::remove_all(cible_du_lien());
        switch (etrange) {
            case Etrange::tube:
                ASSERT_EQ(::mkfifo(chemin.c_str(), 0600), 0);
                break;
            case Etrange::dossier:
                fs::create_directory(chemin);
                break;
            case Etrange::peripherique:
                // The null device itself, made here when the system allows.
                if (::mknod(chemin.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) fs::create_symlink("/dev/null", chemin);
                break;
            case Etrange::prise: {
                // Bound by its name within its folder: a socket's path is
                // limited to about a hundred bytes. The file stays once the
                // socket is closed.
                const int prise = ::socket(AF_UNIX, SOCK_STREAM, 0);
                ASSERT_GE(prise, 0);
                sockaddr_un adresse{};
                adresse.sun_family = AF_UNIX;
                std::strncpy(adresse.sun_path, chemin.filename().c_str(), sizeof adresse.sun_path - 1);
                const fs::path ici = fs::current_path();
                fs::current_path(chemin.parent_path());
                const int lie = ::bind(prise, reinterpret_cast<const sockaddr*>(&adresse), sizeof adresse);
                fs::current_path(ici);
                ::close(prise);
                ASSERT_EQ(lie, 0);
                break;
            }
            case Etrange::lien:
                ecrire_texte(cible_du_lien(), contenu);
                (void)!::chown(cible_du_lien().c_str(), PERSONNE, PERSONNE);
                fs::create_symlink(cible_du_lien(), chemin);
                break;
            case Etrange::lien_pendant:
                fs::create_symlink(cible_du_lien(), chemin);
                break;
            case Etrange::illisible:
                ecrire_texte(chemin, contenu);
                // Every file is that account's, the lock files included.
                for (const auto& e : fs::recursive_directory_iterator(racine_.chemin()))
                    (void)!::lchown(e.path().c_str(), PERSONNE, PERSONNE);
                fs::permissions(chemin, fs::perms::none);
                break;
            case Etrange::pas_utf8:
                ecrire_texte(chemin, "{\"microphone\": \"\xff\"}");
                break;
        }
    }

    plateforme::Commande commande(Etrange etrange, const fs::path& programme, std::vector<std::string> arguments) {
        plateforme::Commande c{programme.string(), std::move(arguments),
                               {{"APPDATA", (racine_ / "itinerant").string()},
                                {"LOCALAPPDATA", (racine_ / "local").string()},
                                {"DISPLAY", ""},
                                {"WAYLAND_DISPLAY", ""}}};
        if (etrange != Etrange::illisible || ::geteuid() != 0) return c;
        c.arguments.insert(c.arguments.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                                 c.programme});
        c.programme = "/usr/bin/setpriv";
        return c;
    }

    // One run, which must end well within the deadline: a hang is a failure.
    plateforme::SortieProcessus lancer(plateforme::Commande c) {
        auto sortie = plateforme::executer(c, std::chrono::seconds(20));
        EXPECT_TRUE(sortie.ok());
        if (!sortie) return {};
        EXPECT_FALSE(sortie->delai_depasse) << c.arguments.back() << " bloque";
        return *sortie;
    }

    // The helper's answer to `nom_commande`: "ok …" or "erreur …".
    std::string repondre(Etrange etrange, const std::string& nom_commande) {
        auto sortie = lancer(commande(etrange, IVOREL_DOSSIER_OUTILS "/commande_donnees", {nom_commande}));
        std::string ligne = sortie.sortie;
        if (!ligne.empty() && ligne.back() == '\n') ligne.pop_back();
        return ligne;
    }

    test::DossierTemporaire racine_;
};

const std::string DEFAUTS = "ok " + texte_reglages_compact(reglages_par_defaut());

std::string avec(const std::function<void(Reglages&)>& changer) {
    Reglages r = reglages_par_defaut();
    changer(r);
    normaliser_reglages(r);
    return "ok " + texte_reglages_compact(r);
}

TEST_F(FichiersEtranges, AuLieuDuFichierDesReglages) {
    if (::geteuid() == 0 && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv absent";
    const std::string LECTURE = "erreur Lecture impossible : ";
    struct Cas {
        Etrange etrange;
        std::string lire;      // lire_reglages
        std::string ecrire;    // ecrire_reglages (threads 7)
        std::string modifier;  // modifier_reglages (model medium), as choisir_modele does
    };
    const std::string ecrit = avec([](Reglages& r) { r.threads = 7; });
    const Cas cas[] = {
        {Etrange::tube, DEFAUTS, LECTURE + "Not a regular file: named pipe",
         LECTURE + "Not a regular file: named pipe"},
        {Etrange::dossier, DEFAUTS, LECTURE + "Is a directory (os error 21)", LECTURE + "Is a directory (os error 21)"},
        {Etrange::peripherique, DEFAUTS, LECTURE + "Not a regular file: device", LECTURE + "Not a regular file: device"},
        {Etrange::prise, DEFAUTS, LECTURE + "Not a regular file: socket", LECTURE + "Not a regular file: socket"},
        {Etrange::lien, avec([](Reglages& r) { r.threads = 3; }), ecrit,
         avec([](Reglages& r) { r.threads = 7, r.model = "medium"; })},
        {Etrange::lien_pendant, DEFAUTS, ecrit, avec([](Reglages& r) { r.threads = 7, r.model = "medium"; })},
        {Etrange::illisible, DEFAUTS, LECTURE + "Permission denied (os error 13)",
         LECTURE + "Permission denied (os error 13)"},
        {Etrange::pas_utf8, DEFAUTS, ecrit, avec([](Reglages& r) { r.threads = 7, r.model = "medium"; })},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(nom(c.etrange));
        placer(c.etrange, reglages(), R"({"threads": 3})");
        const auto avant = fs::symlink_status(reglages()).type();
        EXPECT_EQ(repondre(c.etrange, "lire_reglages"), c.lire);

        // The console reads the settings as well, and goes on to its own
        // answer (no model here).
        auto console = lancer(commande(c.etrange, test::programme_construit(), {(racine_ / "a.wav").string()}));
        EXPECT_EQ(console.code, 1);
        EXPECT_EQ(console.erreurs,
                  "Model `small` is not downloaded.\nOpen Ivorel and download it from the Models section.\n");

        EXPECT_EQ(repondre(c.etrange, "ecrire_reglages"), c.ecrire);
        EXPECT_EQ(repondre(c.etrange, "modifier_reglages"), c.modifier);

        // What is on disk: an odd file that was not read stays as it was; a
        // link stays a link, and its file holds the last save.
        switch (c.etrange) {
            case Etrange::tube:
            case Etrange::dossier:
            case Etrange::peripherique:
            case Etrange::prise:
                EXPECT_EQ(fs::symlink_status(reglages()).type(), avant);
                break;
            case Etrange::illisible:
                fs::permissions(reglages(), fs::perms::owner_read);
                EXPECT_EQ(lire_texte(reglages()), R"({"threads": 3})");
                break;
            case Etrange::lien:
            case Etrange::lien_pendant:
                EXPECT_TRUE(fs::is_symlink(reglages()));
                EXPECT_EQ("ok " + texte_reglages_compact(*decoder_reglages(lire_texte(cible_du_lien()))), c.modifier);
                break;
            case Etrange::pas_utf8:
                // Set aside at the first save, then replaced.
                EXPECT_EQ(lire_texte(fs::path(reglages()).concat(".invalide")), "{\"microphone\": \"\xff\"}");
                break;
        }
        std::size_t provisoires = 0;
        for (const auto& e : fs::directory_iterator(reglages().parent_path()))
            provisoires += e.path().filename().string().ends_with(".tmp");
        EXPECT_EQ(provisoires, 0u);
        fs::remove(fs::path(reglages()).concat(".invalide"));
    }

    // A second file that is not UTF-8 is set aside beside the first, never
    // over it.
    placer(Etrange::pas_utf8, reglages(), "");
    ASSERT_EQ(repondre(Etrange::pas_utf8, "ecrire_reglages"), avec([](Reglages& r) { r.threads = 7; }));
    ecrire_texte(reglages(), "{\"hotkey\": \"\xfe\"}");
    ASSERT_EQ(repondre(Etrange::pas_utf8, "ecrire_reglages"), avec([](Reglages& r) { r.threads = 7; }));
    EXPECT_EQ(lire_texte(fs::path(reglages()).concat(".invalide")), "{\"microphone\": \"\xff\"}");
    EXPECT_EQ(lire_texte(reglages().parent_path() / "reglages.2.json.invalide"), "{\"hotkey\": \"\xfe\"}");
}

TEST_F(FichiersEtranges, AuLieuDeLHistorique) {
    if (::geteuid() == 0 && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv absent";
    const std::string LECTURE = "erreur Lecture impossible : ";
    const std::string une_entree = R"([{"at":5,"text":"gardé"}])";
    struct Cas {
        Etrange etrange;
        std::string etat;    // etat_historique
        std::string ajout;   // ajouter_historique, as the end of a dictation
        std::string efface;  // effacer_historique
    };
    const Cas cas[] = {
        {Etrange::tube, "ok []", LECTURE + "Not a regular file: named pipe", "ok null"},
        {Etrange::dossier, "ok []", LECTURE + "Is a directory (os error 21)", "ok null"},
        {Etrange::peripherique, "ok []", LECTURE + "Not a regular file: device", "ok null"},
        {Etrange::prise, "ok []", LECTURE + "Not a regular file: socket", "ok null"},
        {Etrange::lien, "ok " + une_entree, "ok null", "ok null"},
        {Etrange::lien_pendant, "ok []", "ok null", "ok null"},
        {Etrange::illisible, "ok []", LECTURE + "Permission denied (os error 13)", "ok null"},
        {Etrange::pas_utf8, "ok []", "ok null", "ok null"},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(nom(c.etrange));
        placer(c.etrange, historique(), une_entree);
        const auto avant = fs::symlink_status(historique()).type();
        EXPECT_EQ(repondre(c.etrange, "etat_historique"), c.etat);
        EXPECT_EQ(repondre(c.etrange, "ajouter_historique"), c.ajout);
        switch (c.etrange) {
            case Etrange::tube:
            case Etrange::dossier:
            case Etrange::peripherique:
            case Etrange::prise:
                EXPECT_EQ(fs::symlink_status(historique()).type(), avant);
                break;
            case Etrange::illisible:
                fs::permissions(historique(), fs::perms::owner_read);
                EXPECT_EQ(lire_texte(historique()), une_entree);
                fs::permissions(historique(), fs::perms::none);
                break;
            case Etrange::lien:
            case Etrange::lien_pendant: {
                EXPECT_TRUE(fs::is_symlink(historique()));
                const Json liste = Json::parse(lire_texte(cible_du_lien()));
                ASSERT_EQ(liste.size(), c.etrange == Etrange::lien ? 2u : 1u);
                EXPECT_EQ(liste[0]["text"], "dicté");
                break;
            }
            case Etrange::pas_utf8:
                EXPECT_EQ(lire_texte(fs::path(historique()).replace_extension(".json.invalide")),
                          "{\"microphone\": \"\xff\"}");
                break;
        }
        EXPECT_EQ(repondre(c.etrange, "effacer_historique"), c.efface);
        EXPECT_EQ(repondre(c.etrange, "etat_historique"), "ok []");
    }

    // Two files that are not UTF-8, one after the other: both kept.
    placer(Etrange::pas_utf8, historique(), "");
    ASSERT_EQ(repondre(Etrange::pas_utf8, "ajouter_historique"), "ok null");
    ecrire_texte(historique(), "[\"\xfe\"]");
    ASSERT_EQ(repondre(Etrange::pas_utf8, "ajouter_historique"), "ok null");
    EXPECT_EQ(lire_texte(fs::path(historique()).replace_extension(".json.invalide")), "{\"microphone\": \"\xff\"}");
    EXPECT_EQ(lire_texte(historique().parent_path() / "historique.2.json.invalide"), "[\"\xfe\"]");
}

TEST_F(FichiersEtranges, AuLieuDeLaMarqueDUnModele) {
    if (::geteuid() == 0 && !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv absent";
    // A model file of the catalog size (sparse), so that the marker is read.
    ecrire_texte(modele(), "");
    fs::resize_file(modele(), CATALOGUE_MODELES[0].taille_attendue);
    (void)!::chown(modele().c_str(), PERSONNE, PERSONNE);
    const std::string empreinte(CATALOGUE_MODELES[0].empreinte);
    for (Etrange e : {Etrange::tube, Etrange::dossier, Etrange::peripherique, Etrange::prise, Etrange::lien,
                      Etrange::lien_pendant, Etrange::illisible, Etrange::pas_utf8}) {
        SCOPED_TRACE(nom(e));
        placer(e, marque(), empreinte + "\n");
        const std::string reponse = repondre(e, "etat_modeles");
        ASSERT_TRUE(reponse.starts_with("ok ")) << reponse;
        const Json etats = Json::parse(reponse.substr(3));
        EXPECT_EQ(etats[0]["complet"], true);
        // Only the link to a marker that holds the digest counts.
        EXPECT_EQ(etats[0]["verifie"], e == Etrange::lien);
        // Reading it changed nothing.
        EXPECT_TRUE(fs::exists(fs::symlink_status(marque())));
    }
}

// Writing a model's marker over a pipe, a folder, a device or a socket is
// refused at once, and leaves what stands there: a write that waited for the pipe's
// reader would hold a verification (and its model's files) for ever. The
// write runs in a child process, so that one that hangs fails the case.
TEST_F(FichiersEtranges, UneMarqueNEstEcriteQueDansUnFichierOrdinaire) {
    for (Etrange e : {Etrange::tube, Etrange::dossier, Etrange::peripherique, Etrange::prise}) {
        SCOPED_TRACE(nom(e));
        placer(e, marque(), "");
        const auto type_avant = fs::symlink_status(marque()).type();
        const auto message = test::texte_d_un_enfant(
            [&] {
                const auto ecrit = ecrire_marque(marque(), "0123");
                return ecrit ? std::string("écrite") : ecrit.erreur();
            },
            std::chrono::seconds(20));
        if (!message) ADD_FAILURE() << "l'écriture de la marque bloque";
        else EXPECT_TRUE(message->starts_with("Marque non écrite : ")) << *message;
        EXPECT_EQ(fs::symlink_status(marque()).type(), type_avant);
    }
}

// An odd file in place of a lock file: every write that needs that lock
// fails at once with a message that names the lock file, so that the user
// can find what stands in the way; the data file is left as it was.
TEST_F(FichiersEtranges, AuLieuDUnVerrou) {
    const fs::path verrou_reglages = fs::path(reglages()).concat(".verrou");
    const fs::path verrou_historique = fs::path(historique()).concat(".verrou");
    struct Cas {
        Etrange etrange;
        std::string erreur;  // the system's text after the lock file's path
    };
    const Cas cas[] = {
        {Etrange::tube, "Not a regular file: named pipe"},
        {Etrange::dossier, "Is a directory (os error 21)"},
        {Etrange::prise, "Not a regular file: socket"},
        {Etrange::lien, "Not a regular file: symbolic link"},
        {Etrange::lien_pendant, "Not a regular file: symbolic link"},
    };
    ecrire_texte(reglages(), R"({"threads": 3})");
    ecrire_texte(historique(), R"([{"at":5,"text":"gardé"}])");
    for (const Cas& c : cas) {
        SCOPED_TRACE(nom(c.etrange));
        placer(c.etrange, verrou_reglages, "");
        placer(c.etrange, verrou_historique, "");
        const std::string sur_reglages = verrou_reglages.string() + " : " + c.erreur;
        const std::string sur_historique = verrou_historique.string() + " : " + c.erreur;
        EXPECT_EQ(repondre(c.etrange, "ecrire_reglages"), "erreur Écriture impossible : " + sur_reglages);
        EXPECT_EQ(repondre(c.etrange, "modifier_reglages"), "erreur Écriture impossible : " + sur_reglages);
        EXPECT_EQ(repondre(c.etrange, "ajouter_historique"), "erreur Historique non écrit : " + sur_historique);
        EXPECT_EQ(repondre(c.etrange, "effacer_historique"), "erreur Historique non effacé : " + sur_historique);
        EXPECT_EQ(lire_texte(reglages()), R"({"threads": 3})");
        EXPECT_EQ(lire_texte(historique()), R"([{"at":5,"text":"gardé"}])");
    }
}

// Under the usual umask 022 the folders the program makes are its user's
// alone, and so are the settings, the history, their lock files and a
// marker.
TEST(DroitsDesFichiers, PrivesQuelQueSoitLeMasque) {
    test::DossierTemporaire racine;
    plateforme::EnvironnementFixe env({{"APPDATA", (racine / "itinerant").string()},
                                       {"LOCALAPPDATA", (racine / "local").string()}});
    const mode_t masque = ::umask(022);
    ASSERT_TRUE(enregistrer_reglages(reglages_par_defaut(), contexte_programme(env)));
    ASSERT_TRUE(enregistrer_reglages(reglages_par_defaut(), contexte_programme(env)));  // replaced, still private
    ASSERT_TRUE(ajouter_historique("mes mots", 5, contexte_programme(env)));
    ASSERT_TRUE(ecrire_marque(racine / "local" / "marque.verifie", "0123"));
    ::umask(masque);

    const auto droits = [](const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::mask; };
    const fs::perms prive = fs::perms::owner_read | fs::perms::owner_write;
    for (const fs::path& dossier : {racine / "itinerant", racine / "itinerant" / IDENTIFIANT_APPLICATION,
                                    racine / "local", racine / "local" / IDENTIFIANT_APPLICATION})
        EXPECT_EQ(droits(dossier), fs::perms::owner_all) << dossier;
    for (const fs::path& fichier : {racine / "itinerant" / IDENTIFIANT_APPLICATION / "reglages.json",
                                    racine / "itinerant" / IDENTIFIANT_APPLICATION / "reglages.json.verrou",
                                    racine / "local" / IDENTIFIANT_APPLICATION / "historique.json",
                                    racine / "local" / IDENTIFIANT_APPLICATION / "historique.json.verrou",
                                    racine / "local" / "marque.verifie"})
        EXPECT_EQ(droits(fichier), prive) << fichier;
}

}  // namespace
