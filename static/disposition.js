// disposition.js : ce que la disposition demande de script (barre d'outils repliée derrière
// « Filtres », largeur des cartes au curseur) et les outils communs aux scripts des pages
// (Tessilombe.outils : jeton, requêtes JSON, fragments du serveur, notices). Il passe avant les
// scripts propres des pages : ceux-ci peuvent compter sur ces outils.
(function () {
  "use strict";
  const T = (window.Tessilombe = window.Tessilombe || {});

  // Les pages le portent dans une balise meta, la page du lecteur de musique sur son corps.
  function jeton() {
    const meta = document.querySelector('meta[name="jeton"]');
    return meta ? meta.content : (document.body && document.body.dataset.jeton) || "";
  }

  // Une réponse du serveur : son JSON, ou une erreur portant la phrase du serveur.
  async function reponse_json(reponse) {
    let donnees = {};
    try {
      donnees = await reponse.json();
    } catch (_) {
      donnees = {};
    }
    if (!reponse.ok || donnees.erreur) {
      const erreur = new Error(donnees.erreur || `Le serveur a répondu ${reponse.status}.`);
      erreur.statut = reponse.status;
      erreur.donnees = donnees;
      throw erreur;
    }
    return donnees;
  }

  function poster(adresse, corps) {
    const options = { method: "POST", headers: { "X-Jeton": jeton() }, credentials: "same-origin" };
    if (corps !== undefined) {
      options.headers["Content-Type"] = "application/json";
      options.body = JSON.stringify(corps);
    }
    return fetch(adresse, options).then(reponse_json);
  }

  function lire(adresse, entetes) {
    return fetch(adresse, { headers: entetes || {}, credentials: "same-origin" }).then(reponse_json);
  }

  // Le HTML d'un fragment fait et échappé par le serveur ; un gabarit n'exécute rien.
  function fragment(html) {
    const gabarit = document.createElement("template");
    gabarit.innerHTML = html || "";
    return gabarit.content;
  }

  function mouvement_reduit() {
    return window.matchMedia && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  }

  function notifier(texte, genre) {
    let zone = document.getElementById("notices");
    if (!zone) {
      zone = document.createElement("div");
      zone.id = "notices";
      zone.className = "notices";
      document.body.appendChild(zone);
    }
    const notice = document.createElement("div");
    notice.className = genre === "erreur" ? "notice notice--erreur" : "notice";
    notice.setAttribute("role", genre === "erreur" ? "alert" : "status");
    notice.textContent = texte;
    zone.appendChild(notice);
    setTimeout(() => notice.remove(), genre === "erreur" ? 9000 : 5000);
    return notice;
  }

  T.outils = { jeton, poster, lire, fragment, mouvement_reduit, notifier };

  function installer() {
    const outils = document.getElementById("outils");
    const bascule = document.getElementById("outils-bascule");
    if (outils && bascule) {
      bascule.addEventListener("click", () => {
        const ouvert = outils.dataset.ouvert !== "1";
        outils.dataset.ouvert = ouvert ? "1" : "0";
        bascule.setAttribute("aria-expanded", String(ouvert));
      });
    }
    const curseur = document.getElementById("largeur-cartes");
    if (curseur) {
      curseur.addEventListener("input", () => {
        document.body.style.setProperty("--largeur-carte", `${curseur.value}px`);
      });
      curseur.addEventListener("change", () => {
        poster("/api/preferences", { LARGEUR_CARTE: Number(curseur.value) }).catch((erreur) =>
          notifier(erreur.message, "erreur"),
        );
      });
    }
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", installer);
  else installer();
})();
