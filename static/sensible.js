// sensible.js : le bouton « 18 » des cartes au contenu sensible montre l'image floutée ou la
// floute de nouveau. Le choix est gardé par le serveur pour l'adresse de l'article (toutes les
// cartes de cet article suivent) ; sans lien vers l'article, il ne vaut que pour cette page.
(function () {
  "use strict";
  const T = (window.Tessilombe = window.Tessilombe || {});

  function adresse(carte) {
    const lien = carte.querySelector("a.carte__lien");
    return lien ? lien.href : "";
  }

  function cartes_de(url, carte) {
    if (!url) return [carte];
    return [...document.querySelectorAll('article.carte[data-sensible="1"]')].filter(
      (autre) => adresse(autre) === url,
    );
  }

  function marquer(cartes, revele) {
    for (const carte of cartes) {
      carte.dataset.flou = revele ? "0" : "1";
      const bouton = carte.querySelector(".carte__sensible");
      if (!bouton) continue;
      bouton.setAttribute("aria-pressed", String(revele));
      bouton.setAttribute(
        "aria-label",
        revele ? "Flouter de nouveau l'image (contenu sensible)" : "Montrer l'image (contenu sensible)",
      );
    }
  }

  document.addEventListener("click", async (evenement) => {
    const bouton = evenement.target.closest(".carte__sensible");
    if (!bouton) return;
    const carte = bouton.closest("article.carte");
    if (!carte) return;
    const revele = carte.dataset.flou !== "0";
    const url = adresse(carte);
    const cartes = cartes_de(url, carte);
    marquer(cartes, revele);
    if (!url || !T.outils) return;
    try {
      await T.outils.poster("/api/flou", { url, revele });
    } catch (erreur) {
      marquer(cartes, !revele);
      T.outils.notifier(erreur.message, "erreur");
    }
  });
})();
