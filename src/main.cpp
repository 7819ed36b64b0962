#include <cstdio>
#include <cstring>

#include "demarrage.hpp"

namespace {

// Until the tray and its setup step exist: a start at login only hides the
// window `main`.
[[noreturn]] void ouvrir(bool afficher) {
    ivorel::PiecesInterface pieces;
    pieces.preparation = [](ivorel::cadre::Application& app, bool montrer) -> ivorel::Resultat<void> {
        if (!montrer) (void)app.cacher_fenetre("main");
        return ivorel::reussi();
    };
    ivorel::lancer_interface(afficher, std::move(pieces));
}

}  // namespace

// For now: no argument opens the desktop application, `--autostart` opens it
// with its window hidden; anything else prints the version.
int main(int argc, char** argv) {
    if (argc == 1) ouvrir(true);
    if (argc == 2 && std::strcmp(argv[1], "--autostart") == 0) ouvrir(false);
    std::fputs("ivorel " IVOREL_VERSION "\n", stdout);
    return 0;
}
