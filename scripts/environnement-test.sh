# Sourced by the test script: starts the real services the tests use, each in
# a private folder, and stops them (by pid) when the shell exits.
#   - an X server (Xvfb) with the openbox window manager      → DISPLAY
#   - a D-Bus session bus                                      → DBUS_SESSION_BUS_ADDRESS
#   - a notification server (dunst) logging what it shows      → IVOREL_JOURNAL_NOTIFICATIONS
#   - a PulseAudio daemon with a null sink and two pipe sources → PULSE_SERVER,
#     IVOREL_MICRO_FIFO, IVOREL_MICRO_STEREO_FIFO, IVOREL_PULSE_PID
#   - private data and configuration folders                   → XDG_DATA_HOME, XDG_CONFIG_HOME
# IVOREL_ENV_TEST=1 tells the tests that these services are there, so a test
# that needs one fails instead of skipping.

IVOREL_ENV=$(mktemp -d /tmp/ivorel-env.XXXXXX)
export IVOREL_ENV
_ivorel_pids=()

ivorel_arreter_environnement() {
  local pid
  for pid in "${_ivorel_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${_ivorel_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # The sound server and the bus run detached, so they cannot be waited for:
  # their end is watched (20 s at most), since a server still exiting writes
  # into the folder removed below and would leave files of its own behind.
  local demons=() i
  for pid in "${IVOREL_PULSE_PID:-}" "${DBUS_SESSION_BUS_PID:-}"; do
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && demons+=("$pid")
  done
  for pid in "${demons[@]}"; do
    for ((i = 0; i < 400; i++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
  done
  rm -rf "$IVOREL_ENV"
  return 0
}
trap ivorel_arreter_environnement EXIT

# Waits until a command succeeds, two minutes at most: several of these
# environments may start at once on a machine busy with other work.
_ivorel_attendre() {  # command
  local i
  for ((i = 0; i < 2400; i++)); do eval "$1" >/dev/null 2>&1 && return 0; sleep 0.05; done
  echo "environnement de test : échec de « $1 »" >&2
  return 1
}

# X server and window manager. The server takes a free display number itself
# and writes it once it accepts clients, so that environments started side by
# side never share one.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$IVOREL_ENV/affichage" >"$IVOREL_ENV/xvfb.log" 2>&1 &
_ivorel_pids+=($!)
_ivorel_attendre "[ -s '$IVOREL_ENV/affichage' ]"
DISPLAY=:$(head -n 1 "$IVOREL_ENV/affichage")
export DISPLAY
_ivorel_attendre xdpyinfo
openbox >"$IVOREL_ENV/openbox.log" 2>&1 &
_ivorel_pids+=($!)
_ivorel_attendre "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window"

# D-Bus session bus.
eval "$(dbus-launch --sh-syntax)"
export DBUS_SESSION_BUS_ADDRESS DBUS_SESSION_BUS_PID

# Notification server on that bus, writing what it receives to a log.
IVOREL_JOURNAL_NOTIFICATIONS="$IVOREL_ENV/notifications.log"
export IVOREL_JOURNAL_NOTIFICATIONS
dunst -print >"$IVOREL_JOURNAL_NOTIFICATIONS" 2>"$IVOREL_ENV/dunst.err" &
_ivorel_pids+=($!)
_ivorel_attendre "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications | grep -q 'boolean true'"

# PulseAudio with a null sink (speaker) and a pipe source (microphone).
export XDG_RUNTIME_DIR="$IVOREL_ENV/run"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
# A second pipe source, 48 kHz stereo, named with spaces and accents:
# IVOREL_MICRO_STEREO_FIFO. The speaker mixes in 48 kHz stereo floats, so that
# what is played can be read back exactly from its monitor.
IVOREL_MICRO_FIFO="$IVOREL_ENV/micro.fifo"
IVOREL_MICRO_STEREO_FIFO="$IVOREL_ENV/micro-stereo.fifo"
export IVOREL_MICRO_FIFO IVOREL_MICRO_STEREO_FIFO
cat >"$IVOREL_ENV/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$IVOREL_ENV/pulse.sock
load-module module-null-sink sink_name=haut_parleur norewinds=1 format=float32le rate=48000 channels=2 sink_properties=device.description=HautParleurTest
load-module module-pipe-source source_name=micro_tube file=$IVOREL_MICRO_FIFO format=s16le rate=16000 channels=1 source_properties=device.description=MicroTube
load-module module-pipe-source source_name=micro_stereo file=$IVOREL_MICRO_STEREO_FIFO format=s16le rate=48000 channels=2 source_properties="device.description='Micro stéréo 48k'"
set-default-source micro_tube
set-default-sink haut_parleur
PA
# Without shared memory the daemon copies every block over its socket: with
# it, this version sometimes aborts on a block imported from a client
# (memblock.c: n_imported) when a stream closes.
pulseaudio -n -F "$IVOREL_ENV/default.pa" --daemonize=yes --exit-idle-time=-1 --disable-shm=yes \
  --use-pid-file=yes --log-target="file:$IVOREL_ENV/pulse.log" >/dev/null 2>&1
export PULSE_SERVER="unix:$IVOREL_ENV/pulse.sock"
_ivorel_attendre "pactl info"
IVOREL_PULSE_PID=$(cat "$XDG_RUNTIME_DIR/pulse/pid" 2>/dev/null || pgrep -n -f "pulseaudio -n -F $IVOREL_ENV")
# For a test that makes the sound server stop answering (SIGSTOP) for a while.
export IVOREL_PULSE_PID

# A program started without APPDATA and LOCALAPPDATA (the page's data
# store, the settings) keeps its files here rather than in the home folder.
export XDG_DATA_HOME="$IVOREL_ENV/donnees" XDG_CONFIG_HOME="$IVOREL_ENV/configuration"

export IVOREL_ENV_TEST=1
