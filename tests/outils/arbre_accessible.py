#!/usr/bin/python3
# Reads the accessibility tree that an application gives screen readers over
# AT-SPI, on the session bus of the environment, and prints it as one JSON
# line: {"noeuds": [[role, name, description, states], ...]} in tree order,
# the states being those of ETATS that the node has. Walks the tree again
# until a node named ATTENDU is in it (the page may still be building it),
# with the state ETAT when one is given (a focus move reaches AT-SPI a little
# after the page), for at most DELAI seconds; {"noeuds": null} when the
# application never shows up.
#   arbre_accessible.py APPLICATION ATTENDU DELAI [ETAT]
import json
import sys
import time

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402

ETATS = {'focused': Atspi.StateType.FOCUSED, 'checked': Atspi.StateType.CHECKED,
         'enabled': Atspi.StateType.ENABLED}


def application(nom):
    bureau = Atspi.get_desktop(0)
    for i in range(bureau.get_child_count()):
        a = bureau.get_child_at_index(i)
        if a is not None and a.get_name() == nom:
            return a
    return None


def parcourir(noeud, sortie, profondeur=0):
    if noeud is None or profondeur > 80:
        return
    etats = noeud.get_state_set()
    sortie.append([noeud.get_role_name(), noeud.get_name() or '', noeud.get_description() or '',
                   [nom for nom, etat in ETATS.items() if etats.contains(etat)]])
    for i in range(noeud.get_child_count()):
        parcourir(noeud.get_child_at_index(i), sortie, profondeur + 1)


def main():
    nom, attendu, delai = sys.argv[1], sys.argv[2], float(sys.argv[3])
    etat = sys.argv[4] if len(sys.argv) > 4 else None
    fin = time.monotonic() + delai
    noeuds = None
    while True:
        app = application(nom)
        if app is not None:
            noeuds = []
            try:
                parcourir(app, noeuds)
            except gi.repository.GLib.Error:
                noeuds = []
            if any(n[1] == attendu and (etat is None or etat in n[3]) for n in noeuds):
                break
        if time.monotonic() > fin:
            break
        time.sleep(0.1)
    print(json.dumps({'noeuds': noeuds}, ensure_ascii=False))


main()
