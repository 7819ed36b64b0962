#!/usr/bin/env bash
# Removes Ivorel as scripts/demarrer.sh installed it: as an ordinary user
# from ~/.local, as root from /usr/local; or from the prefix given, as
# `cmake --install build --prefix PREFIXE` installed it:
#
#   bash scripts/desinstaller.sh [PREFIXE]
#
# It removes what the installation recorded in PREFIXE/lib/ivorel/
# installation.txt (neither the build folder nor the clone it came from is
# needed): the files, then the folders that it made, those that are empty
# once the files are gone. It removes the user's start-at-login entry when
# that starts the program of this prefix, even when the program's files were
# removed already, and leaves one that starts another. The user's settings,
# history and models stay: it says where they are.
set -euo pipefail

if [ $# -gt 1 ]; then
  echo "usage : bash scripts/desinstaller.sh [PREFIXE]" >&2
  exit 2
fi
if [ $# -eq 1 ]; then
  prefixe=$1
elif [ "$(id -u)" -eq 0 ]; then
  prefixe=/usr/local
else
  prefixe=$HOME/.local
fi
prefixe=$(realpath -m -- "$prefixe")
liste=$prefixe/lib/ivorel/installation.txt
executable=$prefixe/lib/ivorel/ivorel

# A folder of the user's as the program finds it: the variable given when it
# names an absolute path, else the next one, else the folder under $HOME.
dossier_utilisateur() {  # variable, XDG variable, folder under $HOME
  local valeur
  for valeur in "${!1:-}" "${!2:-}"; do
    if [[ "$valeur" == /* ]]; then
      echo "$valeur"
      return
    fi
  done
  echo "$HOME/$3"
}

# The arguments of the Exec value given, in the array `arguments`, as the
# Desktop Entry format reads them: the file's escapes of a string value
# undone, then the arguments split at blanks outside double quotes, inside
# which a backslash takes the next character as it is, and "%%" read as "%".
decouper_exec() {  # value
  local valeur=$1 texte='' a='' c i present=0 guillemets=0
  for ((i = 0; i < ${#valeur}; i++)); do
    c=${valeur:i:1}
    if [ "$c" = '\' ] && ((i + 1 < ${#valeur})); then
      i=$((i + 1))
      case ${valeur:i:1} in
        s) c=' ' ;;
        n) c=$'\n' ;;
        t) c=$'\t' ;;
        r) c=$'\r' ;;
        *) c=${valeur:i:1} ;;
      esac
    fi
    texte+=$c
  done
  arguments=()
  for ((i = 0; i < ${#texte}; i++)); do
    c=${texte:i:1}
    if ((guillemets)); then
      if [ "$c" = '\' ]; then
        i=$((i + 1))
        a+=${texte:i:1}
      elif [ "$c" = '"' ]; then
        guillemets=0
      else
        a+=$c
      fi
    elif [ "$c" = '"' ]; then
      guillemets=1
      present=1
    elif [ "$c" = ' ' ] || [ "$c" = $'\t' ] || [ "$c" = $'\n' ]; then
      if ((present)); then arguments+=("${a//%%/%}"); fi
      a=
      present=0
    else
      a+=$c
      present=1
    fi
  done
  if ((present)); then arguments+=("${a//%%/%}"); fi
}

# The program that the entry given starts: the first argument of its Exec
# line, or the program that `sh -c 'exec "$0" "$@"'` starts (the form the
# program writes for a path holding a "%"); nothing when it has none.
programme_entree() {  # entry
  local exec
  exec=$(sed -n '/^\[Desktop Entry\]$/,/^\[/s/^Exec[[:space:]]*=[[:space:]]*//p' "$1" | head -n 1)
  decouper_exec "$exec"
  if [ ${#arguments[@]} -ge 4 ] && [ "${arguments[0]##*/}" = sh ] && [ "${arguments[1]}" = -c ] &&
    [ "${arguments[2]}" = 'exec "$0" "$@"' ]; then
    echo "${arguments[3]}"
  elif [ ${#arguments[@]} -ge 1 ]; then
    echo "${arguments[0]}"
  fi
}

# Whether the program at the path given is this installation's: its
# executable or its link in bin/, by their paths or by where they lead while
# they are there.
programme_installe() {  # path
  [[ "$1" == /* ]] || return 1
  local chemin
  chemin=$(realpath -m -s -- "$1")
  [ "$chemin" = "$executable" ] || [ "$chemin" = "$prefixe/bin/ivorel" ] ||
    [ "$(realpath -m -- "$1")" = "$(realpath -m -- "$executable")" ]
}

# The start-at-login entry, looked at while the program is still there.
entree_connexion=$(dossier_utilisateur XDG_CONFIG_HOME XDG_CONFIG_HOME .config)/autostart/Ivorel.desktop
retirer_entree=0
if [ -f "$entree_connexion" ]; then
  programme=$(programme_entree "$entree_connexion")
  if programme_installe "$programme"; then retirer_entree=1; fi
fi

echec=0
if [ -f "$liste" ]; then
  mapfile -t chemins <"$liste"
  dossiers=()
  for chemin in "${chemins[@]}"; do
    [ -n "$chemin" ] || continue
    # Only paths inside the prefix: a damaged list removes nothing else.
    if [[ "$chemin" == /* || "/$chemin/" == */../* ]]; then
      echo "desinstaller : $liste nomme $chemin, hors de $prefixe : ignoré" >&2
      echec=1
    elif [[ "$chemin" == */ ]]; then
      dossiers+=("$chemin")
    elif ! rm -f -- "$prefixe/$chemin"; then
      echo "desinstaller : $prefixe/$chemin n'est pas retiré" >&2
      echec=1
    fi
  done
  # The deepest first; one that still holds something stays.
  while IFS= read -r dossier; do
    [ -n "$dossier" ] || continue
    if [ -d "$prefixe/$dossier" ] && ! rmdir -- "$prefixe/$dossier" 2>/dev/null; then
      echo "desinstaller : $prefixe/$dossier est gardé, il contient d'autres fichiers" >&2
    fi
  done < <(printf '%s\n' "${dossiers[@]}" | sort -r)
  if ((echec)); then
    echo "desinstaller : Ivorel n'est pas retiré tout entier de $prefixe" >&2
  else
    echo "Ivorel est retiré de $prefixe" >&2
  fi
elif [ -e "$executable" ]; then
  echo "desinstaller : l'installation de $prefixe ne tient pas la liste de ses fichiers ($liste) :" \
    "installez-la de nouveau (bash scripts/demarrer.sh --version, ou cmake --install build --prefix $prefixe)," \
    "puis lancez de nouveau ce script" >&2
  exit 1
else
  echo "Ivorel n'est pas installé dans $prefixe" >&2
fi

if [ -f "$entree_connexion" ]; then
  if ((retirer_entree)); then
    rm -f -- "$entree_connexion"
    echo "Le démarrage à la connexion est retiré ($entree_connexion)" >&2
  else
    echo "Le démarrage à la connexion $entree_connexion est gardé : il démarre ${programme:-un autre programme}," \
      "pas le programme installé dans $prefixe" >&2
  fi
fi

# What stays: the user's own data.
reglages=$(dossier_utilisateur APPDATA XDG_CONFIG_HOME .config)/org.falmorex.ivorel.desktop
donnees=$(dossier_utilisateur LOCALAPPDATA XDG_DATA_HOME .local/share)/org.falmorex.ivorel.desktop
gardes=()
if [ -e "$reglages" ]; then
  echo "Vos réglages sont gardés dans $reglages" >&2
  gardes+=("$reglages")
fi
if [ -e "$donnees" ]; then
  echo "Votre historique, vos modèles et les moteurs téléchargés sont gardés dans $donnees" >&2
  gardes+=("$donnees")
fi
if [ ${#gardes[@]} -gt 0 ]; then
  echo "Pour les retirer aussi : rm -rf$(printf ' %q' "${gardes[@]}")" >&2
fi
exit "$echec"
