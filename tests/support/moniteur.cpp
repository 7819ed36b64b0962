/*
 * Feeds sound to a PulseAudio server through a FIFO and records what its speaker plays. Samples
 * written by ecrire_micro enter a pipe source; parec writes the speaker's monitor to a raw file,
 * which the recorder rereads while it grows and sons_enregistres cuts into sounds. ServeurSon
 * starts a separate server with the same device names, and its address must reach both the program
 * under test and the recorder.
 */
#include "support/moniteur.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ivorel::test {

void ecrire_micro(const std::vector<std::int16_t>& pcm, const char* variable) {
    const char* fifo = std::getenv(variable);
    ASSERT_NE(fifo, nullptr) << variable;
    ecrire_micro(pcm, std::filesystem::path(fifo));
}

void ecrire_micro(const std::vector<std::int16_t>& pcm, const std::filesystem::path& fifo) {
    // Opening a FIFO for writing blocks until some process has it open for reading, so the sound
    // server must already have loaded its pipe source.
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const char* octets = reinterpret_cast<const char*>(pcm.data());
    std::size_t reste = pcm.size() * sizeof(std::int16_t);
    // A write may accept only part of the samples, so the pointer and the remaining count advance
    // by what was really taken.
    while (reste > 0) {
        const ssize_t n = ::write(fd, octets, reste);
        ASSERT_GT(n, 0) << std::strerror(errno);
        octets += n;
        reste -= static_cast<std::size_t>(n);
    }
    // Returns once the sound server has read it all (it holds the FIFO open
    // itself, so closing ours ends nothing).
    const bool lu = attendre_que([&] {
        int dans_le_tube = 0;
        return ::ioctl(fd, FIONREAD, &dans_le_tube) == 0 && dans_le_tube == 0;
    });
    ::close(fd);
    // Checked after the close, because a failed ASSERT returns at once and would leave the
    // descriptor open.
    ASSERT_TRUE(lu) << "le serveur de son ne lit pas " << fifo;
}

