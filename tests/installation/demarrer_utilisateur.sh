#!/usr/bin/env bash
# The README's first command run by an ordinary user who has sudo: a user
# made for the test (passwordless sudo), with a copy of the clone of its own
# in its home. Checks first, with every Debian package reading as missing,
# that scripts/demarrer.sh asks sudo for the build's packages and for none
# that only the tests use. Then, the packages there, that it calls sudo for
# nothing, builds with its caches in that user's folders, installs under
# ~/.local (the program, its link in ~/.local/bin, the menu entry) and starts
# the installed program as that user (its window on a test X server of the
# user's own); that a second run rebuilds nothing; that in the clone moved
# elsewhere it builds and installs again; that scripts/desinstaller.sh
# removes what was installed and the start-at-login entry that starts it,
# and leaves the user's settings and an entry that starts another program;
# and that all this writes nothing outside that user's home.
#
# The user's caches start as copies of root's (ccache, the engine's build,
# npm's downloads), so that its build finds the objects of the clone's build
# instead of compiling everything a second time.
#
#   bash tests/installation/demarrer_utilisateur.sh        (as root)
set -euo pipefail
# A command that fails and stops the script says which it was.
trap 'echo "demarrer_utilisateur : échec (code $?) ligne $LINENO : $BASH_COMMAND" >&2' ERR

