// corbeille.js : la petite fenêtre de la corbeille de l'en-tête : son compte, « Restaurer tout »
// et « Supprimer définitivement ». Tessilombe.corbeille.compter(n) remet l'icône et la fenêtre
// au compte donné par une réponse du serveur. Quand la zone le demande, la page de la
// collection est prévenue (évènement « tessilombe:collection-changee ») pour se rafraîchir.
(function () {
  "use strict";
  const T = (window.Tessilombe = window.Tessilombe || {});
  const zone = document.getElementById("corbeille-zone");
  const bouton = document.getElementById("corbeille-bouton");
  const info = document.getElementById("corbeille-info");
  if (!zone || !bouton || !info) return;
  const $ = (id) => document.getElementById(id);

  function compter(nombre) {
    const n = Math.max(0, Number(nombre) || 0);
    zone.dataset.nombre = String(n);
    zone.classList.toggle("corbeille--pleine", n > 0);
    zone.classList.toggle("corbeille--vide", n === 0);
    $("corbeille-nombre").textContent = `(${n})`;
    bouton.setAttribute("aria-label", n === 0 ? "Corbeille : vide" : `Corbeille : ${n} carte${n > 1 ? "s" : ""}`);
    $("corbeille-etat").textContent =
      n === 0 ? "La corbeille est vide." : `${n} carte${n > 1 ? "s" : ""} dans la corbeille.`;
    $("corbeille-actions").hidden = n === 0;
  }

  function basculer(ouvrir) {
    info.hidden = !ouvrir;
    bouton.setAttribute("aria-expanded", String(ouvrir));
    if (ouvrir) {
      // Une liste déroulante restée ouverte (les catégories de la sélection) resterait dessous.
      for (const ouverte of document.querySelectorAll("details[open]")) ouverte.open = false;
      $("corbeille-succes").hidden = true;
      $("corbeille-erreur").hidden = true;
    }
  }

  function prevenir(cle) {
    if (zone.dataset[cle] === "1") document.dispatchEvent(new CustomEvent("tessilombe:collection-changee"));
  }

  async function agir(action) {
    const erreur = $("corbeille-erreur");
    erreur.hidden = true;
    for (const b of $("corbeille-actions").querySelectorAll("button")) b.disabled = true;
    try {
      const reponse = await T.outils.poster(`/api/corbeille/${action}`, { tout: true });
      compter(reponse.corbeille);
      if (action === "supprimer") {
        $("corbeille-succes-texte").textContent = "La corbeille est vide !";
        $("corbeille-succes").hidden = false;
        if (T.sons) T.sons.jouer("suppression");
        prevenir("rechargeVidage");
      } else {
        const n = reponse.restaurees || 0;
        T.outils.notifier(`${n} carte${n > 1 ? "s" : ""} remise${n > 1 ? "s" : ""} dans la collection.`);
        if (T.sons) T.sons.jouer("restauration");
        prevenir("rechargeRestauration");
      }
    } catch (e) {
      erreur.textContent = e.message;
      erreur.hidden = false;
    } finally {
      for (const b of $("corbeille-actions").querySelectorAll("button")) b.disabled = false;
    }
  }

  bouton.addEventListener("click", () => basculer(info.hidden));
  $("corbeille-restaurer").addEventListener("click", () => agir("restaurer"));
  $("corbeille-vider").addEventListener("click", () => {
    const n = Number(zone.dataset.nombre) || 0;
    const phrase = `Supprimer définitivement ${n > 1 ? `les ${n} cartes` : "la carte"} de la corbeille ? Elles ne pourront plus être restaurées.`;
    T.outils
      .confirmer(phrase, { titre: "Vider la corbeille", oui: "Supprimer définitivement", danger: true })
      .then((oui) => oui && agir("supprimer"));
  });
  document.addEventListener("click", (evenement) => {
    if (!info.hidden && !zone.contains(evenement.target)) basculer(false);
  });
  document.addEventListener(
    "toggle",
    (evenement) => {
      if (evenement.target.open && !info.hidden) basculer(false);
    },
    true,
  );
  document.addEventListener("keydown", (evenement) => {
    if (evenement.key === "Escape" && !info.hidden) {
      basculer(false);
      bouton.focus();
    }
  });

  T.corbeille = { compter };
})();
