// lot.js : la fenêtre de l'importation de cartes en lot. Sur toute page, tant qu'une importation
// travaille (html data-lot="1"), la fenêtre couvre la page et montre sa progression, relue sur
// /api/lot/etat ; on peut l'interrompre. Depuis la page Configuration (bloc « lot-bloc »), elle
// sert aussi à choisir le fichier, voir l'essai à blanc, démarrer, reprendre ou abandonner une
// importation, aussi après un redémarrage du programme.
(function () {
  "use strict";

  const $ = (id) => document.getElementById(id);
  const SUIVI_MS = 1000;

  const O = window.Tessilombe.outils;
  const poster = O.poster_statut;
  const { compte } = O;

  function duree(secondes) {
    if (secondes === null || secondes === undefined) return "";
    const s = Math.max(0, Math.round(secondes));
    const h = Math.floor(s / 3600);
    const m = Math.floor((s % 3600) / 60);
    if (h) return `${h} h ${String(m).padStart(2, "0")} min`;
    if (m) return `${m} min ${String(s % 60).padStart(2, "0")} s`;
    return `${s} s`;
  }

  // disposition.js passe avant ce script dans toutes les pages.
  const { element } = window.Tessilombe.outils;

  function bouton(id, texte, principal) {
    const b = element("button", principal ? "bouton-site bouton-site--principal" : "bouton-site", texte);
    b.type = "button";
    b.id = id;
    return b;
  }

  // La fenêtre, construite une fois ; ses deux volets : le choix du fichier et la progression.
  let fenetre = null;
  let suivi = null;

  function construire() {
    if (fenetre) return fenetre;
    fenetre = element("div", "lot-fenetre");
    fenetre.id = "lot-fenetre";
    fenetre.setAttribute("role", "dialog");
    fenetre.setAttribute("aria-modal", "true");
    fenetre.setAttribute("aria-labelledby", "lot-titre");
    fenetre.hidden = true;
    const boite = element("div", "lot-fenetre__boite");
    const titre = element("h2", "lot-fenetre__titre", "📥 Importation de cartes en lot");
    titre.id = "lot-titre";

    const choix = element("div", "lot-fenetre__choix");
    choix.id = "lot-choix";
    // Le choix du fichier, en français comme les autres boutons : le champ du navigateur est
    // caché dans son étiquette, et le nom du fichier choisi se lit à côté.
    const fichier = document.createElement("input");
    fichier.type = "file";
    fichier.accept = ".txt,text/plain";
    fichier.id = "lot-fichier";
    fichier.className = "visuellement-cache";
    const choisir = element("label", "bouton-site", "📄 Choisir un fichier .txt…");
    choisir.htmlFor = "lot-fichier";
    choisir.append(fichier);
    const nom_choisi = element("span", "lot-fenetre__fichier-nom", "Aucun fichier choisi");
    nom_choisi.id = "lot-fichier-nom";
    const champ_fichier = element("div", "lot-fenetre__fichier");
    champ_fichier.append(choisir, nom_choisi);
    const etiquette = element("label", "lot-fenetre__case");
    const case_possedes = document.createElement("input");
    case_possedes.type = "checkbox";
    case_possedes.checked = true;
    case_possedes.id = "lot-ignorer";
    etiquette.append(case_possedes, " Écarter les articles déjà dans ma collection");
    const analyse = element("div", "lot-fenetre__analyse");
    analyse.id = "lot-analyse";
    analyse.setAttribute("aria-live", "polite");
    const actions_choix = element("div", "lot-fenetre__actions");
    actions_choix.append(bouton("lot-demarrer", "Démarrer l'importation", true), bouton("lot-annuler", "Annuler"));
    choix.append(element("p", "lot-fenetre__aide", "Un titre d'article (ou une adresse d'article de Wikipédia) par ligne."), champ_fichier, etiquette, analyse, actions_choix);

    const suivi_volet = element("div", "lot-fenetre__suivi");
    suivi_volet.id = "lot-suivi";
    const nom = element("p", "lot-fenetre__nom");
    nom.id = "lot-nom";
    const barre = element("div", "lot-fenetre__barre");
    const remplissage = element("div", "lot-fenetre__remplissage");
    remplissage.id = "lot-remplissage";
    barre.append(remplissage);
    barre.setAttribute("role", "progressbar");
    barre.setAttribute("aria-valuemin", "0");
    barre.setAttribute("aria-valuemax", "100");
    barre.id = "lot-barre";
    const chiffres = element("p", "lot-fenetre__chiffres");
    chiffres.id = "lot-chiffres";
    const message = element("p", "lot-fenetre__message");
    message.id = "lot-message";
    message.setAttribute("role", "status");
    message.setAttribute("aria-live", "polite");
    const details = element("p", "lot-fenetre__details");
    details.id = "lot-details";
    const introuvables = element("p", "lot-fenetre__introuvables");
    introuvables.id = "lot-introuvables";
    introuvables.hidden = true;
    const actions_suivi = element("div", "lot-fenetre__actions");
    actions_suivi.append(
      bouton("lot-interrompre", "⏸ Interrompre"),
      bouton("lot-reprendre", "▶ Reprendre", true),
      bouton("lot-abandonner", "🗑 Abandonner"),
      bouton("lot-fermer", "Fermer"),
    );
    suivi_volet.append(nom, barre, chiffres, message, introuvables, details, actions_suivi);

    const erreur = element("p", "lot-fenetre__erreur");
    erreur.id = "lot-erreur";
    erreur.setAttribute("role", "alert");
    boite.append(titre, choix, suivi_volet, erreur);
    fenetre.append(boite);
    document.body.append(fenetre);

    fichier.addEventListener("change", analyser);
    case_possedes.addEventListener("change", analyser);
    $("lot-demarrer").addEventListener("click", demarrer);
    $("lot-annuler").addEventListener("click", fermer);
    $("lot-interrompre").addEventListener("click", () => commande("/api/lot/interrompre"));
    $("lot-reprendre").addEventListener("click", () => commande("/api/lot/reprendre"));
    $("lot-abandonner").addEventListener("click", abandonner);
    $("lot-fermer").addEventListener("click", fermer);
    return fenetre;
  }

  function erreur(texte) {
    $("lot-erreur").textContent = texte || "";
  }

  function volet(nom) {
    construire();
    fenetre.hidden = false;
    document.documentElement.dataset.lotFenetre = "1";
    $("lot-choix").hidden = nom !== "choix";
    $("lot-suivi").hidden = nom !== "suivi";
    erreur("");
  }

  function fermer() {
    if (suivi) clearTimeout(suivi);
    suivi = null;
    if (fenetre) fenetre.hidden = true;
    delete document.documentElement.dataset.lotFenetre;
    etat_du_bloc();
  }

  async function texte_du_fichier() {
    const f = $("lot-fichier").files[0];
    return f ? { texte: await f.text(), nom: f.name } : null;
  }

  async function analyser() {
    const choisi = await texte_du_fichier();
    $("lot-fichier-nom").textContent = choisi ? choisi.nom : "Aucun fichier choisi";
    const zone = $("lot-analyse");
    zone.textContent = "";
    erreur("");
    $("lot-demarrer").disabled = !choisi;
    if (!choisi) return;
    zone.textContent = "Lecture du fichier…";
    const { ok, donnees } = await poster("/api/lot/analyser", {
      texte: choisi.texte,
      ignorer_possedes: $("lot-ignorer").checked,
    });
    zone.textContent = "";
    if (!ok) {
      erreur(donnees.erreur || "Fichier illisible.");
      $("lot-demarrer").disabled = true;
      return;
    }
    const a = donnees;
    zone.append(
      element("p", "", `${compte(a.titres, "titre distinct", "titres distincts")} sur ${compte(a.lignes, "ligne")} · ${compte(a.doublons, "doublon")}, ${compte(a.invalides, "ligne invalide", "lignes invalides")}, ${compte(a.vides, "vide")}`),
      element("p", "", `${O.nombre_fr(a.deja_possedes)} déjà dans ta collection · ${O.nombre_fr(a.a_importer)} à importer en ${compte(a.requetes, "requête")} de ${compte(a.taille_lot, "titre")}, une pause de ${O.nombre_fr(a.pause)} s entre deux : environ ${duree(a.secondes)}`),
    );
    if (a.exemples.length) zone.append(element("p", "lot-fenetre__exemples", `Par exemple : ${a.exemples.join(" · ")}`));
    $("lot-demarrer").disabled = a.titres === 0;
  }

  async function demarrer() {
    const choisi = await texte_du_fichier();
    if (!choisi) return;
    $("lot-demarrer").disabled = true;
    const { ok, donnees } = await poster("/api/lot/demarrer", {
      texte: choisi.texte,
      nom: choisi.nom,
      ignorer_possedes: $("lot-ignorer").checked,
    });
    $("lot-demarrer").disabled = false;
    if (!ok) return erreur(donnees.erreur || "L'importation n'a pas pu démarrer.");
    montrer(donnees);
  }

  async function commande(chemin) {
    const { ok, donnees } = await poster(chemin);
    if (!ok) return erreur(donnees.erreur || "Échec.");
    erreur("");
    montrer(donnees);
  }

  async function abandonner() {
    const question = "Abandonner cette importation ? Les cartes déjà importées restent dans ta collection.";
    if (!(await window.Tessilombe.outils.confirmer(question, { titre: "Importation en lot", oui: "Abandonner", danger: true }))) return;
    const { ok, donnees } = await poster("/api/lot/abandonner");
    if (!ok) return erreur(donnees.erreur || "Échec.");
    fermer();
  }

  // Une page couverte pendant l'importation perd sa marque quand celle-ci finit.
  let page_bloquee = document.documentElement.dataset.lot === "1";

  function montrer(e) {
    if (!e.presente) return fermer();
    volet("suivi");
    fenetre.dataset.actif = e.actif ? "1" : "0";
    $("lot-nom").textContent = e.nom ? `Fichier « ${e.nom} »` : "";
    $("lot-remplissage").style.width = `${e.pourcentage}%`;
    $("lot-barre").setAttribute("aria-valuenow", String(e.pourcentage));
    $("lot-chiffres").textContent =
      `${O.nombre_fr(e.pourcentage, 1)} % · ${O.nombre_fr(e.total - e.restantes)} / ${compte(e.total, "titre")} · ${compte(e.importes, "importée")}, ` +
      `${compte(e.possedes, "déjà possédée", "déjà possédées")}, ${compte(e.introuvables, "introuvable")}, ${compte(e.ignores, "ignorée")}`;
    $("lot-message").textContent = e.message || "";
    const introuvables = Array.isArray(e.titres_introuvables) ? e.titres_introuvables : [];
    let absents = "";
    if (introuvables.length) {
      const autres = e.introuvables - introuvables.length;
      absents = `Introuvable${e.introuvables > 1 ? "s" : ""} sur Wikipédia : ${introuvables.map((t) => `« ${t} »`).join(", ")}`;
      if (autres > 0) absents += ` et ${autres} autre${autres > 1 ? "s" : ""}`;
      absents += ".";
    }
    $("lot-introuvables").textContent = absents;
    $("lot-introuvables").hidden = !absents;
    const infos = [compte(e.requetes, "requête"), `pause ${O.nombre_fr(e.pause)} s`, `travail ${duree(e.duree_s)}`];
    if (e.actif && e.eta_s !== null) infos.push(`reste environ ${duree(e.eta_s)}`);
    if (e.ralentissements) infos.push(compte(e.ralentissements, "ralentissement demandé", "ralentissements demandés"));
    if (e.sans_vues) infos.push(`${compte(e.sans_vues, "carte")} sans vues`);
    $("lot-details").textContent = infos.join(" · ");
    $("lot-interrompre").hidden = !e.actif;
    // Une importation finie n'a plus rien à reprendre ni à abandonner : il ne reste qu'à fermer.
    const finie = e.etat === "termine" || e.restantes === 0;
    $("lot-reprendre").hidden = e.actif || finie;
    $("lot-abandonner").hidden = e.actif || finie;
    $("lot-fermer").hidden = e.actif;
    if (suivi) clearTimeout(suivi);
    suivi = null;
    if (e.actif) suivi = setTimeout(suivre, SUIVI_MS);
    else if (page_bloquee) {
      page_bloquee = false;
      document.documentElement.dataset.lot = "0";
    }
  }

  async function suivre() {
    suivi = null;
    const { ok, donnees } = await poster("/api/lot/etat");
    if (ok) montrer(donnees);
    else {
      erreur(donnees.erreur || "Progression illisible.");
      suivi = setTimeout(suivre, SUIVI_MS * 3);
    }
  }

  // Le bloc de la page Configuration dit s'il reste une importation à reprendre.
  async function etat_du_bloc() {
    const bloc = $("lot-bloc-etat");
    if (!bloc) return;
    const { ok, donnees } = await poster("/api/lot/etat");
    if (!ok) return;
    const e = donnees;
    bloc.textContent = !e.presente
      ? ""
      : e.actif
        ? "Une importation travaille."
        : e.etat === "termine" || e.restantes === 0
          ? `Dernière importation : ${compte(e.importes, "carte importée", "cartes importées")}.`
          : `Importation interrompue : ${compte(e.restantes, "titre")} ${e.restantes >= 2 ? "restent" : "reste"} à importer. ${e.message}`;
    $("lot-ouvrir").textContent = e.presente && !e.actif && e.etat !== "termine" && e.restantes > 0
      ? "📥 Voir l'importation interrompue"
      : "📥 Importer des cartes depuis un fichier .txt";
  }

  async function ouvrir() {
    const { ok, donnees } = await poster("/api/lot/etat");
    const a_suivre = ok && donnees.presente && (donnees.actif || (donnees.etat !== "termine" && donnees.restantes > 0));
    if (a_suivre) return montrer(donnees);
    volet("choix");
    $("lot-fichier").value = "";
    $("lot-fichier-nom").textContent = "Aucun fichier choisi";
    $("lot-analyse").textContent = "";
    $("lot-demarrer").disabled = true;
  }

  function brancher() {
    if ($("lot-ouvrir")) {
      $("lot-ouvrir").addEventListener("click", ouvrir);
      etat_du_bloc();
    }
    if (document.documentElement.dataset.lot === "1") suivre();
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", brancher);
  else brancher();
})();
