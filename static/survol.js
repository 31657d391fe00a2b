// survol.js : la carte (ou le sachet) sous le pointeur suit sa position. Le script ne pose que
// deux propriétés, --mx et --my (de -1 à 1), une fois par image affichée ; la feuille de style
// en tire l'inclinaison et la brillance holographique par des transformations seules.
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
})();
