// recherche.js : la page de recherche. Le formulaire demande au serveur les cartes des premiers
// résultats (déjà dessinées et échappées par lui), « Plus de résultats » les suivantes ; les
// cartes encore incomplètes (vues ou image à venir) sont redemandées et remplacées sur place. Les
// cartes cochées sont rapatriées dans la collection et prennent la pastille « Dans ta
// collection ». Une seule recherche à la fois : le serveur en refuse deux dans la même seconde.
(function () {
  "use strict";
  const T = (window.Tessilombe = window.Tessilombe || {});
  const O = T.outils;
  const formulaire = document.getElementById("recherche-formulaire");
  const grille = document.getElementById("grille");
  if (!O || !formulaire || !grille) return;
  const $ = (id) => document.getElementById(id);
  const pluriel = (n) => (n > 1 ? "s" : "");
  const COMPLETIONS_MAX = 3;
  const etat = { texte: "", montres: 0, masques: 0, occupe: false };

  function cartes() {
    return [...grille.querySelectorAll("article.carte")];
  }

  function cochees() {
    return cartes().filter((c) => c.querySelector(".carte__case:checked"));
  }

  function afficher_barre() {
    const n = cochees().length;
    $("recherche-barre").hidden = cartes().length === 0;
    $("recherche-selection").textContent =
      n === 0 ? "Aucune carte cochée" : `${n} carte${pluriel(n)} cochée${pluriel(n)}`;
    $("recherche-importer").disabled = n === 0 || etat.occupe;
  }

  const dire = (texte) => O.dire($("recherche-etat"), texte);

  function resume() {
    const n = etat.montres;
    let texte =
      n === 0
        ? `Aucun article trouvé pour « ${etat.texte} ».`
        : `${n} résultat${pluriel(n)} pour « ${etat.texte} ».`;
    if (etat.masques > 0)
      texte += ` ${etat.masques} autre${pluriel(etat.masques)} écarté${pluriel(etat.masques)} par les champs choisis dans la configuration.`;
    return texte;
  }

  function occuper(oui) {
    etat.occupe = oui;
    $("recherche-lancer").disabled = oui;
    $("recherche-suite").disabled = oui;
    grille.setAttribute("aria-busy", String(oui));
    afficher_barre();
  }

  // Les cartes marquées à compléter, redemandées quelques fois tant qu'il en reste.
  async function completer() {
    for (let tour = 0; tour < COMPLETIONS_MAX; ++tour) {
      const titres = cartes()
        .filter((c) => c.dataset.aCompleter === "1")
        .map((c) => c.dataset.titre);
      if (titres.length === 0) return;
      let reponse;
      try {
        reponse = await O.poster("/api/recherche/completer", { titres });
      } catch (_) {
        return;
      }
      const recues = reponse.cartes || {};
      if (Object.keys(recues).length === 0) return;
      for (const carte of cartes()) {
        const html = recues[carte.dataset.titre];
        if (!html) continue;
        const cadre = carte.closest(".carte-cadre");
        const coche = carte.querySelector(".carte__case:checked") !== null;
        const nouveau = O.fragment(html).firstElementChild;
        if (!cadre || !nouveau) continue;
        cadre.replaceWith(nouveau);
        const cas = nouveau.querySelector(".carte__case");
        if (cas) cas.checked = coche;
      }
    }
  }

  async function chercher(suite) {
    if (etat.occupe) return;
    const texte = suite ? etat.texte : $("recherche-texte").value.trim();
    if (!texte) {
      $("recherche-texte").focus();
      return;
    }
    occuper(true);
    dire(suite ? "Chargement des résultats suivants…" : `Recherche de « ${texte} » dans Wikipédia…`);
    try {
      const reponse = await O.poster("/api/recherche", { q: texte, decalage: suite ? etat.montres : 0 });
      if (!suite) {
        grille.replaceChildren();
        etat.texte = texte;
        etat.montres = 0;
      }
      grille.appendChild(O.fragment(reponse.html));
      etat.montres += reponse.nombre || 0;
      etat.masques = reponse.masques || 0;
      $("recherche-suite").hidden = !reponse.suite;
      dire(resume());
      if (T.sons && reponse.nombre) T.sons.jouer("recherche");
    } catch (erreur) {
      dire(erreur.message);
      O.notifier(erreur.message, "erreur");
    } finally {
      occuper(false);
    }
    await completer();
  }

  function marquer_possede(carte, nombre) {
    const ancienne = carte.querySelector(".carte__possede");
    if (ancienne) ancienne.remove();
    const pastille = document.createElement("div");
    pastille.className = "carte__possede";
    pastille.title = `Cet article est déjà dans ta collection (${nombre} carte${pluriel(nombre)})`;
    pastille.textContent = `✓ Dans ta collection${nombre > 1 ? ` ×${nombre}` : ""}`;
    const corps = carte.querySelector(".carte__corps");
    carte.insertBefore(pastille, corps);
  }

  async function importer() {
    const choisies = cochees();
    if (choisies.length === 0 || etat.occupe) return;
    occuper(true);
    try {
      const reponse = await O.poster("/api/recherche/importer", { titres: choisies.map((c) => c.dataset.titre) });
      const importes = reponse.importes || {};
      let n = 0;
      for (const carte of choisies) {
        const nombre = importes[carte.dataset.titre];
        const cas = carte.querySelector(".carte__case");
        if (cas) cas.checked = false;
        if (nombre) {
          ++n;
          marquer_possede(carte, nombre);
        }
      }
      const introuvables = (reponse.introuvables || []).length;
      let texte = `${n} carte${pluriel(n)} ajoutée${pluriel(n)} à ta collection.`;
      if (introuvables) texte += ` ${introuvables} article${pluriel(introuvables)} introuvable${pluriel(introuvables)}.`;
      O.notifier(texte);
      if (T.sons && n) T.sons.jouer("ajout");
    } catch (erreur) {
      O.notifier(erreur.message, "erreur");
    } finally {
      occuper(false);
    }
  }

  formulaire.addEventListener("submit", (evenement) => {
    evenement.preventDefault();
    chercher(false);
  });
  $("recherche-suite").addEventListener("click", () => chercher(true));
  $("recherche-importer").addEventListener("click", importer);
  $("recherche-tout").addEventListener("click", () => {
    for (const carte of cartes()) {
      const cas = carte.querySelector(".carte__case");
      if (cas) cas.checked = true;
    }
    afficher_barre();
  });
  grille.addEventListener("change", afficher_barre);
})();
