#!/usr/bin/env python3
"""Fails unless the layer checks refuse a breach planted in a copy of the
sources.

Each case plants one line in one file of a copy of the project (its
CMakeLists.txt and src/) and runs one check on the copy:
- "configuration": the copy's configure step, which must stop with the
  layer rule's message naming the file and what it includes;
- "windows": the Windows compile check on the planted unit alone, which must
  fail naming the unit and the planted call, where the same unit without the
  line compiles.

    entorses_refusees.py PROJECT CMAKE GENERATOR WINDOWS_CHECK VERSION HEADERS FOLDERS

WINDOWS_CHECK and the arguments after it are those of Couches.CompilationWindows.
"""
import os
import shutil
import subprocess
import sys
import tempfile

APPEL_SYSTEME = "int entorse() { return ::fork(); }"

# (file under src/, line planted, check, what its output must say)
CAS = [
    # A system header in the application layer's own units and in the framework's
    # toolkit-free half.
    ("application/archive.cpp", "#include <unistd.h>", "configuration",
     "src/application/archive.cpp inclut <unistd.h>, un en-tête du système"),
    ("cadre/mesure_boucle.cpp", "#include <pthread.h>", "configuration",
     "src/cadre/mesure_boucle.cpp inclut <pthread.h>, un en-tête du système"),
    # A header of a higher layer.
    ("coeur/moteur.cpp", '#include "application/dictee.hpp"', "configuration",
     "src/coeur/moteur.cpp inclut application/dictee.hpp, d'une couche au-dessus de la sienne"),
    # A call of the system in units that include libzip and Brotli.
    ("application/archive.cpp", APPEL_SYSTEME, "windows", "::fork"),
    ("cadre/actifs.cpp", APPEL_SYSTEME, "windows", "::fork"),
]


def lancer(commande, dossier=None):
    p = subprocess.run(commande, cwd=dossier, capture_output=True, text=True)
    # CMake folds its messages' lines: the words are compared, not the lines.
    return p.returncode, " ".join((p.stdout + p.stderr).split())


def main():
    if len(sys.argv) != 8:
        print(__doc__, file=sys.stderr)
        return 2
    projet, cmake, generateur, windows, version, entetes, dossiers = sys.argv[1:]
    fautes = []
    with tempfile.TemporaryDirectory() as temp:
        copie = os.path.join(temp, "projet")
        os.mkdir(copie)
        shutil.copy(os.path.join(projet, "CMakeLists.txt"), copie)
        shutil.copytree(os.path.join(projet, "src"), os.path.join(copie, "src"), symlinks=True,
                        ignore=shutil.ignore_patterns("node_modules"))
        sources = os.path.join(copie, "src")
        for fichier, ligne, verification, attendu in CAS:
            chemin = os.path.join(sources, fichier)
            with open(chemin) as f:
                original = f.read()
            cas = f"{fichier} + « {ligne} »"
            commande_windows = ["bash", windows, sources, version, entetes, dossiers, fichier]
            if verification == "windows":
                code, sortie = lancer(commande_windows)
                if code != 0:
                    fautes.append(f"{cas} : sans la ligne, l'unité ne compile déjà pas pour Windows : {sortie}")
                    continue
            # An include goes at the top, a definition at the end.
            planté = f"{ligne}\n{original}" if ligne.startswith("#") else f"{original}\n{ligne}\n"
            with open(chemin, "w") as f:
                f.write(planté)
            try:
                if verification == "configuration":
                    construction = os.path.join(temp, "construction")
                    shutil.rmtree(construction, ignore_errors=True)
                    code, sortie = lancer([cmake, "-S", copie, "-B", construction, "-G", generateur])
                    attendus = [attendu]
                else:
                    code, sortie = lancer(commande_windows)
                    attendus = [f"{fichier} ne compile pas pour Windows", attendu]
            finally:
                with open(chemin, "w") as f:
                    f.write(original)
            if code == 0:
                fautes.append(f"{cas} : la vérification « {verification} » passe")
            elif not all(a in sortie for a in attendus):
                fautes.append(f"{cas} : la vérification « {verification} » échoue sans dire « {' » et « '.join(attendus)} » :\n{sortie}")
    for faute in fautes:
        print(faute)
    if fautes:
        return 1
    print(f"{len(CAS)} entorses refusées : {', '.join(f'{c[0]} ({c[2]})' for c in CAS)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
