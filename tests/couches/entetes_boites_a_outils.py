#!/usr/bin/env python3
"""Fails unless a unit of each guarded layer that includes a toolkit header
stops the build with the layer rule.

For each target named, the compile command of its first unit in the build's
compile_commands.json is run on a one-line unit that includes one header of
each family (those of the desktop libraries' own include folders, and those
that live in the system folder beside the C library's); each must fail with
the stand-in's message. The same command on a unit that includes a standard
header and one of the program's must succeed, so that a failure comes from
the stand-in and not from the command.

    entetes_boites_a_outils.py BUILD/compile_commands.json TARGET…
"""
import json
import os
import shlex
import subprocess
import sys
import tempfile

# One header of each family, nested ones included (the stand-ins are made
# for every header under a family's folder).
ENTETES = [
    "gtk/gtk.h",
    "webkit2/webkit2.h",
    "libdbusmenu-gtk/menu.h",
    "glib.h",
    "cairo.h",
    "hb.h",
    "X11/Xlib.h",
    "X11/extensions/XTest.h",
    "pulse/pulseaudio.h",
    "libnotify/notify.h",
    "xcb/xcb.h",
    "xkbcommon/xkbcommon.h",
    "wayland-client.h",
    "harfbuzz/hb.h",
    "fontconfig/fontconfig.h",
    "epoxy/gl.h",
    "EGL/egl.h",
    "KHR/khrplatform.h",
    "GL/gl.h",
    "GLES/gl.h",
    "GLES2/gl2.h",
    "GLES3/gl3.h",
]
MESSAGE = "is a toolkit header"
TEMOIN = '#include <string>\n#include "base/resultat.hpp"\n'


def commande_de(entrees, cible):
    """The compile command of the target's first unit, as a list."""
    marque = f"CMakeFiles/{cible}.dir/"
    for e in entrees:
        arguments = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        if any(marque in a for a in arguments):
            return e["directory"], arguments
    return None, None


def pour_unite(arguments, unite):
    """The same command, checking the syntax of `unite` alone."""
    r, i = [], 0
    while i < len(arguments):
        a = arguments[i]
        if a in ("-o", "-c", "-MF", "-MT", "-MQ"):
            i += 2
            continue
        if a in ("-MD", "-MMD"):
            i += 1
            continue
        r.append(a)
        i += 1
    return r + ["-fsyntax-only", unite]


def compiler(dossier, arguments, texte, temp):
    unite = os.path.join(temp, "essai.cpp")
    with open(unite, "w") as f:
        f.write(texte)
    p = subprocess.run(pour_unite(arguments, unite), cwd=dossier, capture_output=True, text=True)
    return p.returncode, p.stderr


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[1]) as f:
        entrees = json.load(f)
    fautes = []
    with tempfile.TemporaryDirectory() as temp:
        for cible in sys.argv[2:]:
            dossier, arguments = commande_de(entrees, cible)
            if arguments is None:
                fautes.append(f"{cible} : aucune unité dans {sys.argv[1]}")
                continue
            code, erreurs = compiler(dossier, arguments, TEMOIN, temp)
            if code != 0:
                fautes.append(f"{cible} : la commande de ses unités ne compile pas une unité sans boîte à outils :\n{erreurs}")
                continue
            for entete in ENTETES:
                code, erreurs = compiler(dossier, arguments, f"#include <{entete}>\n", temp)
                if code == 0:
                    fautes.append(f"{cible} : une unité qui inclut <{entete}> compile")
                elif f"<{entete}> {MESSAGE}" not in erreurs:
                    fautes.append(f"{cible} : <{entete}> arrête la compilation, mais pas par la règle des couches :\n{erreurs}")
    for faute in fautes:
        print(faute)
    if fautes:
        return 1
    print(f"{len(ENTETES)} en-têtes des boîtes à outils refusés dans {len(sys.argv) - 2} couches : {' '.join(sys.argv[2:])}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