# Inside the user's test environment: the runs themselves.
if [ "${1:-}" = "--dedans" ]; then
  clone=$2 sans_paquets=$3
  echec() {
    echo "demarrer_utilisateur : $*" >&2
    [ -f "$HOME/demarrer.log" ] && sed 's/^/demarrer.sh| /' "$HOME/demarrer.log" >&2
    exit 1
  }
  # Every package missing (sans_paquets holds a dpkg-query that finds none
  # and a sudo that records what it is asked and refuses to install, which
  # stops the script there): what the start command asks for.
  if PATH="$sans_paquets:$PATH" bash "$clone/scripts/demarrer.sh" </dev/null >"$HOME/demarrer.log" 2>&1; then
    echec "demarrer.sh a continué sans ses paquets"
  fi
  [ -f "$HOME/sudo-demandes" ] || echec "demarrer.sh n'a pas appelé sudo pour ses paquets"
  demandes=" $(sed -n 's/^.* apt-get install //p' "$HOME/sudo-demandes" | tr -s ' ') "
  [ "$demandes" != "  " ] || echec "demarrer.sh n'a pas demandé à sudo d'installer ses paquets"
  for paquet in g++ cmake ninja-build libwebkit2gtk-4.1-dev libpulse-dev ca-certificates; do
    [[ "$demandes" == *" $paquet "* ]] || echec "demarrer.sh ne demande pas $paquet, dont la construction a besoin :$demandes"
  done
  for paquet in chromium clang-16 g++-mingw-w64-x86-64-posix xvfb pulseaudio libgtest-dev sudo; do
    [[ "$demandes" != *" $paquet "* ]] || echec "demarrer.sh demande $paquet, qui ne sert qu'aux essais :$demandes"
  done
  bash "$clone/scripts/demarrer.sh" </dev/null >"$HOME/demarrer.log" 2>&1 &
  programme=$!
  # The build, the install, then the program's window (its process is the
  # script's, which ends by starting it).
  fenetre=
  for ((i = 0; i < 1200; i++)); do
    kill -0 "$programme" 2>/dev/null || echec "demarrer.sh s'est arrêté sans que la fenêtre d'Ivorel paraisse"
    fenetre=$(xdotool search --pid "$programme" --name '^Ivorel$' 2>/dev/null | head -n 1) && [ -n "$fenetre" ] && break
    sleep 0.5
  done
  [ -n "$fenetre" ] || echec "pas de fenêtre d'Ivorel après 10 minutes"
  [ "$(readlink "/proc/$programme/exe")" = "$HOME/.local/lib/ivorel/ivorel" ] ||
    echec "le programme démarré est $(readlink "/proc/$programme/exe"), pas celui de ~/.local"
  [ "$(stat -c %u "/proc/$programme")" = "$(id -u)" ] || echec "le programme ne tourne pas sous l'utilisateur"
  kill "$programme"
  wait "$programme" || true
  for f in "$HOME/.local/bin/ivorel" "$HOME/.local/share/applications/org.falmorex.ivorel.desktop" \
    "$HOME/.local/share/icons/hicolor/32x32/apps/org.falmorex.ivorel.desktop.png"; do
    [ -e "$f" ] || echec "$f n'est pas installé"
  done
  ! grep -q '^sudo demandé' "$HOME/demarrer.log" || echec "demarrer.sh a appelé sudo"
  # Second run: nothing to build, the program installed already.
  bash "$clone/scripts/demarrer.sh" --version </dev/null >"$HOME/demarrer.log" 2>&1 || echec "second lancement en échec"
  grep -qx '0.2.0' "$HOME/demarrer.log" || echec "le second lancement n'a pas démarré le programme installé"
  grep -q '^ninja: no work to do' "$HOME/demarrer.log" || echec "le second lancement a reconstruit"
  ! grep -q '^sudo demandé' "$HOME/demarrer.log" || echec "demarrer.sh a appelé sudo"

  # The clone moved, its build folder configured at the old place: the start
  # command builds there and installs what it built.
  mkdir "$HOME/logiciels"
  mv "$clone" "$HOME/logiciels/ivorel"
  clone=$HOME/logiciels/ivorel
  bash "$clone/scripts/demarrer.sh" --version </dev/null >"$HOME/demarrer.log" 2>&1 ||
    echec "lancement dans le clone déplacé en échec"
  grep -qx '0.2.0' "$HOME/demarrer.log" || echec "le clone déplacé n'a pas démarré le programme installé"
  grep -qx -- "-- Installing: $HOME/.local/lib/ivorel/ivorel" "$HOME/demarrer.log" ||
    echec "le clone déplacé n'a pas installé le programme qu'il a construit"
  ! grep -q '^sudo demandé' "$HOME/demarrer.log" || echec "demarrer.sh a appelé sudo"

  # Removed, with the user's folders where the program has them by default:
  # nothing of what the installation recorded is left (CMake's list in the
  # build folder, the installation's own in the prefix), nor a folder that it
  # made and that holds nothing else; the start-at-login entry that starts
  # the program goes; the user's settings stay, and the script says where.
  sans_xdg=(env -u XDG_CONFIG_HOME -u XDG_DATA_HOME)
  reglages=$HOME/.config/org.falmorex.ivorel.desktop/reglages.json
  entree=$HOME/.config/autostart/Ivorel.desktop
  executable=$HOME/.local/lib/ivorel/ivorel
  liste=$(cat "$HOME/.local/lib/ivorel/installation.txt") || echec "l'installation n'a pas écrit la liste de ses fichiers"
  mkdir -p "${reglages%/*}" "${entree%/*}"
  echo '{"threads": 1}' >"$reglages"
  # As the program writes it.
  printf '[Desktop Entry]\nType=Application\nName=Ivorel\nExec="%s" --autostart\nTerminal=false\nX-GNOME-Autostart-enabled=true\n' \
    "$executable" >"$entree"
  "${sans_xdg[@]}" bash "$clone/scripts/desinstaller.sh" </dev/null >"$HOME/demarrer.log" 2>&1 ||
    echec "desinstaller.sh en échec"
  # (CMake's list has no line break after its last line.)
  while IFS= read -r fichier || [ -n "$fichier" ]; do
    if [ -e "$fichier" ] || [ -L "$fichier" ]; then echec "$fichier est resté"; fi
  done <"$clone/build/install_manifest.txt"
  while IFS= read -r chemin; do
    case $chemin in
      */) [ ! -d "$HOME/.local/$chemin" ] || [ -n "$(ls -A "$HOME/.local/$chemin")" ] ||
        echec "le dossier vide $HOME/.local/$chemin est resté" ;;
      *) if [ -e "$HOME/.local/$chemin" ] || [ -L "$HOME/.local/$chemin" ]; then echec "$HOME/.local/$chemin est resté"; fi ;;
    esac
  done <<<"$liste"
  for f in "$HOME/.local/lib/ivorel" "$HOME/.local/bin/ivorel" \
    "$HOME/.local/share/applications/org.falmorex.ivorel.desktop" "$entree"; do
    if [ -e "$f" ] || [ -L "$f" ]; then echec "$f est resté"; fi
  done
  [ "$(cat "$reglages")" = '{"threads": 1}' ] || echec "les réglages n'ont pas été gardés"
  grep -qF "${reglages%/*}" "$HOME/demarrer.log" || echec "desinstaller.sh ne dit pas où sont les réglages"

  # Start-at-login entries left with the program gone: one that starts this
  # installation's program, by either of its paths, goes; one that starts
  # another stays as it is.
  while IFS='|' read -r ligne_exec attendu; do
    printf '[Desktop Entry]\nType=Application\nName=Ivorel\nExec=%s\n' "$ligne_exec" >"$entree"
    texte=$(cat "$entree")
    "${sans_xdg[@]}" bash "$clone/scripts/desinstaller.sh" </dev/null >"$HOME/demarrer.log" 2>&1 ||
      echec "desinstaller.sh en échec, l'entrée de démarrage lançant $ligne_exec"
    case $attendu in
      retirée) [ ! -e "$entree" ] || echec "l'entrée de démarrage lançant $ligne_exec est restée" ;;
      gardée) [ "$(cat "$entree" 2>/dev/null)" = "$texte" ] || echec "l'entrée de démarrage lançant $ligne_exec n'est pas gardée" ;;
    esac
  done <<CAS
