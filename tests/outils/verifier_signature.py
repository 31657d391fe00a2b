#!/usr/bin/python3
# Vérifie les en-têtes X-QX-Sig de réponses du serveur de pairs avec la bibliothèque
# cryptography de Debian, sans rien du programme : une ligne JSON par réponse sur l'entrée
# {"id", "nonce", "cible" (octets en hexadécimal, tels qu'envoyés), "corps" (hexadécimal), "sig"},
# une ligne « ok » ou « ko » par réponse sur la sortie.
import base64
import hashlib
import json
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PublicKey


def verifier(cas):
    cle = Ed25519PublicKey.from_public_bytes(base64.b32decode(cas["id"].upper() + "===="))
    cible = bytes.fromhex(cas["cible"]).decode("latin-1").encode("utf-8")
    message = (b"qx1|" + cas["nonce"].encode("ascii") + b"|" + cible + b"|"
               + hashlib.sha256(bytes.fromhex(cas["corps"])).digest())
    signature = base64.urlsafe_b64decode(cas["sig"] + "=" * (-len(cas["sig"]) % 4))
    try:
        cle.verify(signature, message)
        return True
    except InvalidSignature:
        return False


for ligne in sys.stdin:
    if ligne.strip():
        print("ok" if verifier(json.loads(ligne)) else "ko")