// The address is built from dossier_, which is declared before adresse_ and therefore already
// exists.
ServeurSon::ServeurSon() : adresse_("unix:" + (dossier_ / "pulse.sock").string()) {
    const std::filesystem::path configuration = dossier_ / "default.pa";
    ecrire_texte(configuration,
                 "load-module module-native-protocol-unix auth-anonymous=1 socket=" + (dossier_ / "pulse.sock").string() +
                     "\n"
                     "load-module module-null-sink sink_name=haut_parleur norewinds=1 format=float32le rate=48000 "
                     "channels=2\n"
                     "load-module module-pipe-source source_name=micro_tube file=" + micro().string() +
                     " format=s16le rate=16000 channels=1\n"
                     "set-default-source micro_tube\n"
                     "set-default-sink haut_parleur\n");
    std::filesystem::create_directories(dossier_ / "run");
    std::filesystem::permissions(dossier_ / "run", std::filesystem::perms::owner_all);
    // Shared memory off, as in the environment (see environnement-test.sh).
    // Off the session bus, where the environment's server holds the name a
    // second one would quit over.
    demon_ = std::make_unique<ProcessusTest>(
        std::vector<std::string>{"pulseaudio", "-n", "-F", configuration.string(), "--daemonize=no",
                                 "--exit-idle-time=-1", "--disable-shm=yes",
                                 "--log-target=file:" + (dossier_ / "pulse.log").string()},
        std::vector<std::string>{"XDG_RUNTIME_DIR=" + (dossier_ / "run").string(),
                                 "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dossier_ / "pas-de-bus").string()});
    // The daemon needs time to create its socket, so pactl is retried until it gets an answer. On
    // a timeout the constructor still returns, with pret() false.
    pret_ = attendre_que([&] { return commande("pactl --server='" + adresse_ + "' info >/dev/null 2>&1") == 0; });
}

ServeurSon::~ServeurSon() { demon_->terminer(); }

// The shell is there for the redirection only: exec replaces it with parec, so the signal sent by
// arreter reaches the recorder itself.
EnregistreurMoniteur::EnregistreurMoniteur()
    : fichier_(dossier_ / "moniteur.raw"),
      parec_({"sh", "-c",
              "exec parec -d haut_parleur.monitor --raw --format=float32le --rate=48000 --channels=2 "
              "--latency-msec=100 > '" + fichier_.string() + "'"}) {}

EnregistreurMoniteur::EnregistreurMoniteur(const ServeurSon& serveur)
    : fichier_(dossier_ / "moniteur.raw"),
      parec_({"sh", "-c",
              "exec parec --server='" + serveur.adresse() +
                  "' -d haut_parleur.monitor --raw --format=float32le --rate=48000 --channels=2 "
                  "--latency-msec=100 > '" + fichier_.string() + "'"}) {}

std::vector<std::vector<float>> EnregistreurMoniteur::attendre_sons(std::size_t n) {
    constexpr std::size_t SILENCE = 2400;  // that of sons_enregistres
    const bool entendus = attendre_que([&] {
        const std::string octets = lire_texte(fichier_);
        // The file is read while parec is writing it; the integer divisions here and for trames
        // drop a sample or frame that is only partly written.
        std::vector<float> stereo(octets.size() / 4);
        std::memcpy(stereo.data(), octets.data(), stereo.size() * 4);
        const std::size_t trames = stereo.size() / 2;
        std::size_t fin_dernier = 0;  // the frame after the last non-zero one
        for (std::size_t k = 0; k < trames; ++k)
            if (stereo[2 * k] != 0.0f) fin_dernier = k + 1;
        // Counting n sounds is not enough, since the last may still be playing. The recording must
        // also hold SILENCE frames after the last non-zero one: if that is frame 9999, fin_dernier
        // is 10000 and 12400 frames are needed.
        return sons_enregistres(stereo, SILENCE).size() >= n && trames >= fin_dernier + SILENCE;
    });
    EXPECT_TRUE(entendus) << n << " sons attendus";
    return sons_enregistres(arreter(), SILENCE);
}

std::size_t EnregistreurMoniteur::trames() const {
    std::error_code e;
    const auto taille = std::filesystem::file_size(fichier_, e);
    // A frame is two channels of 4-byte floats, hence 8 bytes. A file that does not exist yet
    // counts as no frames.
    return e ? 0 : static_cast<std::size_t>(taille / 8);
}

bool EnregistreurMoniteur::attendre_debut() {
    // 9600 frames are 200 ms at 48 kHz.
    return attendre_que([&] { return trames() >= 9600; });
}

std::vector<float> EnregistreurMoniteur::arreter() {
    parec_.terminer();
    const std::string octets = lire_texte(fichier_);
    std::vector<float> echantillons(octets.size() / 4);
    std::memcpy(echantillons.data(), octets.data(), echantillons.size() * 4);
    return echantillons;
}

// With silence = 2 and left samples 0 0 5 0 6 0 0 7, the first sound is 0 5 0 6: the single zero
// inside does not end it, the two after the 6 do. The second is 0 7. A sound still open at the end
// of the recording is kept as well.
std::vector<std::vector<float>> sons_enregistres(const std::vector<float>& stereo, std::size_t silence) {
    std::vector<std::vector<float>> sons;
    const std::size_t n = stereo.size() / 2;
    std::size_t k = 0;
    while (k < n) {
        while (k < n && stereo[2 * k] == 0.0f) ++k;
        if (k == n) break;
        // Starts one frame early so that the step up from zero is part of the sound; a sound at
        // frame 0 has no such frame.
        const std::size_t debut = k > 0 ? k - 1 : 0;
        std::size_t dernier = k, zeros = 0;
        for (; k < n && zeros < silence; ++k) {
            if (stereo[2 * k] != 0.0f) {
                dernier = k;
                zeros = 0;
            } else {
                ++zeros;
            }
        }
        std::vector<float> son;
        for (std::size_t j = debut; j <= dernier; ++j) son.push_back(stereo[2 * j]);
        sons.push_back(std::move(son));
    }
    return sons;
}

}  // namespace ivorel::test
