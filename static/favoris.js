// favoris.js : l'étoile des favoris, partout où une carte la montre (collection, paquets,
// vitrines du profil) : elle ne dépend pas de la grille de la collection.
(function () {
  "use strict";
  const T = (window.Tessilombe = window.Tessilombe || {});
  const O = T.outils;
  if (!O) return;

  function marquer_favori(id, favori) {
    let change = false;
    for (const carte of document.querySelectorAll(`article.carte[data-id="${CSS.escape(String(id))}"]`)) {
      const etoile = carte.querySelector(".carte__favori");
      if (!etoile) continue;
      change = change || (etoile.getAttribute("aria-pressed") === "true") !== favori;
      const libelle = favori ? "Retirer des favoris" : "Ajouter aux favoris";
      etoile.setAttribute("aria-pressed", String(favori));
      etoile.setAttribute("aria-label", libelle);
      etoile.title = libelle;
      etoile.classList.remove("carte__favori--bascule");
      void etoile.offsetWidth;
      etoile.classList.add("carte__favori--bascule");
    }
    const compte = document.getElementById("nb-favoris");
    if (change && compte) compte.textContent = String(Math.max(0, (Number(compte.textContent) || 0) + (favori ? 1 : -1)));
  }

  async function basculer_favori(etoile) {
    const carte = etoile.closest("article.carte");
    const id = carte && carte.dataset.id;
    if (!id) return;
    const voulu = etoile.getAttribute("aria-pressed") !== "true";
    try {
      const reponse = await O.poster(`/api/favori?id=${encodeURIComponent(id)}&valeur=${voulu ? 1 : 0}`);
      const favori = typeof reponse.favori === "boolean" ? reponse.favori : voulu;
      marquer_favori(id, favori);
      document.dispatchEvent(new CustomEvent("tessilombe:favori", { detail: { id, favori } }));
    } catch (erreur) {
      O.notifier(erreur.message, "erreur");
    }
  }

  document.addEventListener("click", (evenement) => {
    const etoile = evenement.target.closest(".carte__favori");
    if (etoile) basculer_favori(etoile);
  });
})();
