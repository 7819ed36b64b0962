#include "dictee.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "cadre/application.hpp"
#include "json.hpp"
#include "reglages.hpp"

namespace ivorel {

void signaler_probleme(cadre::Application& application, const std::string& message,
                       const plateforme::Environnement& env) {
    // The page receives the message as a JSON string; a message that is not
    // valid UTF-8 has its bad bytes replaced rather than being lost.
    application.emettre("dictee-probleme", json_compact(Json(message)));

    // One write for the whole line, so that reports from several threads
    // never mix within a line.
    const std::string ligne = fmt::format("dictée : {}\n", message);
    std::fwrite(ligne.data(), 1, ligne.size(), stderr);
    std::fflush(stderr);

    if (charger_reglages(env).notifications) (void)application.notifier("Ivorel", message);
}

void sur_raccourci(cadre::Application&, const cadre::Raccourci&, cadre::EtatRaccourci etat) {
    const char* ligne = etat == cadre::EtatRaccourci::Appuye ? "raccourci : appui\n" : "raccourci : relâchement\n";
    std::fputs(ligne, stderr);
    std::fflush(stderr);
}

}  // namespace ivorel
