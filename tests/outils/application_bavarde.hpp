// The headless application of the helpers that run a download in a process
// of their own: each progress event it is given is one line "progression
// {json}" on standard output, which the tests read as the download goes.
#pragma once

#include <string>
#include <utility>

#include "doubles/application_sans_ecran.hpp"
#include "rapports.hpp"

namespace ivorel::test {

class ApplicationBavarde : public cadre::ApplicationSansEcran {
public:
    // Prints the events named `evenement` (modele-progression,
    // moteur-progression).
    explicit ApplicationBavarde(std::string evenement) : evenement_(std::move(evenement)) {}

    void emettre(const std::string& evenement, const std::string& charge) override {
        if (evenement == evenement_) ecrire_ligne("progression " + charge);
    }

private:
    std::string evenement_;
};

}  // namespace ivorel::test
