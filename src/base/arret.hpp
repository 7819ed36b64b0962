// The fatal stop: for broken invariants and start-up failures without which
// the program cannot work.
#pragma once

#include <string>

namespace ivorel {

// Ends the process at once from any thread: one diagnostic line on the error
// stream, exit code 101. Nothing is saved or retried.
[[noreturn]] void arret_fatal(const std::string& message);

}  // namespace ivorel
