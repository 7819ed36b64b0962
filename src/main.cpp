#include <cstdio>

int main() {
    std::fputs("ivorel " IVOREL_VERSION "\n", stdout);
    return 0;
}
