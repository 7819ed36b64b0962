#!/usr/bin/python3
# Reads the accessibility tree that an application gives screen readers over
# AT-SPI, on the session bus of the environment, and prints it as one JSON
# line: {"noeuds": [[role, name, description, states, value], ...]} in tree
# order, the states being those of ETATS that the node has, the value the
# text that a screen reader says as the value of a node that has one (a spin
# button's; "" for others). Walks the tree again until a node
# named ATTENDU is in it (the page may still be building it), with the state
# ETAT when one is given (a focus move reaches AT-SPI a little after the
# page; "" for none) and a description that starts with DESCRIPTION when one
# is given, for at most DELAI seconds; {"noeuds": null} when the application
# never shows up.
#   arbre_accessible.py APPLICATION ATTENDU DELAI [ETAT [DESCRIPTION]]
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


# The text a screen reader says as a node's value: the one the page gives
# (WebKitGTK passes aria-valuetext as the attribute "valuetext"), else the
# value interface's own text.
def texte_valeur(noeud):
    texte = (noeud.get_attributes() or {}).get('valuetext')
    if texte:
        return texte
    if 'Value' not in noeud.get_interfaces():
        return ''
    try:
        return Atspi.Value.get_text(noeud) or ''
    except gi.repository.GLib.Error:
        # An application whose value interface has no text.
        return ''


def parcourir(noeud, sortie, profondeur=0):
    if noeud is None or profondeur > 80:
        return
    etats = noeud.get_state_set()
    sortie.append([noeud.get_role_name(), noeud.get_name() or '', noeud.get_description() or '',
                   [nom for nom, etat in ETATS.items() if etats.contains(etat)], texte_valeur(noeud)])
    for i in range(noeud.get_child_count()):
        parcourir(noeud.get_child_at_index(i), sortie, profondeur + 1)


def main():
    nom, attendu, delai = sys.argv[1], sys.argv[2], float(sys.argv[3])
    etat = sys.argv[4] if len(sys.argv) > 4 and sys.argv[4] else None
    description = sys.argv[5] if len(sys.argv) > 5 else None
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
            if any(n[1] == attendu and (etat is None or etat in n[3])
                   and (description is None or n[2].startswith(description)) for n in noeuds):
                break
        if time.monotonic() > fin:
            break
        time.sleep(0.1)
    print(json.dumps({'noeuds': noeuds}, ensure_ascii=False))


main()
