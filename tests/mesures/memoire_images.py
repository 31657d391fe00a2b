#!/usr/bin/env python3
"""Mémoire d'une image piégée : le programme construit (Release de préférence) est lancé dans un
dossier temporaire, reçoit sur /api/booster/image un PNG entrelacé de 16 bits par canal RGBA,
6324 × 6324 pixels (juste sous la limite de pixels, quelques centaines de Ko compressés), une
fois puis huit fois à la fois (puis de même le même PNG non entrelacé, et en 8 bits), et l'on
relève de l'extérieur sa mémoire résidente (VmHWM et
VmRSS de /proc/<pid>/status) : au repos, après un envoi, après huit, puis une fois tout fini.

Usage : memoire_images.py [exécutable]   (par défaut ./tessilombe à la racine du dépôt)
Rien n'est affirmé : les chiffres sont écrits sur la sortie.
"""

import http.client
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import zlib

RACINE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
COTE = 6324


def bloc(genre, donnees):
    corps = genre + donnees
    return struct.pack(">I", len(donnees)) + corps + struct.pack(">I", zlib.crc32(corps))


def png_noir(cote=COTE, profondeur=16, entrelace=True):
    """PNG noir RGBA (Adam7 ou non) : tout zéro, donc très compressible."""
    passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4),
              (1, 0, 2, 2), (0, 1, 1, 2)] if entrelace else [(0, 0, 1, 1)]
    octets_pixel = 4 * profondeur // 8
    compresseur = zlib.compressobj(9)
    morceaux = []
    for x0, y0, dx, dy in passes:
        largeur = (cote - x0 + dx - 1) // dx
        hauteur = (cote - y0 + dy - 1) // dy
        if largeur <= 0 or hauteur <= 0:
            continue
        ligne = bytes(1 + largeur * octets_pixel)
        for _ in range(hauteur):
            morceaux.append(compresseur.compress(ligne))
    morceaux.append(compresseur.flush())
    ihdr = struct.pack(">IIBBBBB", cote, cote, profondeur, 6, 0, 0, 1 if entrelace else 0)
    return (b"\x89PNG\r\n\x1a\n" + bloc(b"IHDR", ihdr) + bloc(b"IDAT", b"".join(morceaux)) +
            bloc(b"IEND", b""))


def memoire(pid):
    with open(f"/proc/{pid}/status") as f:
        texte = f.read()
    valeur = lambda nom: int(re.search(nom + r":\s+(\d+) kB", texte).group(1)) // 1024
    return valeur("VmHWM"), valeur("VmRSS")


def envoyer(port, jeton, octets, reponses):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    conn.request("POST", "/api/booster/image", octets,
                 {"X-Jeton": jeton, "Content-Type": "image/png",
                  "Host": f"127.0.0.1:{port}"})
    reponse = conn.getresponse()
    reponses.append((reponse.status, reponse.read().decode()[:160]))
    conn.close()


def mesurer(pid, port, jeton, nom, image):
    print(f"{nom} : {len(image)} octets, {COTE} × {COTE}")
    repos = memoire(pid)
    print(f"  avant : VmHWM {repos[0]} Mo, VmRSS {repos[1]} Mo")
    reponses = []
    envoyer(port, jeton, image, reponses)
    un = memoire(pid)
    print(f"  un envoi : {reponses[0][0]} {reponses[0][1][:90]}")
    print(f"    VmHWM {un[0]} Mo, VmRSS après {un[1]} Mo")
    reponses = []
    fils = [threading.Thread(target=envoyer, args=(port, jeton, image, reponses))
            for _ in range(8)]
    for fil in fils:
        fil.start()
    for fil in fils:
        fil.join()
    huit = memoire(pid)
    print(f"  huit à la fois : statuts {sorted(statut for statut, _ in reponses)}")
    print(f"    VmHWM {huit[0]} Mo, VmRSS après {huit[1]} Mo")


def lancer_et_mesurer(executable, nom, image):
    """Un programme neuf par image : VmHWM ne redescend jamais."""
    dossier = tempfile.mkdtemp(prefix="memoire-images-")
    try:
        shutil.copy(executable, os.path.join(dossier, "tessilombe"))
        for sous in ("templates", "static"):
            os.symlink(os.path.join(RACINE, sous), os.path.join(dossier, sous))
        os.mkdir(os.path.join(dossier, "bin"))
        env = {"PATH": os.path.join(dossier, "bin"), "HOME": dossier,
               "TESSILOMBE_CONNECT_TO": "::127.0.0.1:1"}
        programme = subprocess.Popen([os.path.join(dossier, "tessilombe")], cwd=dossier, env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        port = None
        for ligne in programme.stdout:
            m = re.search(r"Serveur local : http://127\.0\.0\.1:(\d+)/", ligne)
            if m:
                port = int(m.group(1))
                break
        threading.Thread(target=lambda: [None for _ in programme.stdout], daemon=True).start()
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        conn.request("GET", "/createur", headers={"Host": f"127.0.0.1:{port}"})
        page = conn.getresponse().read().decode()
        jeton = re.search(r'<meta name="jeton" content="([^"]+)"', page).group(1)
        mesurer(programme.pid, port, jeton, nom, image)
        programme.terminate()
        programme.wait(timeout=60)
    finally:
        shutil.rmtree(dossier, ignore_errors=True)


def main():
    executable = sys.argv[1] if len(sys.argv) > 1 else os.path.join(RACINE, "tessilombe")
    for nom, image in (("RGBA 16 bits entrelacée", png_noir()),
                       ("RGBA 16 bits non entrelacée", png_noir(entrelace=False)),
                       ("RGBA 8 bits entrelacée", png_noir(profondeur=8))):
        lancer_et_mesurer(executable, nom, image)


if __name__ == "__main__":
    main()
