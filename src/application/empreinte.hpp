// SHA-256 digest of a whole file, read in 1 MiB pieces so that model files of
// several gigabytes are digested with constant memory.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/resultat.hpp"

namespace ivorel {

// The SHA-256 of the file's whole content as 64 lower-case hexadecimal
// characters, or "Lecture impossible : {}" when it cannot be opened and
// "Lecture interrompue : {}" when a read fails ({} the system's error text).
// `continuer`, when given, is asked before each read after the first: false
// ends the digest there with "Lecture interrompue : {}" (the system's text
// for a cancelled operation), so that a stop reaches a digest of several
// gigabytes within one piece.
Resultat<std::string> empreinte_fichier(const std::filesystem::path& chemin,
                                        const std::function<bool()>& continuer = {});

// Writes a verification marker: the digest text alone, creating or replacing
// the file by a rename that survives a crash of the system. "Marque non
// écrite : {}" on failure, what stands at the path left as it is.
Resultat<void> ecrire_marque(const std::filesystem::path& chemin, std::string_view empreinte);

}  // namespace ivorel
