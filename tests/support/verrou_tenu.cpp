#include "support/verrou_tenu.hpp"

#include <signal.h>

#include <string>

namespace ivorel::test {

namespace {

// Takes the lock as the program's writers do (flock on the lock file), says
// so, then holds it for the given seconds.
constexpr const char* TENEUR = R"PY(
import fcntl, sys, time
f = open(sys.argv[1], 'a')
fcntl.flock(f, fcntl.LOCK_EX)
print('TENU', flush=True)
time.sleep(float(sys.argv[2]))
)PY";

}  // namespace

VerrouTenu::VerrouTenu(const std::filesystem::path& fichier_verrou, Tenue tenue, std::chrono::milliseconds duree)
    : processus_(std::make_unique<ProcessusTest>(std::vector<std::string>{
          PYTHON, "-c", TENEUR, fichier_verrou.string(), std::to_string(duree.count() / 1000.0)})) {
    tenu_ = processus_->attendre_ligne("TENU").has_value();
    if (tenu_ && tenue == Tenue::arretee) ::kill(processus_->pid(), SIGSTOP);
}

VerrouTenu::~VerrouTenu() { liberer(); }

void VerrouTenu::liberer() {
    if (!processus_) return;
    ::kill(processus_->pid(), SIGCONT);
    processus_->terminer();
    processus_.reset();
}

}  // namespace ivorel::test
