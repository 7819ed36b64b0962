// The headless application, noting when each event was emitted (progress
// events must be spaced in time).
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "doubles/application_sans_ecran.hpp"

namespace ivorel::test {

class ApplicationHorodatee : public cadre::ApplicationSansEcran {
public:
    using Horloge = std::chrono::steady_clock;

    void emettre(const std::string& evenement, const std::string& charge) override {
        {
            std::lock_guard verrou(m_);
            instants_.push_back(Horloge::now());
        }
        ApplicationSansEcran::emettre(evenement, charge);
    }
    std::vector<Horloge::time_point> instants() const {
        std::lock_guard verrou(m_);
        return instants_;
    }

private:
    mutable std::mutex m_;
    std::vector<Horloge::time_point> instants_;
};

}  // namespace ivorel::test
