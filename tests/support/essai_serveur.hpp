// The fixture of the tests that download from the local HTTPS server: one
// server per suite, serving the files the suite writes in `fixtures_`; for
// each test a data folder of its own (LOCALAPPDATA and APPDATA inside it) and
// an application that records its events with their times.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <string_view>

#include "coeur/contexte_programme.hpp"
#include "plateforme/environnement.hpp"
#include "support/application_horodatee.hpp"
#include "support/dossier_temporaire.hpp"
#include "support/serveur_https.hpp"

namespace ivorel::test {

class EssaiServeurHttps : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fixtures_ = new DossierTemporaire();
        serveur_ = new ServeurHttps(fixtures_->chemin());
    }
    static void TearDownTestSuite() {
        delete serveur_;
        serveur_ = nullptr;
        delete fixtures_;
        fixtures_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(serveur_->pret()) << serveur_->erreur();
        serveur_->vider_journal();
        env_.definir("LOCALAPPDATA", (dossier_ / "local").string());
        env_.definir("APPDATA", (dossier_ / "itinerant").string());
    }

    // A text that lives as long as the test: the catalog entries the tests
    // make hold views, not strings.
    std::string_view garder(std::string texte) {
        textes_.push_back(std::move(texte));
        return textes_.back();
    }
    // The address of `chemin` on the server, kept for the test.
    std::string_view adresse(std::string_view chemin) { return garder(serveur_->url(chemin)); }

    // The program's context over the test's folders (the program at
    // app/ivorel in them), with these catalogs and the client options that
    // trust the server.
    ContexteProgramme contexte_serveur(std::span<const Modele> modeles, std::span<const VarianteMoteur> moteurs) const {
        ContexteProgramme contexte = contexte_programme(env_, dossier_ / "app" / "ivorel");
        contexte.modeles = modeles;
        contexte.moteurs = moteurs;
        contexte.http = serveur_->options_http();
        return contexte;
    }
    ContexteProgramme contexte_serveur(const Modele& modele) const {
        return contexte_serveur(std::span<const Modele>(&modele, 1), CATALOGUE_MOTEURS);
    }
    ContexteProgramme contexte_serveur(const VarianteMoteur& variante) const {
        return contexte_serveur(CATALOGUE_MODELES, std::span<const VarianteMoteur>(&variante, 1));
    }

    inline static DossierTemporaire* fixtures_ = nullptr;
    inline static ServeurHttps* serveur_ = nullptr;

    DossierTemporaire dossier_;
    plateforme::EnvironnementFixe env_;
    ApplicationHorodatee app_;

private:
    std::deque<std::string> textes_;
};

}  // namespace ivorel::test
