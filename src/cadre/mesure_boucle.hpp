// The loop-stall meter: how long the event loop went, at most, without
// running what was queued to it. A thread of the meter's own queues a tick
// to the loop every 10 ms, one at a time, and notes when each ran; a stall is
// the time between two ticks having run. It therefore never misses part of a
// stall (a job that holds the loop right after a tick ran is counted whole),
// and a loop that keeps up shows about the 10 ms between ticks.
//
// Each stall also says how much of it the loop's thread spent waiting for a
// processor, where the system keeps that figure: on a machine whose every
// core is busy a loop that holds nothing still waits its turn, and that part
// is the machine's, not the program's.
//
// Off unless asked for: by the program's start-up (Journalisee, when the
// program's context says IVOREL_MESURE_BOUCLE=1), which also writes its
// lines on the error stream (each stall of 100 ms or more, and the longest
// when the loop ends), or by a test, which reads the figures. The
// runtimes start it when their loop starts and stop it when the loop ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace ivorel::cadre {

enum class MesureBoucle {
    Eteinte,
    // Measured, no line written (what a test asks for).
    Silencieuse,
    // Measured, with its lines on the error stream.
    Journalisee,
};

using HorlogeBoucle = std::chrono::steady_clock;

struct ArretBoucle {
    HorlogeBoucle::duration duree{};
    // When the loop was last seen running before it (the meter's start for
    // the first).
    HorlogeBoucle::time_point debut{};
    // The part of it the loop's thread spent ready to run, waiting for a
    // processor: what a loaded machine adds to a stall, beside what the
    // program held the loop for. Absent where the system does not say, and
    // for a stall not ended by a tick (one still going on, or the loop's last
    // stretch before its end).
    std::optional<HorlogeBoucle::duration> attente_processeur;
};

// Between two ticks.
inline constexpr std::chrono::milliseconds PERIODE_MESURE_BOUCLE{10};
// A stall at least this long gets its line.
inline constexpr std::chrono::milliseconds SEUIL_JOURNAL_BOUCLE{100};

class MesureurBoucle {
public:
    // Queues a job to the loop without waiting for it.
    using Poster = std::function<void(std::function<void()>)>;
    // Writes one whole line on the error stream.
    using Ecrire = std::function<void(std::string_view)>;

    // `ecrire` absent: the program's error stream.
    MesureurBoucle(Poster poster, MesureBoucle mode, Ecrire ecrire = nullptr);
    ~MesureurBoucle();
    MesureurBoucle(const MesureurBoucle&) = delete;
    MesureurBoucle& operator=(const MesureurBoucle&) = delete;

    // The loop runs: measuring starts when it is asked for.
    void boucle_demarree();
    // The loop has ended, or is about to: measuring stops and, when
    // journalised, the longest stall is written. Once the loop has ended
    // nothing starts the meter again.
    void boucle_terminee();
    // Asks for measuring (Silencieuse) when it is off; it starts at once
    // when the loop runs, otherwise with the loop.
    void demander();

    // The longest stall so far, the wait for the tick in flight included;
    // after the loop's end, the longest of the loop's life. Zero when the
    // meter never ran.
    ArretBoucle plus_long() const;

private:
    struct Etat;
    enum class Boucle { PasEncore, EnMarche, Finie };

    void demarrer_fil();  // with mutex_ held
    void mesurer(MesureBoucle mode);

    Poster poster_;
    Ecrire ecrire_;
    std::shared_ptr<Etat> etat_;
    mutable std::mutex mutex_;
    MesureBoucle mode_;
    Boucle boucle_ = Boucle::PasEncore;
    std::thread fil_;
};

}  // namespace ivorel::cadre
