#!/usr/bin/env python3
"""Mémoire d'une image piégée : le programme construit (Release de préférence) est lancé dans un
dossier temporaire, reçoit sur /api/booster/image un PNG entrelacé de 16 bits par canal RGBA,
6324 × 6324 pixels (juste sous la limite de pixels, quelques centaines de Ko compressés), une
fois puis huit fois à la fois (puis de même le même PNG non entrelacé, et en 8 bits), et l'on
relève de l'extérieur sa mémoire résidente (VmHWM et
VmRSS de /proc/<pid>/status) : au repos, après un envoi, après huit, puis une fois tout fini.
Puis des JPEG progressifs que le décodeur lirait passe par passe dans un tampon de coefficients
de l'image entière : 8000 × 5000 à quatre composantes (320 Mo de coefficients), 8000 × 5000 en
2000 passes, et 8192 × 4096 en couleurs, 192 Mo de coefficients tout juste ; chaque envoi dit
aussi sa durée.

Avec « --bandes », des PNG très larges et très bas (10 000 000 × 4 pixels, 155 Ko reçus) sur les
deux routes d'envoi d'image : un envoi, puis deux à la fois pendant qu'un JPEG ordinaire attend sa
place, chacun avec sa durée, sa réponse et ce que la bande fichier laisse dans le magasin.

Usage : memoire_images.py [exécutable] [--bandes]   (par défaut ./tessilombe à la racine du dépôt)
Rien n'est affirmé : les chiffres sont écrits sur la sortie.
"""

import http.client
import os
import struct
import sys
import threading
import time
import zlib

from programme_mesure import RACINE, memoire, programme_lance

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


def png_bande(largeur, hauteur, profondeur=8, canaux=3):
    """PNG noir non entrelacé, ligne par ligne : une bande de 10 000 000 × 4 pixels tient en
    155 Ko."""
    octets_pixel = canaux * profondeur // 8
    compresseur = zlib.compressobj(9)
    ligne = bytes(1 + largeur * octets_pixel)
    donnees = b"".join(compresseur.compress(ligne) for _ in range(hauteur)) + compresseur.flush()
    genre = {1: 0, 3: 2, 4: 6}[canaux]
    ihdr = struct.pack(">IIBBBBB", largeur, hauteur, profondeur, genre, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + bloc(b"IHDR", ihdr) + bloc(b"IDAT", donnees) +
            bloc(b"IEND", b""))


def segment_jpeg(marqueur, corps):
    return bytes([0xFF, marqueur]) + struct.pack(">H", len(corps) + 2) + corps