"$HOME/.local/bin/ivorel" --autostart|retirée
$executable|retirée
"/opt/autre/lib/ivorel/ivorel" --autostart|gardée
"$executable-ancien" --autostart|gardée
ivorel --autostart|gardée
CAS
  exit 0
fi

racine=$(cd "$(dirname "$0")/../.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "demarrer_utilisateur : à lancer en root (il crée l'utilisateur de l'essai)" >&2
  exit 1
fi

utilisateur=ivorel-essai-$$
base=$(mktemp -d /tmp/ivorel-utilisateur.XXXXXX)
chmod 755 "$base"
maison=$base/maison
clone=$maison/ivorel
cree=
nettoyer() {
  if [ -n "$cree" ]; then
    local pid
    for pid in $(pgrep -u "$utilisateur" || true); do kill -KILL "$pid" 2>/dev/null || true; done
    userdel "$utilisateur" 2>/dev/null || true
  fi
  rm -f "/etc/sudoers.d/$utilisateur"
  rm -rf "$base"
}
trap nettoyer EXIT

useradd --create-home --home-dir "$maison" --shell /bin/bash --user-group "$utilisateur"
cree=1
printf '%s ALL=(ALL) NOPASSWD: ALL\n' "$utilisateur" >"/etc/sudoers.d/$utilisateur"
chmod 440 "/etc/sudoers.d/$utilisateur"

# The clone's files as they are now (committed or not), without its builds.
mkdir "$clone"
git -C "$racine" ls-files -z --cached --others --exclude-standard |
  tar -C "$racine" --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -C "$clone" -xf -

# The user's caches, from root's.
mkdir -p "$maison/.cache/ivorel"
cp -a "${CCACHE_DIR:-/var/cache/ivorel/ccache}" "$maison/.cache/ccache" 2>/dev/null || true
for moteur in "${IVOREL_CACHE:-/var/cache/ivorel}"/moteur-*; do
  [ -f "$moteur/version" ] && cp -a "$moteur" "$maison/.cache/ivorel/"
done
cache_npm=$(npm config get cache)
[ -d "$cache_npm" ] && cp -a "$cache_npm" "$maison/.npm"
chown -R "$utilisateur:" "$maison"

# A sudo that says when it is called, ahead of the real one on PATH.
mkdir "$base/relais"
printf '#!/bin/sh\necho "sudo demandé : $*" >&2\nexec /usr/bin/sudo "$@"\n' >"$base/relais/sudo"
chmod 755 "$base/relais/sudo"

# Every package missing, for the first check: a dpkg-query that finds none,
# a sudo that records what it is asked and fails on an install.
mkdir "$base/sans-paquets"
printf '#!/bin/sh\nexit 1\n' >"$base/sans-paquets/dpkg-query"
printf '#!/bin/sh\necho "$*" >>"$HOME/sudo-demandes"\ncase " $* " in *" install "*) exit 1 ;; esac\n' \
  >"$base/sans-paquets/sudo"
chmod 755 "$base/sans-paquets/dpkg-query" "$base/sans-paquets/sudo"

# As that user, from a session of its own (no terminal to ask a password
# on), with test services of its own.
setsid -w runuser -u "$utilisateur" -- env -i HOME="$maison" USER="$utilisateur" LOGNAME="$utilisateur" \
  SHELL=/bin/bash LANG=C.UTF-8 PATH="$base/relais:/usr/local/bin:/usr/bin:/bin" \
  bash "$clone/scripts/environnement-prive.sh" bash "$clone/tests/installation/demarrer_utilisateur.sh" \
  --dedans "$clone" "$base/sans-paquets" </dev/null

# Nothing of that user's outside its home. Other work on the
# machine (the other builds of the test command) makes and removes files
# meanwhile: an entry gone between its listing and its reading is nobody's,
# and any other error of the search stops the check.
if ! ailleurs=$(find / /dev/shm /run /var/tmp -xdev -ignore_readdir_race \
  \( -path /proc -o -path "$maison" \) -prune \
  -o -user "$utilisateur" -print 2>"$base/recherche.err" | sort -u) &&
  grep -v ': No such file or directory$' "$base/recherche.err" | grep -q .; then
  cat "$base/recherche.err" >&2
  echo "demarrer_utilisateur : la recherche des fichiers de l'utilisateur a échoué" >&2
  exit 1
fi
if [ -n "$ailleurs" ]; then
  echo "demarrer_utilisateur : fichiers écrits hors du dossier de l'utilisateur :" >&2
  echo "$ailleurs" >&2
  exit 1
fi
echo "demarrer_utilisateur : réussi" >&2
