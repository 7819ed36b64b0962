// The stand-in application window of tests/outils/fenetre_cible, driven from
// a test: its window id, its pid, the text typed into it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "support/processus_test.hpp"

namespace ivorel::test {

class FenetreCible {
public:
    explicit FenetreCible(const std::string& titre);
    bool prete() const { return fenetre_ != 0; }
    std::uint64_t fenetre() const { return fenetre_; }
    pid_t pid() const { return processus_.pid(); }
    std::string texte();
    void vider();
    // Polls the text until it equals `attendu` (or the limit passes); gives the last text read.
    std::string attendre_texte(const std::string& attendu,
                               std::chrono::milliseconds limite = ATTENTE_ESSAI);
    void terminer() { processus_.terminer(); }

private:
    ProcessusTest processus_;
    std::uint64_t fenetre_ = 0;
};

}  // namespace ivorel::test