class Bits:
    """Bits du poids fort au poids faible, 00 après chaque octet FF, fin complétée de 1."""

    def __init__(self):
        self.octets, self.accumule, self.remplis = bytearray(), 0, 0

    def ecrire(self, valeur, nombre):
        for i in range(nombre - 1, -1, -1):
            self.accumule = (self.accumule << 1) | ((valeur >> i) & 1)
            self.remplis += 1
            if self.remplis == 8:
                self.octets.append(self.accumule)
                if self.accumule == 0xFF:
                    self.octets.append(0)
                self.accumule, self.remplis = 0, 0

    def zeros(self, nombre):
        while nombre and self.remplis:
            self.ecrire(0, 1)
            nombre -= 1
        self.octets += bytes(nombre // 8)
        self.ecrire(0, nombre % 8)

    def finir(self):
        while self.remplis:
            self.ecrire(1, 1)
        return bytes(self.octets)


def jpeg_progressif(largeur, hauteur, composantes, passes):
    """JPEG progressif gris aux coefficients nuls (1 × 1 pour chaque composante) : une passe des
    coefficients continus, une de la bande 1 à 63 par composante, puis celle de la première
    refaite jusqu'à `passes`. Quelques octets par passe, quelle que soit la taille."""
    def passe(premiere, nombre, debut, fin, donnees):
        corps = bytes([nombre]) + b"".join(bytes([c + 1, 0])
                                           for c in range(premiere, premiere + nombre))
        return segment_jpeg(0xDA, corps + bytes([debut, fin, 0])) + donnees

    trame = struct.pack(">BHHB", 8, hauteur, largeur, composantes) + b"".join(
        bytes([c + 1, 0x11, 0]) for c in range(composantes))
    un_symbole = lambda classe, symbole: segment_jpeg(
        0xC4, bytes([classe, 1]) + bytes(15) + bytes([symbole]))
    octets = (b"\xFF\xD8" + segment_jpeg(0xDB, b"\x00" + bytes([1] * 64)) +
              segment_jpeg(0xC2, trame) + un_symbole(0x00, 0x00) + un_symbole(0x10, 0xE0))
    blocs = ((largeur + 7) // 8) * ((hauteur + 7) // 8)
    continus = Bits()
    continus.zeros(blocs * composantes)
    octets += passe(0, composantes, 0, 0, continus.finir())
    vides, reste = Bits(), blocs
    while reste > 0:
        suite = max(min(reste, 32767), 16384)
        vides.ecrire(0, 1)
        vides.ecrire(suite - 16384, 14)
        reste -= min(reste, suite)
    bande = vides.finir()
    for c in range(composantes):
        octets += passe(c, 1, 1, 63, bande)
    for _ in range(1 + composantes, passes):
        octets += passe(0, 1, 1, 63, bande)
    return octets + b"\xFF\xD9"


def envoyer(port, jeton, octets, reponses, route="/api/booster/image"):
    debut = time.monotonic()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    conn.request("POST", route, octets,
                 {"X-Jeton": jeton, "Content-Type": "image/png",
                  "Host": f"127.0.0.1:{port}"})
    reponse = conn.getresponse()
    reponses.append((reponse.status, reponse.read().decode()[:160], time.monotonic() - debut))
    conn.close()


def mesurer(pid, port, jeton, nom, image):
    print(f"{nom} : {len(image)} octets")
    repos = memoire(pid)
    print(f"  avant : VmHWM {repos[0]} Mo, VmRSS {repos[1]} Mo")
    reponses = []
    envoyer(port, jeton, image, reponses)
    un = memoire(pid)
    print(f"  un envoi : {reponses[0][0]} {reponses[0][1][:90]} en {reponses[0][2]:.2f} s")
    print(f"    VmHWM {un[0]} Mo, VmRSS après {un[1]} Mo")
    reponses = []
    fils = [threading.Thread(target=envoyer, args=(port, jeton, image, reponses))
            for _ in range(8)]
    for fil in fils:
        fil.start()
    for fil in fils:
        fil.join()
    huit = memoire(pid)
    print(f"  huit à la fois : statuts {sorted(statut for statut, _, _ in reponses)}, "
          f"le dernier en {max(duree for _, _, duree in reponses):.2f} s")
    print(f"    VmHWM {huit[0]} Mo, VmRSS après {huit[1]} Mo")


def mesurer_bande(pid, port, jeton, nom, image, dossier):
    print(f"{nom} : {len(image)} octets")
    for route in ("/api/booster/image", "/api/createur/image"):
        repos = memoire(pid)
        reponses = []
        envoyer(port, jeton, image, reponses, route)
        un = memoire(pid)
        print(f"  {route}, un envoi : {reponses[0][0]} {reponses[0][1][:100]} "
              f"en {reponses[0][2]:.2f} s ; VmHWM {repos[0]} -> {un[0]} Mo")
        reponses, ordinaire = [], []
        fils = [threading.Thread(target=envoyer, args=(port, jeton, image, reponses, route))
                for _ in range(2)]
        for fil in fils:
            fil.start()
        time.sleep(0.3)
        envoyer(port, jeton, png_bande(800, 600), ordinaire, route)
        for fil in fils:
            fil.join()
        deux = memoire(pid)
        print(f"    deux à la fois : {sorted(statut for statut, _, _ in reponses)}, le dernier en "
              f"{max(duree for _, _, duree in reponses):.2f} s ; VmHWM {deux[0]} Mo ; "
              f"une image ordinaire pendant ce temps : {ordinaire[0][0]} en {ordinaire[0][2]:.2f} s")
    rangees = os.listdir(os.path.join(dossier, "data", "images"))
    print(f"  magasin : {len(rangees)} fichier(s)")


def lancer_et_mesurer(executable, nom, image, bande=False):
    """Un programme neuf par image : VmHWM ne redescend jamais."""
    with programme_lance(executable, "memoire-images-") as (programme, port, jeton, dossier):
        if bande:
            mesurer_bande(programme.pid, port, jeton, nom, image, dossier)
        else:
            mesurer(programme.pid, port, jeton, nom, image)


def main():
    arguments = [a for a in sys.argv[1:] if a != "--bandes"]
    executable = arguments[0] if arguments else os.path.join(RACINE, "tessilombe")
    if "--bandes" in sys.argv:
        for nom, image in (("PNG RGB 8 bits 10000000 × 4", png_bande(10000000, 4)),
                           ("PNG RGB 16 bits 10000000 × 4", png_bande(10000000, 4, 16)),
                           ("PNG RGBA 16 bits 2500000 × 16", png_bande(2500000, 16, 16, 4)),
                           ("PNG RGBA 16 bits 200000 × 200", png_bande(200000, 200, 16, 4))):
            lancer_et_mesurer(executable, nom, image, bande=True)
        return
    for nom, image in (("PNG RGBA 16 bits entrelacé 6324 × 6324", png_noir()),
                       ("PNG RGBA 16 bits non entrelacé 6324 × 6324", png_noir(entrelace=False)),
                       ("PNG RGBA 8 bits entrelacé 6324 × 6324", png_noir(profondeur=8)),
                       ("JPEG progressif 8000 × 5000 à quatre composantes",
                        jpeg_progressif(8000, 5000, 4, 5)),
                       ("JPEG progressif 8000 × 5000 en 2000 passes",
                        jpeg_progressif(8000, 5000, 1, 2000)),
                       ("JPEG progressif 8192 × 4096 en couleurs (192 Mo de coefficients)",
                        jpeg_progressif(8192, 4096, 3, 4))):
        lancer_et_mesurer(executable, nom, image)


if __name__ == "__main__":
    main()
