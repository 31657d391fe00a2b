// survol.js : la carte (ou le sachet) sous le pointeur suit sa position. Le script ne pose que
// deux propriétés, --mx et --my (de -1 à 1), une fois par image affichée ; la feuille de style
// en tire l'inclinaison et la brillance holographique par des transformations seules.
// Les effets d'une carte full-art hors de l'écran s'arrêtent (classe carte--hors-vue) : chaque
// élément animé est un plan que le navigateur recompose à chaque image, même invisible.
(function () {
  "use strict";
  if (window.Tessilombe.outils.mouvement_reduit()) return;
  let cible = null;
  let position = null;
  let demande = 0;

  function appliquer() {
    demande = 0;
    if (!cible || !position) return;
    const cadre = cible.getBoundingClientRect();
    if (!cadre.width || !cadre.height) return;
    const mx = ((position.x - cadre.left) / cadre.width) * 2 - 1;
    const my = ((position.y - cadre.top) / cadre.height) * 2 - 1;
    cible.style.setProperty("--mx", Math.max(-1, Math.min(1, mx)).toFixed(3));
    cible.style.setProperty("--my", Math.max(-1, Math.min(1, my)).toFixed(3));
  }

  function quitter() {
    if (!cible) return;
    cible.style.removeProperty("--mx");
    cible.style.removeProperty("--my");
    delete cible.dataset.survol;
    cible = null;
  }

  document.addEventListener("pointermove", (evenement) => {
    if (evenement.pointerType === "touch") return;
    const sous = evenement.target.closest ? evenement.target.closest("article.carte, .paquet") : null;
    if (sous !== cible) {
      quitter();
      cible = sous;
      if (cible) cible.dataset.survol = "1";
    }
    if (!cible) return;
    position = { x: evenement.clientX, y: evenement.clientY };
    if (!demande) demande = requestAnimationFrame(appliquer);
  });
  document.addEventListener("pointerleave", quitter);

  if (!("IntersectionObserver" in window)) return;
  // Une marge d'une demi-carte : les effets repartent avant que la carte n'entre à l'écran.
  const vue = new IntersectionObserver(
    (entrees) => {
      for (const entree of entrees) entree.target.classList.toggle("carte--hors-vue", !entree.isIntersecting);
    },
    { rootMargin: "150px 0px" },
  );
  const suivre = (racine) => {
    if (racine.matches && racine.matches("article.carte[data-fullart]")) vue.observe(racine);
    if (racine.querySelectorAll) for (const carte of racine.querySelectorAll("article.carte[data-fullart]")) vue.observe(carte);
  };
  // Les grilles se remplacent (page suivante, filtre, paquet ouvert) : chaque carte ajoutée est suivie,
  // une carte retirée cesse de l'être.
  new MutationObserver((changements) => {
    for (const changement of changements) {
      for (const noeud of changement.addedNodes) if (noeud.nodeType === 1) suivre(noeud);
      for (const noeud of changement.removedNodes) {
        if (noeud.nodeType !== 1) continue;
        if (noeud.matches("article.carte[data-fullart]")) vue.unobserve(noeud);
        for (const carte of noeud.querySelectorAll("article.carte[data-fullart]")) vue.unobserve(carte);
      }
    }
  }).observe(document.documentElement, { childList: true, subtree: true });
  suivre(document);

  // Pendant un défilement, les effets gardent leur image fixe (classe fa-defilement sur la page) :
  // sans plans animés, la page glisse d'un bloc ; ils repartent dès que la page s'arrête.
  const racine = document.documentElement;
  let dernier = 0;
  let attente = 0;
  const reprendre = () => {
    const reste = dernier + 160 - performance.now();
    if (reste > 0) {
      attente = setTimeout(reprendre, reste);
      return;
    }
    attente = 0;
    racine.classList.remove("fa-defilement");
  };
  document.addEventListener(
    "scroll",
    () => {
      dernier = performance.now();
      if (attente) return;
      racine.classList.add("fa-defilement");
      attente = setTimeout(reprendre, 160);
    },
    { capture: true, passive: true },
  );
})();
