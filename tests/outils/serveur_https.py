#!/usr/bin/python3
"""Local HTTPS server for the download tests.

Serves the files of a folder on 127.0.0.1 over TLS, with a certificate from
the tests' own certificate authority (made with openssl at start when the
folder of certificates does not hold one yet), answers byte ranges, and
misbehaves on request.

    python3 serveur_https.py --racine DOSSIER --certificats DOSSIER [--journal FICHIER] [--port N] [--clair]

Once listening it prints "port N" on its standard output (N the port it got;
0 asks for a free one) and serves until it is killed. The authority that the
client must trust is DOSSIER_CERTIFICATS/autorite.pem. With --clair it speaks
plain HTTP instead (a redirect's target that must never be reached).

GET /NOM serves the file NOM of the root folder: 200 with the whole file, or
206 with "Content-Range: bytes D-F/T" for "Range: bytes=D-" or "bytes=D-F",
or 416 with "Content-Range: bytes */T" when D is at or past the end. Always a
Content-Length, HTTP/1.1.

Controls, in the query string (they combine):
  coupure=N        close the connection once the body has reached byte N of
                   the file (an offset in the file, not in this response)
  ignorer_range=1  answer 200 with the whole file even when a Range is asked
  corrompre=N      send byte N of the file with its bits inverted
  statut=S         answer status S (404, 416, 500…) with a short body (none
                   for a status that has no body: 1xx, 204, 304)
  redirection=URL  answer 302 (or the status of statut=S) with
                   "Location: URL" (URL percent-encoded)
  http09=1         answer as HTTP/0.9: a short body without status line or
                   headers, then close
  decalage=N       answer a Range request with 206 and a body (and
                   Content-Range) starting at byte N instead of the asked one
  pause=N:MS       stop sending for MS milliseconds when the body reaches byte
                   N of the file; pause_tete=MS waits before the head
  debit=OCTETS     send at most OCTETS bytes per second
  sans_longueur=1  send no Content-Length: the body ends when the connection
                   closes (with coupure=N, a body that ends cleanly at byte N)
  longueur=N       announce a Content-Length of N (a 206 keeps its true
                   Content-Range), send at most N bytes of the body, then close
  fragmente=N      send the body in chunks (Transfer-Encoding: chunked, no
                   Content-Length) and end it with the last chunk at byte N of
                   the file: a chunked body ended early
  vide=1           answer 200 with an empty body (Content-Length: 0), also to
                   a Range request
  partie=N         answer a request without a Range with 206 and the file
                   from byte N ("Content-Range: bytes N-…/T")
Each request is added to the journal as one JSON line:
  {"chemin": "/NOM?…", "range": "bytes=…" or null}
"""

import argparse
import http.server
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

MORCEAU = 1 << 20


def creer_certificats(dossier):
    autorite = os.path.join(dossier, "autorite.pem")
    cert = os.path.join(dossier, "serveur.pem")
    cle = os.path.join(dossier, "serveur.cle")
    if os.path.exists(cert) and os.path.exists(cle) and os.path.exists(autorite):
        return cert, cle
    os.makedirs(dossier, exist_ok=True)
    cle_autorite = os.path.join(dossier, "autorite.cle")
    demande = os.path.join(dossier, "serveur.csr")
    extensions = os.path.join(dossier, "serveur.ext")
    with open(extensions, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                "basicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n")

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", cle_autorite, "-out", autorite, "-days", "2", "-subj", "/CN=Autorite des tests Ivorel",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", cle, "-out", demande, "-subj", "/CN=127.0.0.1")
    openssl("x509", "-req", "-in", demande, "-CA", autorite, "-CAkey", cle_autorite, "-CAcreateserial",
            "-out", cert, "-days", "2", "-extfile", extensions)
    return cert, cle


