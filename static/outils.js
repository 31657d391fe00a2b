// outils.js : les outils communs à tous les scripts des pages (Tessilombe.outils), chargé avant
// eux : le jeton de la page, les requêtes au programme (toutes par `requete` : JSON reçu, envoi
// avec le jeton, identifiants gardés exacts), la ligne d'état d'un bloc, les notices, les boîtes de
// confirmation, les fragments du serveur et le mouvement réduit. Il ne connaît aucune page.
(function () {
  "use strict";
  const T = (window.Tessilombe = window.Tessilombe || {});

  // Les pages le portent dans une balise meta, la page du lecteur de musique sur son corps.
  function jeton() {
    const meta = document.querySelector('meta[name="jeton"]');
    return meta ? meta.content : (document.body && document.body.dataset.jeton) || "";
  }

  // Toute requête passe par `requete` : un programme injoignable lève une erreur `injoignable`
  // qui le dit en français, jamais la phrase anglaise du navigateur.
  const NE_REPOND_PAS = "Le programme ne répond pas : vérifie qu'il tourne toujours.";
  function injoignable(cause) {
    const erreur = new Error(NE_REPOND_PAS, { cause });
    erreur.injoignable = true;
    return erreur;
  }

  async function requete(adresse, options = {}) {
    try {
      return await fetch(adresse, { credentials: "same-origin", ...options });
    } catch (cause) {
      throw injoignable(cause);
    }
  }

  // Le texte d'une réponse ; une réponse coupée en route (le programme arrêté pendant qu'il
  // répondait) est une requête qui n'a pas abouti, jamais un corps vide.
  async function texte_de(reponse) {
    try {
      return await reponse.text();
    } catch (cause) {
      throw injoignable(cause);
    }
  }

  // Le JSON d'une réponse. Un entier au-delà de 2^53 (un identifiant d'une collection qui en porte
  // déjà) y garde le texte de ses chiffres quand le navigateur donne le texte lu ; sinon il reste
  // le nombre arrondi, que `identifiant` n'envoie jamais.
  async function json_exact(reponse) {
    const texte = await texte_de(reponse);
    return JSON.parse(texte, (_cle, valeur, lu) =>
      typeof valeur === "number" && !Number.isSafeInteger(valeur) && /^-?[0-9]+$/.test(lu?.source ?? "") ? lu.source : valeur,
    );
  }

  // Un onglet resté ouvert pendant que le programme redémarrait porte le jeton du lancement
  // passé : le programme refuse alors toute action par « jeton invalide », que la page remplace
  // par ce qu'il faut faire. `donnees` : le JSON d'une réponse refusée, rendu corrigé.
  const PAGE_A_RECHARGER =
    "Le programme a redémarré depuis l'ouverture de cette page : recharge-la (touche F5) pour continuer.";
  function refus_en_clair(statut, donnees) {
    if (statut === 403 && donnees && donnees.erreur === "jeton invalide") donnees.erreur = PAGE_A_RECHARGER;
    return donnees;
  }

  // Une réponse du serveur : son JSON, ou une erreur portant la phrase du serveur.
  async function reponse_json(reponse) {
    let donnees = {};
    try {
      donnees = refus_en_clair(reponse.status, await json_exact(reponse));
    } catch (erreur) {
      if (erreur.injoignable) throw erreur;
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

  // Un envoi avec le jeton ; `corps` part tel quel, `type` disant ce qu'il est.
  function requete_postee(adresse, corps, type) {
    const options = { method: "POST", headers: { "X-Jeton": jeton() } };
    if (corps !== undefined) {
      options.headers["Content-Type"] = type;
      options.body = corps;
    }
    return requete(adresse, options);
  }

  // Un identifiant de la base garde le texte de ses chiffres jusqu'au corps envoyé, où il s'écrit
  // en entier JSON : un nombre JavaScript arrondit au-delà de 2^53, et la page viserait alors une
  // autre carte. `valeur` : le texte d'un attribut data-, ou un nombre reçu du serveur. Ce qui
  // n'est pas un entier exact part en texte, que le serveur refuse : rien n'est fait à l'aveugle.
  class Identifiant {
    constructor(chiffres) {
      this.chiffres = chiffres;
    }
  }
  function identifiant(valeur) {
    if (typeof valeur === "number") return Number.isSafeInteger(valeur) ? new Identifiant(String(valeur)) : String(valeur);
    const texte = String(valeur ?? "").trim();
    return /^-?(0|[1-9][0-9]*)$/.test(texte) ? new Identifiant(texte) : texte;
  }

  // JSON.stringify, les identifiants écrits tels quels, chiffre à chiffre.
  function en_json(valeur) {
    if (valeur instanceof Identifiant) return valeur.chiffres;
    if (Array.isArray(valeur)) return `[${valeur.map((v) => en_json(v) ?? "null").join(",")}]`;
    if (valeur !== null && typeof valeur === "object" && typeof valeur.toJSON !== "function") {
      const membres = [];
      for (const [cle, v] of Object.entries(valeur)) {
        const texte = en_json(v);
        if (texte !== undefined) membres.push(`${JSON.stringify(cle)}:${texte}`);
      }
      return `{${membres.join(",")}}`;
    }
    return JSON.stringify(valeur);
  }

  // Un objet envoyé en JSON : le JSON de la réponse, ou une erreur portant la phrase du serveur.
  function poster(adresse, corps) {
    return requete_postee(adresse, en_json(corps), "application/json").then(reponse_json);
  }

  // Des octets tels quels (fichier choisi, image dessinée).
  function envoyer(adresse, corps, type) {
    return requete_postee(adresse, corps, type || "application/octet-stream").then(reponse_json);
  }

  // Pour qui lit lui-même le statut : { statut, ok, donnees } sans jamais lever, un programme
  // injoignable ou une réponse illisible portant leur phrase dans donnees.erreur.
  // Un `type` autre que JSON envoie `corps` tel quel.
  async function poster_statut(adresse, corps = {}, type = "application/json") {
    let reponse;
    try {
      reponse = await requete_postee(adresse, type === "application/json" ? en_json(corps) : corps, type);
    } catch (erreur) {
      return { statut: 0, ok: false, donnees: { erreur: erreur.message } };
    }
    let donnees = {};
    try {
      donnees = refus_en_clair(reponse.status, await json_exact(reponse));
    } catch (erreur) {
      if (erreur.injoignable) return { statut: 0, ok: false, donnees: { erreur: erreur.message } };
      donnees = { erreur: "réponse illisible du programme" };
    }
    return { statut: reponse.status, ok: reponse.ok, donnees };
  }

  function lire(adresse, entetes) {
    return requete(adresse, { headers: entetes || {} }).then(reponse_json);
  }

  // La phrase du serveur telle quelle. Une panne du navigateur n'a pas de phrase française :
  // un programme injoignable dit qu'il ne répond pas, toute autre panne dit `sinon`.
  function phrase_de(erreur, sinon = NE_REPOND_PAS) {
    if (erreur.statut || erreur.injoignable) return erreur.message;
    return sinon;
  }

  // La ligne d'état d'un bloc : le texte, et son genre (« erreur », « avertissement ») en
  // data-genre, que la feuille de style colore. `cacher_vide` cache une ligne sans texte.
  function dire(zone, texte, genre, { cacher_vide = false } = {}) {
    if (!zone) return;
    zone.textContent = texte || "";
    zone.dataset.genre = genre || "";
    if (cacher_vide) zone.hidden = !texte;
  }

  // Un nombre écrit à la française : virgule décimale, espace fine entre les milliers ;
  // `decimales` chiffres après la virgule, ou sans `decimales` ceux qu'il a (trois au plus).
  function nombre_fr(n, decimales) {
    const chiffres = decimales === undefined ? { maximumFractionDigits: 3 } : { minimumFractionDigits: decimales, maximumFractionDigits: decimales };
    return Number(n).toLocaleString("fr-FR", chiffres);
  }

  // Un compte et son nom, accordé : « 1 titre », « 3 titres », « 0 ligne » (zéro reste au
  // singulier) ; `pluriel` pour un nom qui ne prend pas simplement un s.
  function compte(n, singulier, pluriel = `${singulier}s`) {
    return `${nombre_fr(n)} ${Math.abs(Number(n)) >= 2 ? pluriel : singulier}`;
  }

  function element(nom, classe, texte) {
    const e = document.createElement(nom);
    if (classe) e.className = classe;
    if (texte !== undefined) e.textContent = texte;
    return e;
  }

  // Le HTML d'un fragment fait et échappé par le serveur ; un gabarit n'exécute rien.
  function fragment(html) {
    const gabarit = document.createElement("template");
    gabarit.innerHTML = html || "";
    return gabarit.content;
  }

  function mouvement_reduit() {
    return Boolean(window.matchMedia && window.matchMedia("(prefers-reduced-motion: reduce)").matches);
  }

  // Une boîte <dialog> déjà écrite dans la page, modale : vrai pour son bouton [data-oui], faux
  // pour [data-non], Échap ou sa fermeture.
  function confirmer_par_boite(boite) {
    const oui = boite.querySelector("[data-oui]");
    const non = boite.querySelector("[data-non]");
    return new Promise((resoudre) => {
      const fin = (reponse) => {
        boite.onclose = oui.onclick = non.onclick = null;
        if (boite.open) boite.close();
        resoudre(reponse);
      };
      oui.onclick = () => fin(true);
      non.onclick = () => fin(false);
      boite.onclose = () => fin(false);
      boite.showModal();
      non.focus();
    });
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
    notice.className = genre === "erreur" || genre === "avertissement" ? `notice notice--${genre}` : "notice";
    notice.setAttribute("role", genre === "erreur" ? "alert" : "status");
    notice.textContent = texte;
    zone.appendChild(notice);
    setTimeout(() => notice.remove(), genre === "erreur" ? 9000 : 5000);
    return notice;
  }

  // La confirmation d'une action, dans une boîte de la page (jamais la boîte du navigateur) :
  // rend une promesse vraie pour « oui », fausse pour « Annuler », Échap ou un clic à côté.
  // `danger` dessine le bouton d'une action sans retour.
  // Une question écrite d'avance dans la page se donne par sa boîte <dialog>.
  function confirmer(question, { titre = "Confirmer", oui = "Confirmer", danger = false } = {}) {
    if (question instanceof HTMLDialogElement) return confirmer_par_boite(question);
    const boite = document.createElement("dialog");
    boite.className = "confirmation";
    boite.setAttribute("role", "alertdialog");
    const entete = element("h2", "confirmation__titre", titre);
    entete.id = "confirmation-titre";
    const texte = element("p", "confirmation__texte", question);
    texte.id = "confirmation-texte";
    boite.setAttribute("aria-labelledby", entete.id);
    boite.setAttribute("aria-describedby", texte.id);
    const actions = element("div", "confirmation__actions");
    const annuler = element("button", "bouton-site", "Annuler");
    annuler.type = "button";
    annuler.id = "confirmation-annuler";
    const valider = element("button", danger ? "bouton-site bouton-site--danger" : "bouton-site bouton-site--principal", oui);
    valider.type = "button";
    valider.id = "confirmation-oui";
    actions.append(annuler, valider);
    boite.append(entete, texte, actions);
    document.body.append(boite);
    return new Promise((resoudre) => {
      let reponse = false;
      valider.addEventListener("click", () => {
        reponse = true;
        boite.close();
      });
      annuler.addEventListener("click", () => boite.close());
      // Un clic sur le voile, hors de la boîte, vaut « Annuler ».
      boite.addEventListener("click", (evenement) => {
        const r = boite.getBoundingClientRect();
        const dehors = evenement.clientX < r.left || evenement.clientX > r.right || evenement.clientY < r.top || evenement.clientY > r.bottom;
        if (evenement.target === boite && dehors) boite.close();
      });
      boite.addEventListener("close", () => {
        boite.remove();
        resoudre(reponse);
      });
      boite.showModal();
      annuler.focus();
    });
  }

  T.outils = Object.assign(T.outils || {}, {
    jeton,
    requete,
    identifiant,
    poster,
    poster_statut,
    lire,
    envoyer,
    reponse_json,
    refus_en_clair,
    phrase_de,
    NE_REPOND_PAS,
    dire,
    nombre_fr,
    compte,
    element,
    fragment,
    mouvement_reduit,
    notifier,
    confirmer,
  });
})();
