#!/usr/bin/env python3
"""Mémoire d'une inondation de petits corps : le programme construit (Release de préférence) est
lancé dans un dossier temporaire, puis 10 000 connexions ouvertes à la fois envoient chacune un
POST /api/configuration qui annonce 64 Kio et n'en envoie que 60. Deux vagues : sans jeton de page
(la tête est refusée, le corps ne doit pas être lu), puis avec le jeton (les corps admis comptent
sur la part des corps courts, le reste reçoit 503). On relève de l'extérieur la mémoire résidente
(VmRSS et VmHWM de /proc/<pid>/status) au repos, au plus haut de chaque vague, et quelques
secondes après que ses connexions se sont fermées, avec le compte des réponses par statut.

Usage : memoire_inondation.py [exécutable] [connexions]   (par défaut ./tessilombe, 10000)
Rien n'est affirmé : les chiffres sont écrits sur la sortie.
"""

import collections
import os
import resource
import selectors
import socket
import sys
import time

from programme_mesure import RACINE, memoire, programme_lance

ANNONCES = 64 * 1024
ENVOYES = 60 * 1024


def vague(pid, port, nombre, jeton):
    """Ouvre `nombre` connexions qui envoient leur tête et 60 Kio, lit les réponses ; rend le plus
    haut VmRSS vu et le compte des statuts."""
    tete = (f"POST /api/configuration HTTP/1.0\r\nHost: 127.0.0.1:{port}\r\n"
            f"Content-Type: application/json\r\nContent-Length: {ANNONCES}\r\n")
    if jeton:
        tete += f"X-Jeton: {jeton}\r\n"
    message = (tete + "\r\n").encode() + b" " * ENVOYES
    choix = selectors.DefaultSelector()
    restes, recus = {}, {}
    for _ in range(nombre):
        prise = socket.socket()
        prise.setblocking(False)
        prise.connect_ex(("127.0.0.1", port))
        restes[prise] = memoryview(message)
        recus[prise] = b""
        choix.register(prise, selectors.EVENT_WRITE | selectors.EVENT_READ)
    pic, debut = 0, time.monotonic()
    ouvertes = set(restes)
    while ouvertes and time.monotonic() - debut < 60:
        for cle, evenements in choix.select(timeout=0.1):
            prise = cle.fileobj
            if evenements & selectors.EVENT_WRITE and restes[prise]:
                try:
                    n = prise.send(restes[prise])
                    restes[prise] = restes[prise][n:]
                except (BlockingIOError, ConnectionError, OSError):
                    pass
                if not restes[prise]:
                    choix.modify(prise, selectors.EVENT_READ)
            if evenements & selectors.EVENT_READ:
                try:
                    morceau = prise.recv(65536)
                except BlockingIOError:
                    continue
                except OSError:
                    morceau = b""
                if morceau:
                    recus[prise] += morceau
                else:
                    choix.unregister(prise)
                    prise.close()
                    ouvertes.discard(prise)
        pic = max(pic, memoire(pid)[1])
    for prise in ouvertes:
        choix.unregister(prise)
        prise.close()
    statuts = collections.Counter(
        int(r[9:12]) if r.startswith(b"HTTP/1.0 ") else 0 for r in recus.values())
    return pic, time.monotonic() - debut, statuts


def main():
    executable = sys.argv[1] if len(sys.argv) > 1 else os.path.join(RACINE, "tessilombe")
    nombre = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    _, dure = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (dure, dure))
    with programme_lance(executable, "memoire-inondation-") as (programme, port, jeton, _):
        time.sleep(2)
        print(f"au repos : VmRSS {memoire(programme.pid)[1]} Mo")
        for nom, avec_jeton in (("sans jeton", False), ("avec le jeton", True)):
            pic, duree, statuts = vague(programme.pid, port, nombre, jeton if avec_jeton else None)
            time.sleep(5)
            hwm, apres = memoire(programme.pid)
            print(f"{nombre} connexions {nom} : VmRSS au plus haut {pic} Mo en {duree:.1f} s, "
                  f"{apres} Mo 5 s après (VmHWM {hwm} Mo) ; statuts {dict(sorted(statuts.items()))}")


if __name__ == "__main__":
    main()
