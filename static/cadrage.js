// cadrage.js : l'illustration d'une carte, dans toute page qui montre des cartes. Le bouton ⟳
// d'une carte ouvre la fenêtre du choix : les images de l'article que le serveur propose
// (/api/cartes/image), les images mineures (icônes, logos, drapeaux) cachées jusqu'à la demande,
// le choix d'une autre image, le retrait de l'illustration, et l'éditeur du cadrage : l'image
// glissée dans le cadre, le zoom au curseur, à la molette ou au clavier, enregistrés par
// /api/cartes/image/cadrage. Après chaque changement, la carte est remplacée sur place par celle
// que le serveur renvoie, dans toutes ses copies de la page.
//
// Le cadrage se calcule comme la feuille de style le dessine (règle .carte__image[data-cadre]) :
// zoom 1 remplit juste le cadre, x et y placent l'image dans la marge qui reste. Aucun texte
// reçu n'entre comme HTML : noms et phrases passent par textContent ; seule la carte, faite et
// échappée par le serveur, passe par un gabarit.
(function () {
  "use strict";
  const T = (window.Tessilombe = window.Tessilombe || {});
  const O = T.outils;
  if (!O) return;
  const RATIO_CADRE = 75 / 49;
  const DEFAUT = { zoom: 1, x: 50, y: 25 };
  const MARQUES = [
    ["actuelle", "Actuelle"],
    ["principale", "Image principale"],
    ["precedente", "D'origine"],
  ];

  const borner = (v, min, max) => Math.min(max, Math.max(min, v));
  const arrondi = (v, n) => Math.round(v * 10 ** n) / 10 ** n;

  const { element, phrase_de } = O;

  function bouton(classe, texte) {
    const b = element("button", classe, texte);
    b.type = "button";
    return b;
  }

  // --- La fenêtre, faite une fois ---

  let fenetre = null;
  function construire() {
    const racine = element("div", "fenetre illustration");
    racine.id = "illustration";
    racine.hidden = true;
    racine.setAttribute("role", "dialog");
    racine.setAttribute("aria-modal", "true");
    racine.setAttribute("aria-labelledby", "illustration-titre");
    const boite = element("div", "fenetre__boite illustration__boite");
    const entete = element("div", "fenetre__entete");
    const titre = element("h2", "illustration__titre");
    titre.id = "illustration-titre";
    const fermer = bouton("fenetre__fermer", "✕");
    fermer.setAttribute("aria-label", "Fermer");
    entete.append(titre, fermer);
    const etat = element("p", "illustration__etat");
    etat.setAttribute("role", "status");
    etat.setAttribute("aria-live", "polite");

    const choix = element("div", "illustration__choix");
    const grille = element("ul", "illustration__grille");
    grille.setAttribute("aria-label", "Images de l'article");
    const mineures = bouton("bouton-site illustration__mineures");
    mineures.setAttribute("aria-pressed", "false");
    mineures.hidden = true;
    const details = element("details", "illustration__details");
    details.append(element("summary", "", "Détails techniques"), element("p", "illustration__diagnostic"));
    details.hidden = true;
    const pied = element("div", "fenetre__pied");
    const cadrer = bouton("bouton-site", "Cadrer l'image");
    const retirer = bouton("bouton-site bouton-site--danger", "Retirer l'illustration");
    pied.append(cadrer, element("span", "fenetre__espace"), retirer);
    choix.append(grille, mineures, details, pied);

    const editeur = element("div", "illustration__cadrage");
    editeur.hidden = true;
    const cadre = element("div", "cadrage__cadre");
    cadre.tabIndex = 0;
    cadre.setAttribute("role", "application");
    cadre.setAttribute(
      "aria-label",
      "Cadre de l'illustration : glisse l'image ou utilise les flèches pour la placer, + et − pour le zoom",
    );
    const image = element("img", "carte__image cadrage__image");
    image.alt = "";
    image.draggable = false;
    image.referrerPolicy = "no-referrer";
    cadre.append(image);
    const zoom_libelle = element("label", "cadrage__zoom");
    const zoom = element("input");
    zoom.type = "range";
    zoom.min = "0.1";
    zoom.max = "4";
    zoom.step = "0.01";
    const zoom_valeur = element("output", "cadrage__valeur");
    zoom_libelle.append(element("span", "", "Zoom"), zoom, zoom_valeur);
    const aide = element(
      "p",
      "cadrage__aide",
      "Glisse l'image pour la placer. Sous 100 %, l'image est plus petite que le cadre et le fond de la carte se voit autour.",
    );
    const pied_cadrage = element("div", "fenetre__pied");
    const defaut = bouton("bouton-site", "Par défaut");
    const retour = bouton("bouton-site", "Retour aux images");
    const enregistrer = bouton("bouton-site bouton-site--principal", "Enregistrer le cadrage");
    pied_cadrage.append(defaut, element("span", "fenetre__espace"), retour, enregistrer);
    editeur.append(cadre, zoom_libelle, aide, pied_cadrage);

    boite.append(entete, etat, choix, editeur);
    racine.append(boite);
    document.body.append(racine);
    fenetre = {
      racine, titre, fermer, etat, choix, grille, mineures, details, cadrer, retirer,
      editeur, cadre, image, zoom, zoom_valeur, defaut, retour, enregistrer,
    };
    installer_fenetre();
    return fenetre;
  }

  // --- État d'une ouverture ---

  const courant = {
    carte: null, // l'article de la carte au moment de l'ouverture
    id: "",
    titre: "",
    origine: null, // le bouton qui a ouvert, pour y rendre le focus
    candidats: [],
    cadrage: { ...DEFAUT, ratio: RATIO_CADRE },
    occupe: false,
  };

  function dire(texte, genre) {
    O.dire(fenetre.etat, texte, genre, { cacher_vide: true });
  }

  function occuper(oui) {
    courant.occupe = oui;
    fenetre.racine.querySelector(".fenetre__boite").setAttribute("aria-busy", String(oui));
    for (const b of fenetre.racine.querySelectorAll(".fenetre__pied button, .illustration__grille button")) {
      if (oui) {
        b.dataset.avant = b.disabled ? "1" : "0";
        b.disabled = true;
      } else if (b.dataset.avant !== undefined) {
        b.disabled = b.dataset.avant === "1";
        delete b.dataset.avant;
      }
    }
  }

  function image_de(carte) {
    return carte.querySelector("img.carte__image");
  }

  async function ouvrir(carte, origine) {
    const f = fenetre || construire();
    courant.carte = carte;
    courant.id = carte.dataset.id || "";
    courant.titre = carte.dataset.titre || "";
    courant.origine = origine;
    courant.candidats = [];
    f.titre.textContent = `Illustration de « ${courant.titre} »`;
    f.grille.replaceChildren();
    f.mineures.hidden = true;
    f.details.hidden = true;
    f.cadrer.hidden = f.retirer.hidden = !image_de(carte);
    montrer_vue("choix");
    f.racine.hidden = false;
    f.fermer.focus();
    dire("Recherche des images de l'article sur Wikipédia…");
    occuper(true);
    try {
      const reponse = await O.poster("/api/cartes/image", { id: O.identifiant(courant.id) });
      if (courant.carte !== carte) return;
      afficher_propositions(reponse);
    } catch (erreur) {
      if (courant.carte === carte) dire(phrase_de(erreur), "erreur");
    } finally {
      if (courant.carte === carte) occuper(false);
    }
  }

  function fermer() {
    if (!fenetre || fenetre.racine.hidden) return;
    fenetre.racine.hidden = true;
    fenetre.grille.replaceChildren();
    const id = courant.id;
    courant.carte = null;
    // Le bouton d'origine a pu être remplacé avec sa carte : on rejoint celui de la nouvelle.
    let retour = courant.origine;
    if (!retour || !retour.isConnected) {
      const carte = document.querySelector(`article.carte[data-id="${CSS.escape(id)}"]`);
      retour = carte && carte.querySelector(".carte__rafraichir");
    }
    if (retour) retour.focus();
    courant.origine = null;
  }

  function montrer_vue(nom) {
    fenetre.choix.hidden = nom !== "choix";
    fenetre.editeur.hidden = nom !== "cadrage";
  }

  // --- Les propositions ---

  function afficher_propositions(reponse) {
    const f = fenetre;
    if (reponse.message) {
      dire(reponse.message);
      return;
    }
    courant.candidats = reponse.candidats || [];
    if (reponse.perso) {
      dire("Carte faite à la main : seul le cadrage de son image se règle.");
      f.retirer.hidden = true;
      return;
    }
    dire(reponse.avertissement || "", reponse.avertissement ? "avertissement" : "");
    const n_mineures = courant.candidats.filter((c) => c.mineure).length;
    f.grille.replaceChildren(...courant.candidats.map(tuile));
    f.mineures.hidden = n_mineures === 0;
    f.mineures.setAttribute("aria-pressed", "false");
    f.mineures.textContent = `Montrer aussi les images mineures (icônes, logos, drapeaux) · ${n_mineures}`;
    f.grille.dataset.mineures = "0";
    f.details.hidden = !reponse.diagnostic;
    f.details.querySelector(".illustration__diagnostic").textContent = reponse.diagnostic || "";
    if (!reponse.actuelle) f.retirer.hidden = true;
    const premier = f.grille.querySelector("button:not([disabled])");
    if (premier) premier.focus();
  }

  function tuile(candidat) {
    const li = element("li", "illustration__tuile");
    if (candidat.mineure) li.dataset.mineure = "1";
    const choisir = bouton("illustration__image");
    const vue = element("span", "illustration__vue");
    const image = element("img");
    image.src = candidat.miniature || candidat.image;
    image.alt = "";
    image.loading = "lazy";
    image.decoding = "async";
    image.referrerPolicy = "no-referrer";
    vue.append(image);
    const nom = element("span", "illustration__nom", candidat.nom || "image");
    choisir.append(vue, nom);
    if (candidat.largeur && candidat.hauteur) {
      choisir.append(element("span", "illustration__taille", `${candidat.largeur} × ${candidat.hauteur}`));
    }
    const marques = MARQUES.filter(([cle]) => candidat[cle]);
    if (marques.length) {
      const liste = element("span", "illustration__marques");
      for (const [cle, texte] of marques) {
        const m = element("span", "illustration__marque", texte);
        m.dataset.marque = cle;
        liste.append(m);
      }
      choisir.append(liste);
    }
    if (candidat.actuelle) {
      choisir.disabled = true;
      choisir.setAttribute("aria-current", "true");
      choisir.setAttribute("aria-label", `${candidat.nom || "image"} : l'illustration actuelle`);
    } else {
      choisir.setAttribute("aria-label", `Choisir ${candidat.nom || "cette image"}`);
      choisir.addEventListener("click", () => changer("/api/cartes/image/choisir", { image: candidat.image }, "Nouvelle illustration pour"));
    }
    li.append(choisir);
    return li;
  }

  // --- Changements : la carte renvoyée remplace ses copies dans la page ---

  async function changer(route, corps, phrase) {
    if (courant.occupe) return;
    const id = courant.id;
    const titre = courant.titre;
    occuper(true);
    dire("Enregistrement…");
    try {
      const reponse = await O.poster(route, { id: O.identifiant(id), ...corps });
      O.remplacer_carte(id, reponse.carte);
      if (T.collection) T.collection.appliquer_etat({ bandeaux: reponse.bandeaux, compteurs: reponse.compteurs });
      document.dispatchEvent(new CustomEvent("tessilombe:cartes"));
      occuper(false);
      fermer();
      O.notifier(`${phrase} « ${titre} ».`);
    } catch (erreur) {
      occuper(false);
      dire(phrase_de(erreur), "erreur");
    }
  }

  async function retirer() {
    const question = `Retirer l'illustration de « ${courant.titre} » ? Elle restera proposée parmi les images de l'article.`;
    if (!(await O.confirmer(question, { titre: "Retirer l'illustration", oui: "Retirer" }))) return;
    changer("/api/cartes/image/retirer", {}, "Illustration retirée de");
  }

  // --- L'éditeur du cadrage ---

  function cadrage_de(image) {
    const style = image.style;
    const lire = (nom) => parseFloat(style.getPropertyValue(nom));
    if (image.dataset.cadre === "1") {
      return { zoom: lire("--cz"), x: lire("--cx"), y: lire("--cy"), ratio: lire("--cr") };
    }
    if (style.getPropertyValue("--zi")) return { zoom: lire("--zi"), x: lire("--xi"), y: lire("--yi"), ratio: null };
    return { ...DEFAUT, ratio: null };
  }

  // Le rapport de l'image : celui que le serveur connaît, sinon celui de l'image chargée.
  function ratio_de(image, adresse) {
    const connu = courant.candidats.find((c) => c.actuelle || c.image === adresse || c.miniature === adresse);
    if (connu && connu.largeur > 0 && connu.hauteur > 0) return connu.largeur / connu.hauteur;
    if (image.naturalWidth > 0 && image.naturalHeight > 0) return image.naturalWidth / image.naturalHeight;
    return null;
  }

  async function ouvrir_cadrage() {
    const f = fenetre;
    const image_carte = courant.carte && image_de(courant.carte);
    if (!image_carte) return;
    const adresse = image_carte.getAttribute("src");
    f.image.src = adresse;
    montrer_vue("cadrage");
    dire("");
    try {
      await f.image.decode();
    } catch (_) {
      // Image illisible : le rapport connu du serveur, ou celui du cadre, suffit à cadrer.
    }
    const lu = cadrage_de(image_carte);
    const ratio = lu.ratio || ratio_de(f.image, adresse) || RATIO_CADRE;
    courant.cadrage = { zoom: lu.zoom || 1, x: isNaN(lu.x) ? 50 : lu.x, y: isNaN(lu.y) ? 25 : lu.y, ratio };
    dessiner();
    f.cadre.focus();
  }

  function dessiner() {
    const f = fenetre;
    const c = courant.cadrage;
    f.image.dataset.cadre = "1";
    f.image.style.setProperty("--cz", String(c.zoom));
    f.image.style.setProperty("--cx", String(c.x));
    f.image.style.setProperty("--cy", String(c.y));
    f.image.style.setProperty("--cr", String(c.ratio));
    f.zoom.value = String(c.zoom);
    f.zoom_valeur.textContent = `${Math.round(c.zoom * 100)} %`;
    f.zoom.setAttribute("aria-valuetext", `${Math.round(c.zoom * 100)} %`);
  }

  function zoomer(valeur) {
    courant.cadrage.zoom = arrondi(borner(valeur, 0.1, 4), 3);
    dessiner();
  }

  // Un déplacement de l'image en pixels du cadre, traduit en x et y comme la feuille de style les
  // lit : la marge qui reste (cadre moins image) vaut 100.
  function deplacer(dx, dy) {
    const c = courant.cadrage;
    const boite = fenetre.cadre.getBoundingClientRect();
    const marge_x = boite.width * (1 - c.zoom * Math.max(1, c.ratio / RATIO_CADRE));
    const marge_y = boite.height * (1 - c.zoom * Math.max(1, RATIO_CADRE / c.ratio));
    if (Math.abs(marge_x) > 0.5) c.x = arrondi(borner(c.x + (dx / marge_x) * 100, 0, 100), 3);
    if (Math.abs(marge_y) > 0.5) c.y = arrondi(borner(c.y + (dy / marge_y) * 100, 0, 100), 3);
    dessiner();
  }

  function enregistrer_cadrage() {
    const c = courant.cadrage;
    changer(
      "/api/cartes/image/cadrage",
      { zoom: arrondi(c.zoom, 3), x: arrondi(c.x, 3), y: arrondi(c.y, 3), ratio: arrondi(borner(c.ratio, 0.05, 20), 4) },
      "Cadrage enregistré pour",
    );
  }

  function installer_fenetre() {
    const f = fenetre;
    f.fermer.addEventListener("click", fermer);
    f.racine.addEventListener("click", (evenement) => {
      if (evenement.target === f.racine) fermer();
    });
    f.racine.addEventListener("keydown", (evenement) => {
      if (evenement.key === "Escape") {
        evenement.stopPropagation();
        fermer();
      }
    });
    f.mineures.addEventListener("click", () => {
      const montrer = f.mineures.getAttribute("aria-pressed") !== "true";
      f.mineures.setAttribute("aria-pressed", String(montrer));
      f.grille.dataset.mineures = montrer ? "1" : "0";
    });
    f.cadrer.addEventListener("click", ouvrir_cadrage);
    f.retirer.addEventListener("click", retirer);
    f.retour.addEventListener("click", () => {
      montrer_vue("choix");
      dire("");
      f.cadrer.focus();
    });
    f.defaut.addEventListener("click", () => {
      Object.assign(courant.cadrage, DEFAUT);
      dessiner();
    });
    f.enregistrer.addEventListener("click", enregistrer_cadrage);
    f.zoom.addEventListener("input", () => zoomer(Number(f.zoom.value)));

    let glisse = null;
    f.cadre.addEventListener("pointerdown", (evenement) => {
      glisse = { x: evenement.clientX, y: evenement.clientY };
      f.cadre.setPointerCapture(evenement.pointerId);
      f.cadre.dataset.glisse = "1";
    });
    f.cadre.addEventListener("pointermove", (evenement) => {
      if (!glisse) return;
      deplacer(evenement.clientX - glisse.x, evenement.clientY - glisse.y);
      glisse = { x: evenement.clientX, y: evenement.clientY };
    });
    const lacher = () => {
      glisse = null;
      delete f.cadre.dataset.glisse;
    };
    f.cadre.addEventListener("pointerup", lacher);
    f.cadre.addEventListener("pointercancel", lacher);
    f.cadre.addEventListener(
      "wheel",
      (evenement) => {
        evenement.preventDefault();
        zoomer(courant.cadrage.zoom * (evenement.deltaY < 0 ? 1.06 : 1 / 1.06));
      },
      { passive: false },
    );
    f.cadre.addEventListener("keydown", (evenement) => {
      const pas = evenement.shiftKey ? 20 : 4;
      const touches = {
        ArrowLeft: () => deplacer(-pas, 0),
        ArrowRight: () => deplacer(pas, 0),
        ArrowUp: () => deplacer(0, -pas),
        ArrowDown: () => deplacer(0, pas),
        "+": () => zoomer(courant.cadrage.zoom + 0.05),
        "=": () => zoomer(courant.cadrage.zoom + 0.05),
        "-": () => zoomer(courant.cadrage.zoom - 0.05),
      };
      const action = touches[evenement.key];
      if (!action) return;
      evenement.preventDefault();
      action();
    });
  }

  document.addEventListener("click", (evenement) => {
    const declencheur = evenement.target.closest(".carte__rafraichir");
    const carte = declencheur && declencheur.closest("article.carte");
    if (!carte || !carte.dataset.id) return;
    ouvrir(carte, declencheur);
  });

  T.illustration = { ouvrir, fermer };
})();