class Gestionnaire(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    racine = "."
    journal = None
    verrou_journal = threading.Lock()

    def log_message(self, *args):
        pass

    def noter(self):
        if Gestionnaire.journal is None:
            return
        ligne = json.dumps({"chemin": self.path, "range": self.headers.get("Range")}) + "\n"
        with Gestionnaire.verrou_journal:
            with open(Gestionnaire.journal, "a") as f:
                f.write(ligne)

    def repondre_court(self, statut, entetes=()):
        self.send_response(statut)
        for nom, valeur in entetes:
            self.send_header(nom, valeur)
        if statut < 200 or statut in (204, 304):
            self.end_headers()
            return
        corps = f"statut {statut}\n".encode()
        self.send_header("Content-Length", str(len(corps)))
        self.end_headers()
        self.wfile.write(corps)

    def do_GET(self):
        self.noter()
        url = urllib.parse.urlsplit(self.path)
        q = {k: v[-1] for k, v in urllib.parse.parse_qs(url.query).items()}
        if "pause_tete" in q:
            time.sleep(int(q["pause_tete"]) / 1000)
        if "redirection" in q:
            self.repondre_court(int(q.get("statut", "302")), [("Location", q["redirection"])])
            return
        if "statut" in q:
            self.repondre_court(int(q["statut"]))
            return
        if q.get("http09") == "1":
            self.close_connection = True
            self.wfile.write(b"statut http/0.9\n")
            return
        nom = urllib.parse.unquote(url.path).lstrip("/")
        chemin = os.path.join(Gestionnaire.racine, nom)
        if not nom or "/" in nom or nom.startswith(".") or not os.path.isfile(chemin):
            self.repondre_court(404)
            return
        total = os.path.getsize(chemin)
        debut, fin, statut = 0, total, 200
        demande = self.headers.get("Range")
        if q.get("vide") == "1":
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if not demande and "partie" in q:
            debut, statut = int(q["partie"]), 206
        elif demande and q.get("ignorer_range") != "1" and demande.startswith("bytes="):
            a, _, b = demande[len("bytes="):].partition("-")
            debut = int(a)
            fin = min(int(b) + 1, total) if b else total
            if debut >= total:
                self.repondre_court(416, [("Content-Range", f"bytes */{total}")])
                return
            if "decalage" in q:
                debut = int(q["decalage"])
                fin = total
            statut = 206
        self.send_response(statut)
        self.send_header("Content-Type", "application/octet-stream")
        fragmente = "fragmente" in q
        if fragmente:
            self.send_header("Transfer-Encoding", "chunked")
        elif q.get("sans_longueur") == "1":
            self.send_header("Connection", "close")
            self.close_connection = True
        elif "longueur" in q:
            self.send_header("Content-Length", q["longueur"])
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(fin - debut))
        if statut == 206:
            self.send_header("Content-Range", f"bytes {debut}-{fin - 1}/{total}")
        self.send_header("Accept-Ranges", "bytes")
        self.end_headers()
        if fragmente:
            self.envoyer(chemin, debut, min(fin, max(debut, int(q["fragmente"]))), q, fragments=True)
            self.wfile.write(b"0\r\n\r\n")
        elif "longueur" in q:
            self.envoyer(chemin, debut, min(fin, debut + int(q["longueur"])), q)
        else:
            self.envoyer(chemin, debut, fin, q)

    def envoyer(self, chemin, debut, fin, q, fragments=False):
        coupure = int(q["coupure"]) if "coupure" in q else None
        corrompre = int(q["corrompre"]) if "corrompre" in q else None
        pause_a, pause_ms = None, 0
        if "pause" in q:
            a, _, ms = q["pause"].partition(":")
            pause_a, pause_ms = int(a), int(ms or "60000")
        debit = int(q["debit"]) if "debit" in q else None
        morceau = MORCEAU if debit is None else max(1, min(MORCEAU, debit // 20))
        depart = time.monotonic()
        envoyes = 0
        tampon = bytearray(morceau)
        vue = memoryview(tampon)
        with open(chemin, "rb") as f:
            f.seek(debut)
            position = debut
            while position < fin:
                limite = fin
                for borne in (coupure, pause_a):
                    if borne is not None and position < borne < limite:
                        limite = borne
                n = f.readinto(vue[:min(morceau, limite - position)])
                if n <= 0:
                    break
                if corrompre is not None and position <= corrompre < position + n:
                    tampon[corrompre - position] ^= 0xFF
                if debit is not None:
                    attendu = depart + (envoyes + n) / debit
                    delai = attendu - time.monotonic()
                    if delai > 0:
                        time.sleep(delai)
                if fragments:
                    self.wfile.write(f"{n:x}\r\n".encode())
                self.wfile.write(vue[:n])
                if fragments:
                    self.wfile.write(b"\r\n")
                envoyes += n
                position += n
                if coupure is not None and position >= coupure:
                    self.couper()
                    return
                if pause_a is not None and position == pause_a:
                    time.sleep(pause_ms / 1000)
                    pause_a = None

    def couper(self):
        # An abrupt end: the TLS layer dropped without close_notify, then the
        # TCP connection shut.
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class Serveur(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # a client that went away is normal here


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--racine", required=True)
    p.add_argument("--certificats", required=True)
    p.add_argument("--journal")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--clair", action="store_true")
    args = p.parse_args()
    Gestionnaire.racine = args.racine
    Gestionnaire.journal = args.journal
    serveur = Serveur(("127.0.0.1", args.port), Gestionnaire)
    if not args.clair:
        cert, cle = creer_certificats(args.certificats)
        contexte = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        contexte.load_cert_chain(cert, cle)
        # The handshake happens in each request's thread, on its first read.
        serveur.socket = contexte.wrap_socket(serveur.socket, server_side=True, do_handshake_on_connect=False)
    print(f"port {serveur.server_address[1]}", flush=True)
    serveur.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
