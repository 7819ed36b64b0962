// The desktop layer's services of this computer: the PulseAudio sound server,
// typing with XTest, the X11 windows. Only the desktop layer and its tests
// include this header; the program receives these services through the
// application handle.
#pragma once

#include "plateforme/audio.hpp"
#include "plateforme/fenetres.hpp"
#include "plateforme/saisie.hpp"

namespace ivorel::plateforme {

// The host of this computer's sound system.
HoteAudio& hote_audio_systeme();

// The typing service of this process (created at its first use, kept until
// the process ends, which also undoes the keyboard bindings it made).
Saisie& saisie_systeme();

// The windows of the desktop this process runs on.
Fenetres& fenetres_systeme();

}  // namespace ivorel::plateforme
