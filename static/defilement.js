// defilement.js : amener une partie de la page sous les yeux (la grille après un changement de
// page, une fenêtre qui s'ouvre), en douceur sauf quand le mouvement réduit est demandé.
(function () {
  "use strict";
  const T = (window.Tessilombe = window.Tessilombe || {});

  const reduit = () => T.outils.mouvement_reduit();

  // Ne défile que si le haut de l'élément est hors de la vue.
  function vers(element) {
    if (!element) return;
    const haut = element.getBoundingClientRect().top;
    if (haut >= 0 && haut < window.innerHeight * 0.6) return;
    element.scrollIntoView({ behavior: reduit() ? "auto" : "smooth", block: "start" });
  }

  T.defilement = { vers };
})();
