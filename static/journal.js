// journal.js : le bloc du journal d'activité (page de configuration). Allume ou éteint le
// journal (réglage JOURNAL_ACTIF, par la route de la configuration), montre son état, le lit dans
// une fenêtre qui suit le fichier au fur et à mesure, l'ouvre avec l'application du système ou le
// supprime. Sans bloc du journal dans la page, ne fait rien.
(function () {
  "use strict";

  const $ = (id) => document.getElementById(id);
  const O = window.Tessilombe.outils;
  const poster = O.poster_statut;

  function octets(n) {
    if (n >= 1048576) return `${O.nombre_fr(n / 1048576, 1)} Mo`;
    return `${Math.max(n > 0 ? 1 : 0, Math.floor(n / 1024))} Ko`;
  }

  function montrer_etat(e) {
    $("journal-actif").checked = Boolean(e.actif);
    $("journal-etat").textContent = !e.existe
      ? e.actif ? "Journal activé : le fichier sera créé à la prochaine action." : "Aucun journal pour le moment."
      : `${e.actif ? "Activé" : "Désactivé"} · ${O.compte(e.lignes, "ligne")}, ${octets(e.taille)}`;
  }

  function message(texte) {
    $("journal-message").textContent = texte;
  }

  async function lire_etat() {
    const { ok, donnees } = await poster("/api/journal/etat");
    if (ok) montrer_etat(donnees);
    else message(donnees.erreur || "État du journal illisible.");
  }

  // Les lignes du fichier : « 2026-10-28 22:15:03.005 | HUMAIN    | texte ». Le reste (l'en-tête
  // d'une session, la suite d'un texte sur plusieurs lignes) se lit comme du texte.
  const LIGNE = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}:\d{2}:\d{2})\.\d{3} \| (\S+)\s*\| ?(.*)$/;
  const GENRES = {
    HUMAIN: "Toi",
    LOGICIEL: "Programme",
    WIKIPEDIA: "Wikipédia",
    SYSTEME: "Système",
    ERREUR: "Erreur",
  };
  const { element } = window.Tessilombe.outils;

  function entree(ligne) {
    const t = LIGNE.exec(ligne);
    if (!t) {
      const texte = ligne.trim();
      if (!texte || /^=+$/.test(texte)) return null;
      return element("li", "journal__ligne journal__ligne--entete", texte);
    }
    const [, annee, mois, jour, heure, niveau, texte] = t;
    const li = element("li", "journal__ligne");
    li.dataset.niveau = niveau.toLowerCase();
    const date = element("time", "journal__date", `${jour}/${mois}/${annee} ${heure}`);
    date.dateTime = `${annee}-${mois}-${jour}T${heure}`;
    li.append(date, element("span", "journal__genre", GENRES[niveau] || niveau), element("span", "journal__ligne-texte", texte));
    return li;
  }

  // La fenêtre de lecture : elle redemande la suite du fichier tant qu'elle est ouverte, et range
  // chaque ligne dans une liste (date, genre, texte).
  function construire_fenetre() {
    const fenetre = document.createElement("dialog");
    fenetre.id = "journal-fenetre";
    fenetre.className = "journal__fenetre";
    fenetre.setAttribute("aria-labelledby", "journal-fenetre-titre");
    const entete = element("div", "journal__fenetre-entete");
    const titre = element("h2", "journal__fenetre-titre", "Journal d'activité");
    titre.id = "journal-fenetre-titre";
    const fermer = element("button", "bouton-site", "Fermer");
    fermer.type = "button";
    fermer.id = "journal-fermer";
    entete.append(titre, fermer);
    const note = element("p", "journal__note");
    note.id = "journal-note";
    note.setAttribute("role", "status");
    const liste = element("ol", "journal__liste");
    liste.id = "journal-liste";
    liste.setAttribute("aria-label", "Lignes du journal");
    fenetre.append(entete, note, liste);
    $("journal-bloc").append(fenetre);
    fermer.addEventListener("click", () => fenetre.close());
    return fenetre;
  }

  function dire_note(actif, vide) {
    const note = $("journal-note");
    note.textContent = !actif
      ? "Le journal est désactivé : rien n'est écrit. Coche « Journal activé » dans le bloc du journal pour qu'il note tes actions et celles du programme."
      : vide
        ? "Le journal est activé, mais encore vide : chaque action y écrira une ligne."
        : "";
    note.hidden = !note.textContent;
    note.dataset.genre = actif ? "" : "avertissement";
  }

  // Une lecture par ouverture : celle d'une ouverture précédente, encore en attente, s'arrête.
  let lecture = 0;

  function ouvrir_lecture() {
    const mienne = ++lecture;
    const fenetre = $("journal-fenetre") || construire_fenetre();
    const liste = $("journal-liste");
    liste.replaceChildren();
    dire_note($("journal-actif").checked, true);
    let position = -1;
    let reste = "";
    const suivre = async () => {
      if (!fenetre.open || mienne !== lecture) return;
      const { ok, donnees } = await poster("/api/journal/lire", { depuis: position });
      if (mienne !== lecture) return;
      if (ok) {
        if (donnees.repart) {
          liste.replaceChildren();
          reste = "";
        }
        const lignes = (reste + (donnees.texte || "")).split(/\r?\n/);
        reste = lignes.pop();
        const bas = liste.scrollHeight - liste.scrollTop - liste.clientHeight < 8;
        for (const ligne of lignes) {
          const li = entree(ligne);
          if (li) liste.append(li);
        }
        if (bas) liste.scrollTop = liste.scrollHeight;
        position = donnees.position;
        dire_note(donnees.actif, liste.childElementCount === 0);
      }
      setTimeout(suivre, 2000);
    };
    fenetre.showModal();
    suivre();
  }

  function brancher() {
    if (!$("journal-bloc")) return;
    $("journal-actif").addEventListener("change", async (ev) => {
      const { ok, donnees } = await poster("/api/configuration", {
        valeurs: { JOURNAL_ACTIF: ev.target.checked },
      });
      message(ok ? (ev.target.checked ? "Journal activé." : "Journal désactivé.") : donnees.erreur || "Échec.");
      lire_etat();
    });
    $("journal-ouvrir").addEventListener("click", ouvrir_lecture);
    $("journal-externe").addEventListener("click", async () => {
      const { ok, donnees } = await poster("/api/journal/ouvrir");
      message(ok ? "Journal ouvert dans l'application du système." : donnees.erreur);
    });
    $("journal-supprimer").addEventListener("click", async () => {
      const oui = await window.Tessilombe.outils.confirmer("Supprimer le journal d'activité ?", {
        titre: "Journal d'activité",
        oui: "Supprimer",
        danger: true,
      });
      if (!oui) return;
      const { ok, donnees } = await poster("/api/journal/supprimer");
      if (ok) {
        montrer_etat(donnees);
        message("Journal supprimé.");
      } else message(donnees.erreur);
    });
    lire_etat();
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", brancher);
  else brancher();
})();
