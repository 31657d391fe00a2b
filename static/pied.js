// pied.js : le pied des cartes. Un clic sur le pied d'une carte marquée data-maj-stats relit
// ses statistiques sur Wikipédia (après confirmation) et remplace la carte par sa version à
// jour ; les cartes dont les statistiques manquent encore (data-stats="incomplet") sont
// redemandées au serveur de temps en temps, sans requête à Wikipédia, jusqu'à être complètes.
(function () {
  "use strict";
  const T = (window.Tessilombe = window.Tessilombe || {});
  const O = T.outils;
  if (!O) return;
  const PREMIERE_RELANCE = 4000;
  const RELANCE = 6000;
  const RELANCES_MAX = 20;
  let minuterie = 0;
  let relances = 0;

  function cartes_de(id) {
    return document.querySelectorAll(`article.carte[data-id="${CSS.escape(id)}"]`);
  }

  function phrase_de(reponse, titre) {
    if (!reponse.vues_vues) return `Statistiques de « ${titre} » mises à jour ; Wikipédia n'a pas donné de vues pour le moment : rang et vues inchangés.`;
    if (reponse.sens > 0) return `Bonne nouvelle : « ${titre} » passe de ${reponse.nom_rang_avant} à ${reponse.nom_rang_apres} !`;
    if (reponse.sens < 0) return `« ${titre} » passe de ${reponse.nom_rang_avant} à ${reponse.nom_rang_apres}.`;
    return `Statistiques de « ${titre} » mises à jour.`;
  }

  async function mettre_a_jour(carte) {
    const id = carte.dataset.id;
    const titre = carte.dataset.titre || "";
    if (!id) return;
    const question = `Mettre à jour les statistiques de « ${titre} » depuis Wikipédia ?`;
    if (!(await O.confirmer(question, { titre: "Statistiques de la carte", oui: "Mettre à jour" }))) return;
    const pied = carte.querySelector(".carte__pied");
    if (pied) pied.classList.add("carte__pied--maj");
    try {
      const reponse = await O.poster("/api/cartes/stats", { id: O.identifiant(id) });
      if (reponse.change === false) {
        O.notifier(reponse.message || "Rien n'a changé.");
        return;
      }
      O.remplacer_carte(id, reponse.carte);
      if (T.collection) {
        T.collection.appliquer_etat(reponse.etat || {});
        T.collection.appliquer_etat({ bandeaux: reponse.bandeaux, compteurs: reponse.compteurs });
      }
      O.notifier(phrase_de(reponse, titre));
    } catch (erreur) {
      O.notifier(erreur.message, "erreur");
    } finally {
      if (pied && pied.isConnected) pied.classList.remove("carte__pied--maj");
    }
  }

  function incompletes() {
    const ids = new Set();
    for (const carte of document.querySelectorAll('article.carte[data-stats="incomplet"]')) {
      if (carte.dataset.id) ids.add(carte.dataset.id);
      if (ids.size >= 200) break;
    }
    return [...ids];
  }

  async function relancer() {
    minuterie = 0;
    const ids = incompletes();
    if (!ids.length) return;
    relances += 1;
    try {
      const reponse = await O.lire(`/api/cartes/stats?ids=${ids.join(",")}`);
      for (const [id, etat] of Object.entries(reponse.cartes || {})) {
        for (const carte of cartes_de(id)) {
          const stats = carte.querySelector(".carte__stats");
          if (stats) stats.replaceChildren(O.fragment(etat.html));
          if (etat.complet) carte.dataset.stats = "complet";
        }
      }
    } catch (_) {
      // Le serveur ne sait pas répondre pour l'instant : les statistiques viendront à la page suivante.
      relances = RELANCES_MAX;
    }
    if (relances < RELANCES_MAX) programmer(RELANCE);
  }

  function programmer(delai) {
    if (!minuterie && incompletes().length) minuterie = setTimeout(relancer, delai);
  }

  // Le pied cliquable se rejoint aussi au clavier.
  function rendre_accessibles() {
    for (const pied of document.querySelectorAll('article.carte[data-maj-stats="1"] .carte__pied:not([tabindex])')) {
      const carte = pied.closest("article.carte");
      pied.tabIndex = 0;
      pied.setAttribute("role", "button");
      pied.setAttribute("aria-label", `Mettre à jour les statistiques de « ${carte.dataset.titre || ""} »`);
    }
  }

  function carte_du_pied(cible) {
    const pied = cible.closest(".carte__pied");
    const carte = pied && pied.closest('article.carte[data-maj-stats="1"]');
    return carte && !carte.closest(".apercu, .fenetre-paquet") ? carte : null;
  }

  document.addEventListener("click", (evenement) => {
    if (evenement.target.closest("a, button")) return;
    const carte = carte_du_pied(evenement.target);
    if (carte) mettre_a_jour(carte);
  });
  document.addEventListener("keydown", (evenement) => {
    if (evenement.key !== "Enter" && evenement.key !== " ") return;
    if (!evenement.target.matches || !evenement.target.matches(".carte__pied")) return;
    const carte = carte_du_pied(evenement.target);
    if (!carte) return;
    evenement.preventDefault();
    mettre_a_jour(carte);
  });
  // De nouvelles cartes (paquet, page suivante) relancent les demandes.
  document.addEventListener("tessilombe:cartes", () => {
    rendre_accessibles();
    relances = 0;
    programmer(PREMIERE_RELANCE);
  });
  rendre_accessibles();
  programmer(PREMIERE_RELANCE);
})();
