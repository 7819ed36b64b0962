// The reference of the version benchmark: a C++ program that prints a
// version line and does nothing else, built with the program's own flags.
#include <cstdio>
#include <string>

int main() {
    const std::string version = std::string(IVOREL_VERSION) + "\n";
    std::fputs(version.c_str(), stdout);
    return 0;
}
