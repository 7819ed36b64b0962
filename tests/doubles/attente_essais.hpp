// How long the test side of the headless runtime, and the test helpers built
// on it, wait for an event (an answer, a line, a file, a state read back)
// before calling it lost.
#pragma once

#include <chrono>

namespace ivorel::cadre {

// Far beyond what any awaited event takes, even on a machine whose every
// core is busy with other work (a start of the desktop program under the
// sanitizers there can take tens of seconds): a wait is never how a test
// checks speed, so a fault shows as a wait that does not end rather than as
// one a little late. A test that must see something *not* happen gives its
// own, shorter, limit.
inline constexpr std::chrono::seconds ATTENTE_ESSAI{120};

}  // namespace ivorel::cadre
