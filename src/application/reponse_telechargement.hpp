// How a download takes the response to its GET: whether the body continues
// the partial file or replaces it, whether the size the head announces fits
// the catalog's expected size, and how much of each piece of the body may
// still be written. Nothing here touches the network or the disk: the head's
// values and the sizes come in, a decision goes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/resultat.hpp"

namespace ivorel {

// What a download reads of the head of the final response.
struct TeteReponse {
    long statut = 0;
    std::optional<std::string> longueur;  // Content-Length
    std::optional<std::string> plage;     // Content-Range
};

// A Content-Range value "bytes D-F/T" (T may be "*").
struct PlageContenu {
    std::uint64_t debut = 0;
    std::uint64_t fin = 0;                // the last byte, included
    std::optional<std::uint64_t> total;  // none for "*"

    bool operator==(const PlageContenu&) const = default;
};

// The range of a Content-Range value; none unless it is well formed (D <= F,
// and F < T when T is given).
std::optional<PlageContenu> lire_plage(std::string_view valeur);

// What the body does to the partial file.
enum class Suite {
    prolonger,   // appended: the partial file keeps its bytes
    remplacer,   // written from the file's first byte, the partial file emptied
    redemander,  // a 206 that does not start at the partial file's end: ask again for the whole file
    ecarter,     // not written: the partial file stays as it is (`raison` says why)
};

struct Accueil {
    Suite suite = Suite::remplacer;
    std::uint64_t deja = 0;  // bytes of the file before the body: the partial file's size when prolonged, else 0
    std::string raison;      // for `ecarter`: what is wrong with the answer, in French, for a message
};

// What the GET asked for, and what its answer may throw away.
struct PositionDemande {
    std::uint64_t depuis = 0;   // the first byte asked for with Range; 0 when none was sent
    std::uint64_t partiel = 0;  // bytes the partial file holds now (a body that replaces it loses them)
    std::uint64_t attendu = 0;  // the catalog's size of the whole file; 0 when unknown (no bound)
};

// Takes the head of a response to a GET. Fails, before any byte of the body
// is written, when the final response is neither the file (200) nor a part
// of it (206), and when the head announces a file larger than `attendu`:
// through Content-Length (counted from where the body starts) or, for a 206,
// through the range's end or its total. A 206 is appended only when it
// starts at `depuis`; one elsewhere to a Range is asked for again without
// one. The answer is set aside (`ecarter`) when its head contradicts itself
// (a Content-Length other than its range's length), when a 206 answers a
// request without a Range from another byte than 0 (or from no readable
// range), and when, with bytes in the partial file, an answer that would
// replace them does not announce the whole file at the expected size (a 200
// whose Content-Length is not `attendu`, a 206 from 0 that does not reach its
// end): then nothing is written.
Resultat<Accueil> accueillir_reponse(const TeteReponse& tete, const PositionDemande& position);

// Why a body that ended before the expected size is not the file.
inline constexpr const char* RAISON_CORPS_COURT = "le serveur a terminé sa réponse avant la fin du fichier";

// The bound of a body against the expected size: counts the file's bytes
// (those before the body included) and admits of each piece only what keeps
// the file within `attendu` (no bound when it is 0).
class BorneCorps {
public:
    BorneCorps(std::uint64_t deja, std::uint64_t attendu) : recus_(deja), attendu_(attendu) {}

    // How many of the `n` bytes just read may be written; fewer than `n`
    // once the body passes the expected size, and 0 for every piece after.
    std::size_t admettre(std::size_t n);
    // The file's bytes admitted so far.
    std::uint64_t recus() const { return recus_; }
    // Whether the body went past the expected size.
    bool depassee() const { return depassee_; }
    std::uint64_t attendu() const { return attendu_; }

private:
    std::uint64_t recus_;
    std::uint64_t attendu_;
    bool depassee_ = false;
};

// The message of a body that passed the expected size.
std::string message_trop_recu(std::uint64_t attendu);

}  // namespace ivorel
