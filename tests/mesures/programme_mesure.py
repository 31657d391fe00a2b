"""Le programme construit, lancé pour une mesure dans un dossier temporaire qui pointe vers les
modèles et les fichiers statiques du dépôt, sans navigateur ni Wikipédia joignables ; et sa
mémoire, relevée de l'extérieur."""

import contextlib
import http.client
import os
import re
import shutil
import subprocess
import tempfile
import threading

RACINE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def memoire(pid):
    """(VmHWM, VmRSS) du processus, en Mo."""
    with open(f"/proc/{pid}/status") as f:
        texte = f.read()
    valeur = lambda nom: int(re.search(nom + r":\s+(\d+) kB", texte).group(1)) // 1024
    return valeur("VmHWM"), valeur("VmRSS")


def dossier_prepare(executable, prefixe):
    """Un dossier temporaire où le programme peut être lancé, à effacer par l'appelant."""
    dossier = tempfile.mkdtemp(prefix=prefixe)
    shutil.copy(executable, os.path.join(dossier, "tessilombe"))
    for sous in ("templates", "static"):
        os.symlink(os.path.join(RACINE, sous), os.path.join(dossier, sous))
    os.mkdir(os.path.join(dossier, "bin"))
    return dossier


@contextlib.contextmanager
def programme_lance(executable, prefixe, dossier=None):
    """Rend (processus, port, jeton de page, dossier du programme) ; à la sortie, le programme est
    arrêté et son dossier effacé. Avec `dossier` (de dossier_prepare), le programme y est lancé,
    relancé s'il y a déjà tourné, et le dossier reste."""
    garder = dossier is not None
    if not garder:
        dossier = dossier_prepare(executable, prefixe)
    try:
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
        yield programme, port, jeton, dossier
        programme.terminate()
        programme.wait(timeout=60)
    finally:
        if not garder:
            shutil.rmtree(dossier, ignore_errors=True)
