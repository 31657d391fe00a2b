#!/usr/bin/env python3
"""Ce que l'utilisateur obtient pendant une inondation : le programme construit (Release de
préférence) est lancé dans un dossier temporaire.

- « connexion » : N connexions (3 000 par défaut) annoncent chacune un POST /connexion de 64 Kio,
  n'envoient rien et se reconnectent dès qu'elles sont coupées, pendant D secondes (60) ; pendant
  ce temps, 120 enregistrements de réglages de l'utilisateur (POST /api/configuration avec le
  jeton, depuis cet ordinateur, le corps envoyé après la tête comme le fait un navigateur), dont
  on compte les statuts.
- « reseau » : la même chose, le programme en mode réseau avec un code d'accès, les connexions
  venant de 127.0.0.2 adressées au nom de l'ordinateur sur le réseau local (un autre appareil,
  sans code).
- « corps » : N connexions (10 000) ouvertes à la fois envoient chacune un POST /api/configuration
  sans jeton qui annonce 64 Kio et en envoie 60 ; pendant toute la vague, des GET / de
  l'utilisateur l'un après l'autre, dont on compte les statuts.

Usage : inondation_acces.py connexion|reseau|corps [exécutable] [connexions] [secondes]
Rien n'est affirmé : les chiffres sont écrits sur la sortie.
"""

import collections
import json
import os
import resource
import selectors
import shutil
import socket
import sys
import threading
import time

from memoire_inondation import vague
from programme_mesure import RACINE, dossier_prepare, programme_lance

ANNONCE = 64 * 1024
ENREGISTREMENTS = 120
CODE = "code-de-la-mesure-42"


def statut(brut):
    return int(brut[9:12]) if brut.startswith(b"HTTP/1.0 ") else 0


def echanger(port, tete, corps=b"", source=None, delai=60):
    """Envoie la tête, puis le corps à part ; rend le statut reçu (0 : aucun)."""
    prise = socket.socket()
    prise.settimeout(delai)
    try:
        if source:
            prise.bind((source, 0))
        prise.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        prise.connect(("127.0.0.1", port))
        prise.sendall(tete)
        if corps:
            prise.sendall(corps)
        recu = b""
        while True:
            morceau = prise.recv(65536)
            if not morceau:
                return statut(recu)
            recu += morceau
    except OSError:
        return 0
    finally:
        prise.close()


def enregistrer(port, jeton):
    corps = json.dumps({"valeurs": {"MUSIQUE_VOLUME": 40}}).encode()
    tete = (f"POST /api/configuration HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n"
            f"Content-Type: application/json\r\nX-Jeton: {jeton}\r\n"
            f"Content-Length: {len(corps)}\r\n\r\n").encode()
    return echanger(port, tete, corps)


def inonder(port, nombre, secondes, source, hote, fin):
    """Tient `nombre` connexions muettes sur /connexion, chacune rouverte dès qu'elle est coupée,
    jusqu'à `fin` ; rend le nombre de connexions ouvertes."""
    tete = (f"POST /connexion HTTP/1.0\r\nHost: {hote}\r\n"
            f"Content-Type: application/x-www-form-urlencoded\r\n"
            f"Content-Length: {ANNONCE}\r\n\r\n").encode()
    choix = selectors.DefaultSelector()
    ouvertes = 0

    def ouvrir():
        nonlocal ouvertes
        prise = socket.socket()
        prise.setblocking(False)
        if source:
            prise.bind((source, 0))
        prise.connect_ex(("127.0.0.1", port))
        choix.register(prise, selectors.EVENT_WRITE, tete)
        ouvertes += 1

    for _ in range(nombre):
        ouvrir()
    while time.monotonic() < fin:
        for cle, evenements in choix.select(timeout=0.1):
            prise = cle.fileobj
            if evenements & selectors.EVENT_WRITE:
                try:
                    prise.send(cle.data)
                    choix.modify(prise, selectors.EVENT_READ)
                except OSError:
                    choix.unregister(prise)
                    prise.close()
                    ouvrir()
                continue
            try:
                morceau = prise.recv(65536)
            except BlockingIOError:
                continue
            except OSError:
                morceau = b""
            if not morceau:
                choix.unregister(prise)
                prise.close()
                ouvrir()
    for cle in list(choix.get_map().values()):
        cle.fileobj.close()
    return ouvertes


def mesurer_connexions(port, jeton, nombre, secondes, source=None, hote=None):
    fin = time.monotonic() + secondes
    fil = threading.Thread(target=inonder,
                           args=(port, nombre, secondes, source, hote or f"127.0.0.1:{port}", fin))
    fil.start()
    time.sleep(2)
    statuts = collections.Counter()
    pas = (secondes - 4) / ENREGISTREMENTS
    for _ in range(ENREGISTREMENTS):
        depart = time.monotonic()
        statuts[enregistrer(port, jeton)] += 1
        time.sleep(max(0.0, pas - (time.monotonic() - depart)))
    fil.join()
    return statuts


def mesurer_corps(programme, port, nombre):
    statuts = collections.Counter()
    tete = f"GET / HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode()

    finie = threading.Event()

    def pages():
        while not finie.is_set():
            statuts[echanger(port, tete)] += 1
            time.sleep(0.02)

    fil = threading.Thread(target=pages)
    fil.start()
    _, duree, refus = vague(programme.pid, port, nombre, None)
    finie.set()
    fil.join()
    return statuts, duree, refus


def main():
    mode = sys.argv[1]
    executable = sys.argv[2] if len(sys.argv) > 2 else os.path.join(RACINE, "tessilombe")
    nombre = int(sys.argv[3]) if len(sys.argv) > 3 else (10000 if mode == "corps" else 3000)
    secondes = float(sys.argv[4]) if len(sys.argv) > 4 else 60
    _, dure = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (dure, dure))
    if mode == "corps":
        with programme_lance(executable, "inondation-") as (programme, port, _, _):
            time.sleep(2)
            statuts, duree, refus = mesurer_corps(programme, port, nombre)
        print(f"{nombre} corps sans jeton ({duree:.1f} s, statuts {dict(sorted(refus.items()))}) : "
              f"GET / de l'utilisateur {dict(sorted(statuts.items()))}")
        return
    if mode == "connexion":
        with programme_lance(executable, "inondation-") as (_, port, jeton, _):
            statuts = mesurer_connexions(port, jeton, nombre, secondes)
        print(f"{nombre} connexions muettes de 64 Kio pendant {secondes:.0f} s, depuis cet "
              f"ordinateur : enregistrements {dict(sorted(statuts.items()))}")
        return
    dossier = dossier_prepare(executable, "inondation-")
    try:
        with programme_lance(executable, "", dossier) as (_, port, jeton, _):
            corps = json.dumps({"valeurs": {"ACCES_RESEAU": "reseau", "ACCES_CODE": CODE}})
            tete = (f"POST /api/configuration HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n"
                    f"Content-Type: application/json\r\nX-Jeton: {jeton}\r\n"
                    f"Content-Length: {len(corps)}\r\n\r\n").encode()
            assert echanger(port, tete, corps.encode()) == 200
        with programme_lance(executable, "", dossier) as (_, port, jeton, _):
            statuts = mesurer_connexions(port, jeton, nombre, secondes, "127.0.0.2",
                                         f"192.168.1.20:{port}")
        print(f"{nombre} connexions muettes de 64 Kio pendant {secondes:.0f} s, en mode réseau "
              f"depuis un autre appareil sans code : enregistrements {dict(sorted(statuts.items()))}")
    finally:
        shutil.rmtree(dossier, ignore_errors=True)


if __name__ == "__main__":
    main()
