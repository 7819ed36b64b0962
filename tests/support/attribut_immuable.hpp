// The immutable attribute of a file: such a file can be neither written,
// renamed, replaced nor deleted, even by root, which lets a test make one
// step of a file operation fail.
#pragma once

#include <filesystem>

namespace ivorel::test {

// Sets or clears the attribute; false when the file system or the process's
// rights do not allow it.
bool rendre_immuable(const std::filesystem::path& chemin, bool immuable);

// Clears the attribute when it goes, so that the test's folder can be removed.
class LibererImmuable {
public:
    explicit LibererImmuable(std::filesystem::path chemin) : chemin_(std::move(chemin)) {}
    LibererImmuable(const LibererImmuable&) = delete;
    LibererImmuable& operator=(const LibererImmuable&) = delete;
    ~LibererImmuable() { rendre_immuable(chemin_, false); }

private:
    std::filesystem::path chemin_;
};

}  // namespace ivorel::test
