// Typing throughput of the program's typing against `xdotool type --delay 0`
// on the same 500-character French text, in the same run, into the same
// xterm; and how many keyboard mapping changes each made (each one is
// broadcast to every client of the display, the window manager included).
//
//   bench_saisie      (needs an X display with a window manager: run it
//                      under scripts/environnement-prive.sh)
//
// Order: xdotool, then the program's typing twice: its first text (the
// spare keycodes get bound) and the next one (the bindings are kept).
// Prints the throughput ratio (program / xdotool; goal: at least 1.0) for
// both.
#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "plateforme/linux/bureau/bureau.hpp"
#include "plateforme/fenetres.hpp"
#include "plateforme/saisie.hpp"
#include "support/dossier_temporaire.hpp"
#include "support/processus_test.hpp"

using namespace std::chrono_literals;
using Horloge = std::chrono::steady_clock;

namespace {

const std::string TEXTE_DE_BASE =
    "Le matin, à l’aube, les pêcheurs quittèrent le port de Saint-Malo\u202f; la mer était calme et le ciel "
    "d’un bleu très pâle. «\u00a0Nous reviendrons avant midi\u00a0», déclara Joël, le plus âgé d’entre eux. Ses "
    "compagnons, Hélène et François, hochèrent la tête sans répondre\u00a0: ils connaissaient ces eaux depuis "
    "l’enfance. Vers dix heures, une brume épaisse s’éleva soudain\u202f; on n’y voyait plus à vingt mètres. Il "
    "fallut réduire l’allure, écouter les cloches des bouées, et espérer que le vent tournerait. À quatorze "
    "heures, enfin, le soleil perça\u202f: quelle joie\u202f! Œufs, crêpes et cidre les attendaient au café.";

// The first 500 characters (code points) of the text, repeated as needed.
std::string texte_de_500() {
    std::string t;
    std::size_t points = 0;
    while (points < 500) {
        for (std::size_t i = 0; i < TEXTE_DE_BASE.size() && points < 500;) {
            std::size_t n = 1;
            auto c = static_cast<unsigned char>(TEXTE_DE_BASE[i]);
            if (c >= 0xf0) n = 4;
            else if (c >= 0xe0) n = 3;
            else if (c >= 0xc0) n = 2;
            t += TEXTE_DE_BASE.substr(i, n);
            i += n;
            points++;
        }
        if (points < 500) {
            t += ' ';
            points++;
        }
    }
    return t;
}

struct Mesure {
    double secondes;
    unsigned long remappages;
};

// The counter's count so far; nothing, with a line on the error stream, when
// it has not answered within ATTENTE_ESSAI.
std::optional<unsigned long> compter(ivorel::test::ProcessusTest& compteur) {
    compteur.ecrire_ligne("compte");
    const auto ligne = compteur.attendre_ligne("REMAPPAGES ");
    if (!ligne) {
        std::fprintf(stderr, "bench_saisie : « REMAPPAGES » attendu du compteur de remappages, pas reçu\n");
        return std::nullopt;
    }
    return std::stoul(*ligne);
}

// The window manager spends its time on every mapping change: let it finish
// before the next measure.
void laisser_reposer() { std::this_thread::sleep_for(2s); }

}  // namespace

int main() {
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "bench_saisie : il faut un affichage X11 (scripts/environnement-prive.sh)\n");
        return 1;
    }
    const std::string texte = texte_de_500();
    ivorel::test::DossierTemporaire dossier;
    ivorel::test::ecrire_texte(dossier / "texte.txt", texte);

    ivorel::test::ProcessusTest compteur({std::string(IVOREL_DOSSIER_OUTILS) + "/compteur_remappages"});
    if (!compteur.attendre_ligne("PRET")) {
        std::fprintf(stderr, "bench_saisie : « PRET » attendu du compteur de remappages, pas reçu\n");
        return 1;
    }
    ivorel::test::ProcessusTest xterm({"xterm", "-T", "bench-saisie", "-e", "sh", "-c", "cat > /dev/null"},
                                      {"LC_ALL=C.UTF-8"});
    std::string id;
    ivorel::test::attendre_que([&] {
        id = ivorel::test::sortie_commande("xdotool search --onlyvisible --name '^bench-saisie$' 2>/dev/null");
        return !id.empty();
    });
    if (id.empty() || !ivorel::plateforme::fenetres_systeme().ramener(std::stoull(id))) {
        std::fprintf(stderr, "bench_saisie : la fenêtre cible n'a pas pu passer au premier plan\n");
        return 1;
    }

    auto mesurer = [&](const std::function<bool()>& taper) -> std::optional<Mesure> {
        laisser_reposer();
        const auto avant = compter(compteur);
        if (!avant) return std::nullopt;
        auto t0 = Horloge::now();
        if (!taper()) return std::nullopt;
        double s = std::chrono::duration<double>(Horloge::now() - t0).count();
        const auto apres = compter(compteur);
        if (!apres) return std::nullopt;
        return Mesure{s, *apres - *avant};
    };
    auto xdotool = mesurer([&] {
        return ivorel::test::commande("xdotool type --delay 0 --file " + (dossier / "texte.txt").string()) == 0;
    });
    auto programme = [&] { return ivorel::plateforme::saisie_systeme().saisir(texte, 0ms).ok(); };
    auto premier = mesurer(programme);
    auto propres_premier = ivorel::plateforme::saisie_systeme().remappages();
    auto suivant = mesurer(programme);
    auto propres_suivant = ivorel::plateforme::saisie_systeme().remappages() - propres_premier;
    if (!xdotool || !premier || !suivant) {
        std::fprintf(stderr, "bench_saisie : une saisie a échoué\n");
        return 1;
    }
    auto debit = [](const Mesure& m) { return 500.0 / m.secondes; };
    fmt::print("texte : 500 caractères\n");
    fmt::print("xdotool type --delay 0     : {:9.0f} car/s, {:4} remappages\n", debit(*xdotool), xdotool->remappages);
    fmt::print("Ivorel, premier texte      : {:9.0f} car/s, {:4} remappages ({} selon Ivorel)\n", debit(*premier),
               premier->remappages, propres_premier);
    fmt::print("Ivorel, texte suivant      : {:9.0f} car/s, {:4} remappages ({} selon Ivorel)\n", debit(*suivant),
               suivant->remappages, propres_suivant);
    fmt::print("rapport de débit Ivorel / xdotool : {:.2f} (premier texte), {:.2f} (texte suivant)\n",
               debit(*premier) / debit(*xdotool), debit(*suivant) / debit(*xdotool));
    return 0;
}
