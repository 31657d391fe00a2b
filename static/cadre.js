// cadre.js : la page du lecteur de musique montre les autres pages dans son cadre. La barre
// d'adresse et le titre de l'onglet suivent la page du cadre (même origine) : après chaque
// chargement, et quand la page du cadre change son adresse sans se recharger (filtres de la
// collection) ou son titre. L'adresse du haut est remplacée, jamais empilée : le bouton
// « Précédent » du navigateur remonte l'historique du cadre lui-même.
(function () {
  "use strict";
  const cadre = document.getElementById("cadre");
  if (!cadre || !document.body || !document.body.classList.contains("lecteur")) return;
  const titre_du_site = document.title;
  let observateur = null;

  // La page du cadre, ou rien quand elle n'est pas lisible (autre origine, document vide).
  function page_du_cadre() {
    try {
      const fenetre = cadre.contentWindow;
      const adresse = fenetre && fenetre.location;
      if (!adresse || adresse.origin !== location.origin) return null;
      return fenetre;
    } catch (_) {
      return null;
    }
  }

  function suivre() {
    const fenetre = page_du_cadre();
    if (!fenetre) return;
    const adresse = fenetre.location;
    const voulue = adresse.pathname + adresse.search + adresse.hash;
    if (voulue !== location.pathname + location.search + location.hash) {
      try {
        history.replaceState(history.state, "", voulue);
      } catch (_) {
        // Une adresse que le navigateur refuse laisse l'ancienne : la page reste utilisable.
      }
    }
    const titre = (fenetre.document && fenetre.document.title || "").trim();
    document.title = titre || titre_du_site;
  }

  // L'historique de la page du cadre, enveloppé une fois par document : pushState et
  // replaceState mettent aussi l'adresse du haut à jour.
  function envelopper(fenetre) {
    const historique = fenetre.history;
    for (const nom of ["pushState", "replaceState"]) {
      const original = historique[nom];
      if (typeof original !== "function" || original.__cadre) continue;
      const enveloppe = function (...args) {
        const retour = original.apply(historique, args);
        suivre();
        return retour;
      };
      enveloppe.__cadre = true;
      historique[nom] = enveloppe;
    }
    fenetre.addEventListener("popstate", suivre);
    fenetre.addEventListener("hashchange", suivre);
  }

  // Le titre de la page du cadre peut changer après son chargement.
  function observer_titre(fenetre) {
    if (observateur) observateur.disconnect();
    observateur = null;
    const tete = fenetre.document && fenetre.document.head;
    if (!tete || typeof MutationObserver === "undefined") return;
    observateur = new MutationObserver(suivre);
    observateur.observe(tete, { subtree: true, childList: true, characterData: true });
  }

  function charge() {
    const fenetre = page_du_cadre();
    if (!fenetre) return;
    envelopper(fenetre);
    observer_titre(fenetre);
    suivre();
  }

  cadre.addEventListener("load", charge);
  // Le cadre a pu finir de charger avant que ce script ne tourne.
  if (cadre.contentDocument && cadre.contentDocument.readyState === "complete") charge();
})();
