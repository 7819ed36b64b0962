// What the whole-program tests read from the processes they start: the
// program (or a helper that builds it as start-up does) with its error
// stream read with its output, the stand-in tray panel's answers
// (tests/outils/hote_sni), a page scenario's reports
// (tests/outils/page_reelle), and the event loop's stalls that the program
// reports when started with IVOREL_MESURE_BOUCLE=1.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/processus_test.hpp"

namespace ivorel::test {

// The command line that runs `ligne` with its error stream sent to its
// output, so that a ProcessusTest reads both in the order written.
std::vector<std::string> avec_erreurs(const std::vector<std::string>& ligne);

// The lines read so far that start with `prefixe`, without it.
std::vector<std::string> lignes_prefixees(const ProcessusTest& p, const std::string& prefixe);

// The stand-in panel's answer to its last command: "FAIT" or "ERREUR …";
// nothing when it gave none in time.
std::optional<std::string> reponse_panneau(ProcessusTest& panneau);

// What a program and the stand-in panel said, on the error stream, each line
// marked "{nom}| " or "panneau| " (the panel's icon images left out): a
// failed test's transcript. Either may be absent.
void afficher_lignes(const ProcessusTest* programme, const char* nom, const ProcessusTest* panneau);

// The next report `cle` of a page scenario ("RAPPORT <cle> <json>"), as JSON,
// the reports of other keys before it dropped; a report "echec", or none in
// time, is a test failure (and gives null).
Json rapport(ProcessusTest& p, const std::string& cle, std::chrono::milliseconds limite = ATTENTE_ESSAI);
// The next report of each key of `cles`, in whatever order they come, by
// key; the same failures (a key missing then holds null).
std::map<std::string, Json> rapports(ProcessusTest& p, const std::vector<std::string>& cles,
                                     std::chrono::milliseconds limite = ATTENTE_ESSAI);

// The stalls of the event loop that a program reported, from its line
// `depuis` on (lines read so far): each "boucle d'événements : arrêt de N ms"
// (followed by ", dont M ms en attente d'un processeur" where the system
// says), and the loop's end line "boucle d'événements : plus long arrêt N ms".
struct ArretBoucleLu {
    long duree = 0;
    // 0 when the line does not say.
    long attente_processeur = 0;
};
struct ArretsBoucle {
    std::vector<ArretBoucleLu> arrets;
    std::optional<long> plus_long;
    // The longest time the program itself held the loop: of each stall, the
    // part its thread was not waiting for a processor; 0 when there is none.
    long pire_tenu() const;
};
ArretsBoucle arrets_boucle(const ProcessusTest& p, std::size_t depuis = 0);

}  // namespace ivorel::test
