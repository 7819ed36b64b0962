// Access to the process environment, behind an interface so that tests can
// give their own variables instead of changing the process's (setenv is not
// safe while other threads run).
#pragma once

#include <map>
#include <optional>
#include <string>

namespace ivorel::plateforme {

class Environnement {
public:
    virtual ~Environnement() = default;
    // The variable's value, or nothing when it is not set.
    virtual std::optional<std::string> lire(const std::string& nom) const = 0;
};

// The real environment of this process, read afresh at each call. The
// program's entry reads it once, for the take-over and the program's
// context (coeur/contexte_programme.hpp); nothing below the entry reads it.
// Two uses are no reading of it: a child process inherits it whole, and the
// desktop runtime names in its failure message the DISPLAY that GTK, which
// reads it itself, could not open.
const Environnement& environnement_processus();

// A fixed set of variables, for tests.
class EnvironnementFixe : public Environnement {
public:
    EnvironnementFixe() = default;
    explicit EnvironnementFixe(std::map<std::string, std::string> variables)
        : variables_(std::move(variables)) {}
    std::optional<std::string> lire(const std::string& nom) const override {
        auto it = variables_.find(nom);
        if (it == variables_.end()) return std::nullopt;
        return it->second;
    }
    void definir(const std::string& nom, std::string valeur) { variables_[nom] = std::move(valeur); }
    void retirer(const std::string& nom) { variables_.erase(nom); }

private:
    std::map<std::string, std::string> variables_;
};

}  // namespace ivorel::plateforme
