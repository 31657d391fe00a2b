// sons.js : les sons des moments de la collection (paquet qui s'ouvre, carte qui arrive, cartes
// mises à la corbeille…), d'après data-sons de l'élément html : seuls les évènements dont le
// fichier existe y figurent. Tessilombe.sons.jouer(cle) joue un son une fois ; le son « effet »
// reprend en boucle tant que le paquet s'anime quand boucles.effet le demande. Dans la page du
// lecteur de musique, il joue aussi la musique de fond avec son haut-parleur et son volume.
(function () {
  "use strict";
  const T = (window.Tessilombe = window.Tessilombe || {});
  let reglages = { actifs: false, volume: 0, evenements: {}, boucles: {} };
  try {
    reglages = Object.assign(reglages, JSON.parse(document.documentElement.dataset.sons || "{}"));
  } catch (_) {
    // Réglages illisibles : la page reste muette plutôt que de casser.
  }
  const lecteurs = new Map();

  function lecteur(cle) {
    const fichier = reglages.evenements && reglages.evenements[cle];
    if (!reglages.actifs || !fichier || typeof Audio === "undefined") return null;
    if (!lecteurs.has(cle)) {
      const audio = new Audio(`/son?fichier=${encodeURIComponent(fichier)}`);
      audio.preload = "auto";
      lecteurs.set(cle, audio);
    }
    const audio = lecteurs.get(cle);
    audio.volume = Math.min(Math.max(Number(reglages.volume) || 0, 0), 100) / 100;
    return audio;
  }

  function jouer(cle) {
    const audio = lecteur(cle);
    if (!audio) return;
    audio.loop = cle === "effet" && Boolean(reglages.boucles && reglages.boucles.effet);
    audio.currentTime = 0;
    // Un navigateur peut refuser le son avant un geste de l'utilisateur : la page continue.
    audio.play().catch(() => {});
  }

  function arreter(cle) {
    const audio = lecteurs.get(cle);
    if (!audio) return;
    audio.pause();
    audio.loop = false;
  }

  T.sons = { jouer, arreter };

  // La musique de fond ne joue que dans la page du lecteur, qui montre les autres pages dans son
  // cadre : le haut-parleur et le curseur du volume s'y dessinent dans une bande sous le cadre, et
  // leurs choix sont gardés par le serveur (MUSIQUE_COUPEE, MUSIQUE_VOLUME).
  const musique = reglages.musique || {};
  const avec_musique = Boolean(musique.actif && musique.fichier);
  if (!document.body || !document.body.classList.contains("lecteur") || !avec_musique) return;
  const audio = new Audio(`/son?fichier=${encodeURIComponent(musique.fichier)}`);
  audio.loop = true;
  let coupee = Boolean(musique.coupee);
  let volume = Math.min(Math.max(Number(musique.volume) || 0, 0), 100);

  const barre = document.createElement("div");
  barre.className = "musique";
  const haut_parleur = document.createElement("button");
  haut_parleur.type = "button";
  haut_parleur.className = "musique__haut-parleur";
  const curseur = document.createElement("input");
  curseur.type = "range";
  curseur.min = "0";
  curseur.max = "100";
  curseur.value = String(volume);
  curseur.className = "musique__volume";
  curseur.setAttribute("aria-label", "Volume de la musique");
  barre.append(haut_parleur, curseur);
  document.body.appendChild(barre);

  function garder(choix) {
    if (T.outils) T.outils.poster("/api/preferences", choix).catch((e) => T.outils.notifier(e.message, "erreur"));
  }

  function appliquer() {
    audio.volume = volume / 100;
    haut_parleur.textContent = coupee ? "🔇" : "🔊";
    haut_parleur.setAttribute("aria-pressed", String(coupee));
    haut_parleur.setAttribute("aria-label", coupee ? "Remettre la musique" : "Couper la musique");
    haut_parleur.title = haut_parleur.getAttribute("aria-label");
    if (coupee) audio.pause();
    // Avant le premier geste, le navigateur peut refuser : le prochain clic relance la musique.
    else audio.play().catch(() => document.addEventListener("pointerdown", () => !coupee && audio.play().catch(() => {}), { once: true }));
  }

  haut_parleur.addEventListener("click", () => {
    coupee = !coupee;
    appliquer();
    garder({ MUSIQUE_COUPEE: coupee });
  });
  curseur.addEventListener("input", () => {
    volume = Number(curseur.value);
    audio.volume = volume / 100;
  });
  curseur.addEventListener("change", () => garder({ MUSIQUE_VOLUME: volume }));
  appliquer();
})();
