// sons.js : les sons des moments de la collection (paquet qui s'ouvre, carte qui arrive, cartes
// mises à la corbeille…), d'après data-sons de l'élément html : seuls les évènements dont le
// fichier existe y figurent. Tessilombe.sons.jouer(cle) joue un son une fois ; le son « effet »
// reprend en boucle tant que le paquet s'anime quand boucles.effet le demande.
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
})();
