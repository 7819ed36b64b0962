// Another process that holds the lock of one of the program's data files,
// as a second Ivorel does while it writes that file: for a few seconds, or
// stopped (SIGSTOP) while it holds it, as a process stopped by its user or
// a debugger would.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "support/processus_test.hpp"

namespace ivorel::test {

enum class Tenue {
    active,   // holds the lock for its whole duration, then ends
    arretee,  // stopped as soon as it holds it, until released
};

class VerrouTenu {
public:
    // Starts the holder of `fichier_verrou` and returns once it holds the
    // lock (`tenu()` false when it could not take it).
    VerrouTenu(const std::filesystem::path& fichier_verrou, Tenue tenue,
               std::chrono::milliseconds duree = std::chrono::seconds(5));
    ~VerrouTenu();
    VerrouTenu(const VerrouTenu&) = delete;
    VerrouTenu& operator=(const VerrouTenu&) = delete;

    bool tenu() const { return tenu_; }
    // Ends the holder (resumed first when stopped): the lock is free once
    // this returns.
    void liberer();

private:
    std::unique_ptr<ProcessusTest> processus_;
    bool tenu_ = false;
};

}  // namespace ivorel::test
