// page_corbeille.js : la page de la corbeille. Chaque carte porte ses deux boutons (remettre dans
// la collection, supprimer pour de bon) et sa case ; la barre agit sur les cartes cochées. Une
// carte traitée quitte la grille sans recharger ; quand la page se vide alors que d'autres pages
// restent, la page est redemandée au serveur. « Restaurer tout » de l'en-tête recharge la page.
(function () {
  "use strict";
  const T = (window.Tessilombe = window.Tessilombe || {});
  const O = T.outils;
  const grille = document.getElementById("grille");
  if (!O || !grille || !document.querySelector("main.page--corbeille")) return;
  const $ = (id) => document.getElementById(id);
  const pluriel = (n) => (n > 1 ? "s" : "");
  const choisies = new Set();

  function texte_corbeille(n) {
    return n <= 0 ? "La corbeille est vide." : `${n} carte${pluriel(n)} dans la corbeille.`;
  }

  function cartes() {
    return [...grille.querySelectorAll("article.carte[data-id]")];
  }

  function afficher_selection() {
    const n = choisies.size;
    $("corbeille-selection").textContent =
      n === 0 ? "Aucune carte sélectionnée" : `${n} carte${pluriel(n)} sélectionnée${pluriel(n)}`;
    $("corbeille-restaurer-selection").disabled = n === 0;
    $("corbeille-supprimer-selection").disabled = n === 0;
  }

  // Les deux boutons d'une carte, posés sous elle dans son cadre.
  function equiper(carte) {
    const cadre = carte.closest(".carte-cadre");
    if (!cadre || cadre.querySelector(".corbeille-actions")) return;
    const titre = carte.dataset.titre || "cette carte";
    const zone = document.createElement("div");
    zone.className = "corbeille-actions";
    const restaurer = document.createElement("button");
    restaurer.type = "button";
    restaurer.className = "bouton-site bouton-site--principal corbeille-actions__restaurer";
    restaurer.textContent = "Restaurer";
    restaurer.setAttribute("aria-label", `Remettre « ${titre} » dans la collection`);
    const supprimer = document.createElement("button");
    supprimer.type = "button";
    supprimer.className = "bouton-site bouton-site--danger corbeille-actions__supprimer";
    supprimer.textContent = "Supprimer";
    supprimer.setAttribute("aria-label", `Supprimer définitivement « ${titre} »`);
    zone.append(restaurer, supprimer);
    cadre.appendChild(zone);
  }

  function appliquer_compte(total) {
    const n = Math.max(0, Number(total) || 0);
    $("corbeille-intro").textContent = texte_corbeille(n);
    if (T.corbeille) T.corbeille.compter(n);
    if (n === 0) {
      $("corbeille-contenu").hidden = true;
      $("corbeille-vide").hidden = false;
    }
    return n;
  }

  function retirer(ids) {
    for (const id of ids) {
      choisies.delete(String(id));
      const carte = grille.querySelector(`article.carte[data-id="${CSS.escape(String(id))}"]`);
      const cadre = carte && carte.closest(".carte-cadre");
      if (!cadre) continue;
      if (O.mouvement_reduit()) cadre.remove();
      else {
        cadre.classList.add("carte-cadre--sortie");
        cadre.addEventListener("animationend", () => cadre.remove(), { once: true });
        setTimeout(() => cadre.remove(), 600);
      }
    }
    afficher_selection();
  }

  async function agir(action, ids) {
    if (ids.length === 0) return;
    if (action === "supprimer") {
      const phrase =
        ids.length > 1
          ? `Supprimer définitivement ces ${ids.length} cartes ? Elles ne pourront plus être restaurées.`
          : "Supprimer définitivement cette carte ? Elle ne pourra plus être restaurée.";
      if (!(await O.confirmer(phrase, { titre: "Supprimer pour de bon", oui: "Supprimer définitivement", danger: true }))) return;
    }
    const boutons = document.querySelectorAll(".corbeille-actions button, #corbeille-barre button");
    for (const b of boutons) b.disabled = true;
    try {
      const reponse = await O.poster(`/api/corbeille/${action}`, { ids: ids.map(O.identifiant) });
      const n = action === "restaurer" ? reponse.restaurees || 0 : reponse.supprimees || 0;
      retirer(ids);
      const reste = appliquer_compte(reponse.corbeille);
      if (action === "restaurer") {
        O.notifier(`${n} carte${pluriel(n)} remise${pluriel(n)} dans la collection.`);
        if (T.sons) T.sons.jouer("restauration");
      } else {
        O.notifier(`${n} carte${pluriel(n)} supprimée${pluriel(n)} définitivement.`);
        if (T.sons) T.sons.jouer("suppression");
      }
      // Plus rien sur cette page mais d'autres cartes ailleurs : la page du serveur les montre.
      if (reste > 0 && cartes().length === ids.length) window.location.reload();
    } catch (erreur) {
      O.notifier(erreur.message, "erreur");
    } finally {
      for (const b of boutons) b.disabled = false;
      afficher_selection();
    }
  }

  for (const carte of cartes()) equiper(carte);
  afficher_selection();

  grille.addEventListener("click", (evenement) => {
    const bouton = evenement.target.closest(".corbeille-actions button");
    if (!bouton) return;
    const carte = bouton.closest(".carte-cadre").querySelector("article.carte[data-id]");
    if (!carte) return;
    agir(bouton.classList.contains("corbeille-actions__restaurer") ? "restaurer" : "supprimer", [carte.dataset.id]);
  });
  grille.addEventListener("change", (evenement) => {
    const cas = evenement.target.closest(".carte__case");
    const carte = cas && cas.closest("article.carte[data-id]");
    if (!carte) return;
    if (cas.checked) choisies.add(carte.dataset.id);
    else choisies.delete(carte.dataset.id);
    afficher_selection();
  });
  $("corbeille-tout").addEventListener("click", () => {
    for (const carte of cartes()) {
      choisies.add(carte.dataset.id);
      const cas = carte.querySelector(".carte__case");
      if (cas) cas.checked = true;
    }
    afficher_selection();
  });
  $("corbeille-aucune").addEventListener("click", () => {
    choisies.clear();
    for (const cas of grille.querySelectorAll(".carte__case")) cas.checked = false;
    afficher_selection();
  });
  $("corbeille-restaurer-selection").addEventListener("click", () => agir("restaurer", [...choisies]));
  $("corbeille-supprimer-selection").addEventListener("click", () => agir("supprimer", [...choisies]));
  // « Restaurer tout » ou « Supprimer définitivement » depuis l'en-tête.
  document.addEventListener("tessilombe:collection-changee", () => window.location.reload());
})();
