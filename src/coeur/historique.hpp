// The history of the last dictations: the file historique.json in the local
// data folder, a JSON array of entries, newest first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/resultat.hpp"

namespace ivorel {

struct ContexteProgramme;

// One dictation kept in the history.
struct Entree {
    std::uint64_t at = 0;  // when it was added, in whole seconds since 1970-01-01 00:00 UTC
    std::string text;      // the engine's text, trimmed, before any post-processing

    bool operator==(const Entree&) const = default;
};

// The entries of historique.json in file order. Never fails: a missing,
// unreadable or malformed file gives the empty list, silently.
std::vector<Entree> charger_historique(const ContexteProgramme& contexte);

// Deletes the history under the history lock: historique.json, and with it
// the copies that hold the same texts (temporary files left by interrupted
// writes and the malformed files kept aside). A missing file is not an
// error. A historique.json that is a symbolic link stays: the file it names
// is emptied (an empty list).
Resultat<void> effacer_historique(const ContexteProgramme& contexte);

// Adds `texte` (already trimmed, not empty) as the newest entry and keeps at
// most `history_size` entries; `history_size` 0 deletes the history instead.
// The read, the write of a temporary file of its own
// (historique.*.json.partiel) and the move over historique.json (over the
// file it names, when it is a symbolic link) happen under the history lock
// (historique.json.verrou), which every process of the program takes. A file
// that cannot be decoded is first kept aside as historique.json.invalide
// (the next free name: historique.2.json.invalide…), so that a single bad
// entry never erases the whole history; one that is there but cannot be read
// (rights, no regular file) is never replaced: "Lecture impossible : {}".
// When another process holds the lock past the platform's bound: "Un autre
// processus Ivorel est en train d'écrire historique.json.".
Resultat<void> ajouter_historique(const std::string& texte, std::uint32_t history_size,
                                  const ContexteProgramme& contexte);

// The entries as a JSON array of {"at", "text"} objects, in list order.
Json entrees_json(const std::vector<Entree>& entrees);

// The entries in the file's layout: two-space pretty JSON, no final line break.
std::string serialiser_historique(const std::vector<Entree>& entrees);

}  // namespace ivorel
