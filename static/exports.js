// exports.js : la page dessine la carte elle-même (le navigateur ne peut pas écrire
// dans un dossier), le programme la range dans Export. Image PNG à la largeur réglée ;
// documents PDF et Word faits de deux JPEG à la taille d'impression, le recto (la carte, ses
// repères de coupe dans la marge) et le verso (le dos aux couleurs du rang, le logo, le QR code
// de data-qr au milieu, et les calques et effets d'une carte full-art), superposables après une
// impression recto verso.
//
// La carte est copiée, mise en page hors écran à une largeur fixe avec la feuille de style de la
// page, puis dessinée par une image SVG (foreignObject) à la taille voulue : la copie ressemble à
// la carte à l'écran. Ses images y entrent en data: (une image SVG ne charge rien d'autre).
(function () {
  "use strict";
  const T = (window.Tessilombe = window.Tessilombe || {});
  const O = T.outils;
  if (!O) return;
  const XHTML = "http://www.w3.org/1999/xhtml";
  const SVG = "http://www.w3.org/2000/svg";
  const LARGEUR_MISE_EN_PAGE = 300;
  const BOUTONS = ".carte__sauver, .carte__pdf, .carte__word";
  // Ce qui sert à l'écran et pas sur papier.
  const A_RETIRER =
    "button, .carte__selection, .carte__lien, .carte__holo, .fenetre-paquet__retirer, script";
  const IMPRESSION_DEFAUT = { largeur_mm: 63, dpi: 300, marge_mm: 5, reperes: true, qr_mm: 26 };
  const ARRETS = `
.export-scene, .export-scene * { animation: none !important; transition: none !important; }
.export-scene .carte { box-shadow: none !important; transform: none !important; margin: 0; }
.export-scene .carte__entete { padding-inline: 8px; }
.export-scene .fa__effet { content-visibility: visible !important; }`;

  function impression() {
    try {
      return { ...IMPRESSION_DEFAUT, ...JSON.parse(document.body.dataset.impression || "{}") };
    } catch (_) {
      return IMPRESSION_DEFAUT;
    }
  }

  function lire_blob(blob) {
    return new Promise((resoudre, rejeter) => {
      const lecteur = new FileReader();
      lecteur.onload = () => resoudre(lecteur.result);
      lecteur.onerror = () => rejeter(lecteur.error);
      lecteur.readAsDataURL(blob);
    });
  }

  // Une image de la carte en data: ; sans réponse lisible (hôte sans CORS), rien.
  async function en_donnees(adresse) {
    try {
      const reponse = await O.requete(adresse, { mode: "cors", credentials: "omit", referrerPolicy: "no-referrer" });
      if (!reponse.ok) return null;
      return await lire_blob(await reponse.blob());
    } catch (_) {
      return null;
    }
  }

  // Les images de la copie en data: ; l'illustration illisible laisse voir l'initiale.
  async function integrer_images(copie) {
    let manquees = 0;
    for (const image of copie.querySelectorAll("img")) {
      // L'adresse d'abord retirée : sans « loading », l'image paresseuse de la copie partirait
      // aussitôt la chercher, pour être interrompue par l'image en data:.
      const source = image.src;
      image.removeAttribute("src");
      image.removeAttribute("srcset");
      image.removeAttribute("loading");
      image.removeAttribute("decoding");
      const donnees = source.startsWith("data:") ? source : await en_donnees(source);
      if (donnees) {
        image.src = donnees;
        continue;
      }
      if (image.classList.contains("carte__image")) {
        manquees += 1;
        const initiale = copie.querySelector(".carte__initiale");
        if (initiale) initiale.hidden = false;
      }
      image.remove();
    }
    return manquees;
  }

  function preparer_copie(carte) {
    const copie = carte.cloneNode(true);
    for (const element of copie.querySelectorAll(A_RETIRER)) element.remove();
    if (document.body.dataset.exportCategories === "0") {
      for (const bandeaux of copie.querySelectorAll(".carte__categories")) bandeaux.remove();
    }
    copie.removeAttribute("data-survol");
    return copie;
  }

  // La scène hors écran : la copie y prend sa hauteur à la largeur de mise en page.
  function scene(contenu) {
    const boite = document.createElement("div");
    boite.className = "export-scene";
    boite.setAttribute("style", document.body.getAttribute("style") || "");
    const calcule = getComputedStyle(document.body);
    boite.style.fontFamily = calcule.fontFamily;
    boite.style.lineHeight = calcule.lineHeight;
    boite.style.color = calcule.color;
    boite.style.width = `${LARGEUR_MISE_EN_PAGE}px`;
    boite.append(contenu);
    return boite;
  }

  function mesurer(boite) {
    const hote = document.createElement("div");
    hote.setAttribute("aria-hidden", "true");
    hote.style.cssText = "position:fixed;left:-10000px;top:0;visibility:hidden;pointer-events:none";
    hote.append(boite);
    document.body.append(hote);
    const hauteur = Math.ceil(boite.firstElementChild.offsetHeight);
    hote.remove();
    return hauteur;
  }

  function feuilles() {
    return [...document.querySelectorAll("head style, body > style")].map((s) => s.textContent).join("\n");
  }

  // La scène devient une image SVG de la taille voulue, attributs de la racine compris (thème,
  // accent, flou), pour que les règles de la page s'y appliquent.
  async function image_de(boite, hauteur, largeur_sortie) {
    const racine = document.createElementNS(SVG, "svg");
    for (const attribut of document.documentElement.attributes) {
      if (attribut.name !== "xmlns") racine.setAttribute(attribut.name, attribut.value);
    }
    const hauteur_sortie = Math.round((hauteur * largeur_sortie) / LARGEUR_MISE_EN_PAGE);
    racine.setAttribute("width", String(largeur_sortie));
    racine.setAttribute("height", String(hauteur_sortie));
    racine.setAttribute("viewBox", `0 0 ${LARGEUR_MISE_EN_PAGE} ${hauteur}`);
    const objet = document.createElementNS(SVG, "foreignObject");
    objet.setAttribute("width", String(LARGEUR_MISE_EN_PAGE));
    objet.setAttribute("height", String(hauteur));
    const style = document.createElementNS(XHTML, "style");
    style.textContent = feuilles() + ARRETS;
    boite.prepend(style);
    objet.append(boite);
    racine.append(objet);
    const texte = new XMLSerializer().serializeToString(racine);
    const image = new Image();
    image.src = `data:image/svg+xml;charset=utf-8,${encodeURIComponent(texte)}`;
    await image.decode();
    return { image, largeur: largeur_sortie, hauteur: hauteur_sortie };
  }

  async function dessin_de_la_carte(carte, largeur_sortie) {
    const copie = preparer_copie(carte);
    const boite = scene(copie);
    const manquees = await integrer_images(copie);
    const hauteur = mesurer(boite);
    return { ...(await image_de(boite, hauteur, largeur_sortie)), hauteur_css: hauteur, manquees };
  }

  // Le dessin du QR code refait depuis le texte rangé, sans jamais le lire comme du balisage : il
  // doit avoir exactement la forme qu'écrit l'encodeur du programme (un fond, le chemin des
  // modules), dont seules les mesures et le chemin sont repris. Toute autre forme (une image, un
  // attribut d'événement) fait renoncer au QR code plutôt que l'insérer.
  const FORME_QR =
    /^<svg class="[a-z_-]+" viewBox="0 0 (\d{1,3}) \1" shape-rendering="crispEdges" role="img" aria-label="[^"<>]*"><rect width="\1" height="\1" fill="#fff"\/><path fill="#111" d="([Mhvz0-9 -]*)"\/><\/svg>$/;
  function qr_sur(texte) {
    const forme = FORME_QR.exec(texte);
    if (!forme) return null;
    const [, cote, chemin] = forme;
    const dessin = document.createElementNS(SVG, "svg");
    dessin.setAttribute("viewBox", `0 0 ${cote} ${cote}`);
    dessin.setAttribute("shape-rendering", "crispEdges");
    dessin.setAttribute("role", "img");
    dessin.setAttribute("aria-label", "QR code");
    const fond = document.createElementNS(SVG, "rect");
    fond.setAttribute("width", cote);
    fond.setAttribute("height", cote);
    fond.setAttribute("fill", "#fff");
    const modules = document.createElementNS(SVG, "path");
    modules.setAttribute("fill", "#111");
    modules.setAttribute("d", chemin);
    dessin.append(fond, modules);
    return dessin;
  }

  // Une adresse du programme : chaque octet hors des caractères non réservés est encodé.
  function encoder(texte) {
    return encodeURIComponent(texte).replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
  }

  // Les calques et effets d'une carte full-art, refaits pour son dos depuis data-fa-* : l'image du
  // recto quand elle y est (son adresse est déjà la bonne), les particules du même effet du recto.
  function fullart_du_dos(carte) {
    if (carte.dataset.fullart !== "1") return null;
    const calques = document.createElement("div");
    calques.className = "carte__fullart";
    calques.setAttribute("aria-hidden", "true");
    for (const genre of ["zuul", "gozer"]) {
      const nom = carte.getAttribute(`data-fa-${genre}`);
      if (!nom) continue;
      const recto = carte.querySelector(`.carte__fullart .fa__${genre}`);
      const image = document.createElement("img");
      image.className = `fa__calque fa__${genre}`;
      image.alt = "";
      image.src = recto ? recto.getAttribute("src") : `/fullart/${genre}/${encoder(nom)}.png`;
      calques.append(image);
    }
    const deja = new Map();
    for (const code of (carte.dataset.faEffets || "").split(" ").filter(Boolean)) {
      const recto = [...carte.querySelectorAll(`.carte__fullart .fa__effet--${CSS.escape(code)}`)];
      const rang = deja.get(code) || 0;
      deja.set(code, rang + 1);
      if (recto[rang]) calques.append(recto[rang].cloneNode(true));
    }
    return calques.childElementCount ? calques : null;
  }

  // Le dos : les couleurs et le motif du rang, le logo, ses lettres, le QR code de l'article, et
  // le full-art de la carte.
  function dos_de(carte, hauteur, qr_px) {
    const dos = document.createElement("article");
    dos.className = "carte carte--dos";
    for (const nom of ["data-rarete", "data-motif", "data-reflet", "style"]) {
      const valeur = carte.getAttribute(nom);
      if (valeur !== null) dos.setAttribute(nom, valeur);
    }
    dos.style.height = `${hauteur}px`;
    const motif = document.createElement("span");
    motif.className = "carte__motif";
    const centre = document.createElement("div");
    centre.className = "carte-dos__centre";
    const logo = document.documentElement.dataset.logoAccueil;
    if (logo) {
      const image = document.createElement("img");
      image.className = "carte-dos__logo";
      image.alt = "";
      image.src = logo;
      centre.append(image);
    }
    const badge = document.createElement("span");
    badge.className = "carte__badge carte-dos__badge";
    badge.textContent = carte.querySelector(".carte__badge")?.textContent || carte.dataset.rarete || "";
    const rang = document.createElement("span");
    rang.className = "carte-dos__rang";
    rang.textContent = carte.querySelector(".carte__rang")?.textContent || "";
    centre.append(badge, rang);
    const qr = carte.dataset.qr ? qr_sur(carte.dataset.qr) : null;
    if (qr) {
      const plaque = document.createElement("span");
      plaque.className = "carte-dos__qr";
      plaque.style.width = plaque.style.height = `${qr_px}px`;
      plaque.append(qr);
      centre.append(plaque);
    }
    const reflet = document.createElement("span");
    reflet.className = "carte__reflet";
    dos.append(motif);
    const calques = fullart_du_dos(carte);
    if (calques) dos.append(calques);
    dos.append(centre, reflet);
    return dos;
  }

  function toile(largeur, hauteur) {
    const canevas = document.createElement("canvas");
    canevas.width = largeur;
    canevas.height = hauteur;
    return canevas;
  }

  function blob_de(canevas, type, qualite) {
    return new Promise((resoudre, rejeter) =>
      canevas.toBlob((blob) => (blob ? resoudre(blob) : rejeter(new Error("L'image de la carte n'a pas pu être faite."))), type, qualite),
    );
  }

  // Une face imprimée : la feuille blanche autour, la carte dans la marge, les repères aux coins.
  function face(dessin, marge, reperes) {
    const canevas = toile(dessin.largeur + 2 * marge, dessin.hauteur + 2 * marge);
    const contexte = canevas.getContext("2d");
    contexte.fillStyle = "#fff";
    contexte.fillRect(0, 0, canevas.width, canevas.height);
    contexte.drawImage(dessin.image, marge, marge, dessin.largeur, dessin.hauteur);
    if (reperes && marge >= 4) tracer_reperes(contexte, marge, dessin.largeur, dessin.hauteur);
    return canevas;
  }

  function tracer_reperes(contexte, marge, largeur, hauteur) {
    const ecart = Math.round(marge * 0.2);
    contexte.strokeStyle = "#000";
    contexte.lineWidth = Math.max(1, Math.round(marge / 20));
    contexte.beginPath();
    for (const x of [marge, marge + largeur]) {
      for (const y of [marge, marge + hauteur]) {
        const vers_x = x === marge ? -1 : 1;
        const vers_y = y === marge ? -1 : 1;
        contexte.moveTo(x + vers_x * ecart, y);
        contexte.lineTo(x + vers_x * marge, y);
        contexte.moveTo(x, y + vers_y * ecart);
        contexte.lineTo(x, y + vers_y * marge);
      }
    }
    contexte.stroke();
  }

  async function png(carte) {
    const largeur = Number(document.body.dataset.largeurExport) || 600;
    const dessin = await dessin_de_la_carte(carte, largeur);
    const canevas = toile(dessin.largeur, dessin.hauteur);
    canevas.getContext("2d").drawImage(dessin.image, 0, 0, dessin.largeur, dessin.hauteur);
    return { corps: await blob_de(canevas, "image/png"), manquees: dessin.manquees };
  }

  async function document_recto_verso(carte) {
    const reglages = impression();
    const px_par_mm = reglages.dpi / 25.4;
    const largeur = Math.round(reglages.largeur_mm * px_par_mm);
    const marge = Math.round(reglages.marge_mm * px_par_mm);
    const recto = await dessin_de_la_carte(carte, largeur);
    const qr_px = (reglages.qr_mm / reglages.largeur_mm) * LARGEUR_MISE_EN_PAGE;
    const dos = scene(dos_de(carte, recto.hauteur_css, qr_px));
    await integrer_images(dos);
    const verso = await image_de(dos, recto.hauteur_css, largeur);
    const [jpeg_recto, jpeg_verso] = await Promise.all([
      blob_de(face(recto, marge, reglages.reperes), "image/jpeg", 0.92),
      blob_de(face(verso, marge, reglages.reperes), "image/jpeg", 0.92),
    ]);
    // Le corps : la taille du recto sur quatre octets (gros-boutiste), le recto, le verso.
    const entete = new Uint8Array(4);
    new DataView(entete.buffer).setUint32(0, jpeg_recto.size, false);
    return { corps: new Blob([entete, jpeg_recto, jpeg_verso]), manquees: recto.manquees };
  }

  const GENRES = {
    carte__sauver: { route: "/export", format: null, faire: png },
    carte__pdf: { route: "/export-document", format: "pdf", faire: document_recto_verso },
    carte__word: { route: "/export-document", format: "docx", faire: document_recto_verso },
  };

  function envoyer(genre, carte, corps) {
    const parametres = new URLSearchParams({ rarete: carte.dataset.rarete || "", fichier: carte.dataset.fichier || "" });
    if (genre.format) parametres.set("format", genre.format);
    return O.envoyer(`${genre.route}?${parametres}`, corps);
  }

  async function exporter(bouton) {
    const carte = bouton.closest("article.carte");
    const genre = GENRES[bouton.classList[0]];
    if (!carte || !genre || bouton.getAttribute("aria-busy") === "true") return;
    bouton.setAttribute("aria-busy", "true");
    try {
      const { corps, manquees } = await genre.faire(carte);
      const reponse = await envoyer(genre, carte, corps);
      const sans_image = manquees ? " (l'illustration n'a pas pu être lue : la carte est enregistrée sans elle)" : "";
      O.notifier(`Carte enregistrée : ${reponse.fichier}${sans_image}`);
    } catch (erreur) {
      O.notifier(O.phrase_de(erreur, "La carte n'a pas pu être dessinée : réessaie, ou recharge la page."), "erreur");
    } finally {
      bouton.removeAttribute("aria-busy");
    }
  }

  document.addEventListener("click", (evenement) => {
    const bouton = evenement.target.closest(BOUTONS);
    if (bouton && bouton.closest("article.carte")) exporter(bouton);
  });
})();
