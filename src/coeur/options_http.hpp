// The download client's options, part of the program's context
// (coeur/contexte_programme.hpp), which the client (application/http.hpp)
// reads.
#pragma once

#include <chrono>
#include <string>

namespace ivorel::http {

struct Options {
    // A PEM file of certificate authorities trusted in place of the system's
    // store. Only the tests set it, to trust the authority of their local
    // server; certificate and host name verification stay on in every case.
    std::string autorite_certificats;
    // A transfer that receives nothing for this long (no byte of the head
    // while it is awaited, no byte of the body while the caller waits for
    // one) fails with "no data received for {}".
    std::chrono::milliseconds silence_max{30'000};
};

}  // namespace ivorel::http
