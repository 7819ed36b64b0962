// Zip archives built by the tests, hostile ones included: any entry name,
// stored or deflated data, links, encryption.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ivorel::test {

struct EntreeZip {
    std::string nom;
    std::string donnees;
    bool lien = false;     // recorded as a Unix symbolic link whose target is `donnees`
    bool chiffre = false;  // encrypted with AES-256
    bool stocke = false;   // stored instead of deflated
};

// Writes the archive at `chemin`, its entries in this order.
void ecrire_zip(const std::filesystem::path& chemin, const std::vector<EntreeZip>& entrees);

}  // namespace ivorel::test
