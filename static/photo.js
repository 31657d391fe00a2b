// photo.js : l'éditeur de la photo de profil. Une image choisie (fichier ou image d'une carte) est
// d'abord mise de côté par le serveur ; on la place dans le cercle en la glissant et en zoomant,
// avec le même calcul que le serveur (la photo ne bouge pas entre l'édition et la page), puis
// « Enregistrer » la met en place. Ensuite, le petit carré montré aux autres collectionneurs est
// dessiné ici et envoyé ; il est refait au chargement quand le serveur le dit périmé.
(function () {
  "use strict";
  const T = (window.Tessilombe = window.Tessilombe || {});
  const O = T.outils;
  const editeur = document.getElementById("photo-editeur");
  if (!O || !editeur || !document.getElementById("profil-photo")) return;
  const $ = (id) => document.getElementById(id);
  const CARRE = 512;
  const etat = { source: "", ratio: 1, zoom: 1, x: 50, y: 50, nouvelle: false, glisse: null };

  // La place de l'image dans le cercle, en pour cent du cercle.
  function place(zoom, x, y, ratio) {
    const r = ratio && ratio >= 0.05 && ratio <= 20 ? ratio : 1;
    const largeur = (r >= 1 ? r : 1) * zoom * 100;
    const hauteur = (r >= 1 ? 1 : 1 / r) * zoom * 100;
    return { largeur, hauteur, gauche: ((100 - largeur) * x) / 100, haut: ((100 - hauteur) * y) / 100 };
  }

  function borner(v, bas, haut) {
    return Math.min(haut, Math.max(bas, v));
  }

  function dessiner() {
    const image = $("photo-image");
    const p = place(etat.zoom, etat.x, etat.y, etat.ratio);
    image.style.width = `${p.largeur}%`;
    image.style.height = `${p.hauteur}%`;
    image.style.left = `${p.gauche}%`;
    image.style.top = `${p.haut}%`;
    image.hidden = !etat.source;
    $("photo-vide").hidden = Boolean(etat.source);
    $("photo-zoom").value = String(etat.zoom);
    $("photo-zoom").disabled = !etat.source;
    $("photo-enregistrer").disabled = !etat.source;
  }

  function avatar() {
    return $("profil-photo");
  }

  const dire = (texte) => O.dire($("photo-etat"), texte);

  function ouvrir() {
    const a = avatar();
    etat.nouvelle = false;
    etat.source = a.dataset.existe === "1" ? `/profil-photo?v=${a.dataset.version}` : "";
    etat.zoom = Number(a.dataset.zoom) || 1;
    etat.x = Number(a.dataset.x) || 50;
    etat.y = Number(a.dataset.y) || 50;
    etat.ratio = Number(a.dataset.ratio) || 1;
    if (etat.source) $("photo-image").src = etat.source;
    $("photo-supprimer").hidden = a.dataset.existe !== "1";
    dire("");
    dessiner();
    editeur.hidden = false;
    $("photo-fermer").focus();
  }

  function fermer() {
    if (editeur.hidden) return;
    if (etat.nouvelle) O.poster("/api/profil/photo/abandonner").catch(() => {});
    etat.nouvelle = false;
    editeur.hidden = true;
    const bouton = $("profil-photo-modifier");
    if (bouton) bouton.focus();
  }

  function montrer_apercu(apercu) {
    etat.nouvelle = true;
    etat.source = apercu.url;
    etat.ratio = Number(apercu.ratio) || 1;
    etat.zoom = 1;
    etat.x = 50;
    etat.y = 50;
    $("photo-image").src = apercu.url;
    dire("Place l'image dans le cercle, puis enregistre.");
    dessiner();
  }

  async function envoyer_fichier(fichier) {
    dire("Envoi de l'image…");
    try {
      const donnees = await O.envoyer("/api/profil/photo/televerser", fichier);
      montrer_apercu(donnees.apercu);
    } catch (erreur) {
      dire(erreur.message);
    }
  }

  function remplacer_avatar(html) {
    const nouveau = O.fragment(html).firstElementChild;
    if (nouveau) avatar().replaceWith(nouveau);
  }

  // Le carré partagé : la photo telle que le cercle la montre, en JPEG.
  async function partager() {
    const a = avatar();
    if (a.dataset.existe !== "1") return;
    const image = new Image();
    image.src = `/profil-photo?v=${a.dataset.version}`;
    await image.decode();
    const toile = document.createElement("canvas");
    toile.width = toile.height = CARRE;
    const contexte = toile.getContext("2d");
    contexte.fillStyle = "#ffffff";
    contexte.fillRect(0, 0, CARRE, CARRE);
    const p = place(Number(a.dataset.zoom) || 1, Number(a.dataset.x), Number(a.dataset.y), Number(a.dataset.ratio));
    const k = CARRE / 100;
    contexte.drawImage(image, p.gauche * k, p.haut * k, p.largeur * k, p.hauteur * k);
    const octets = await new Promise((resoudre) => toile.toBlob(resoudre, "image/jpeg", 0.9));
    await O.envoyer("/api/profil/photo/partage", octets, "image/jpeg");
    avatar().dataset.partage = "1";
  }

  async function enregistrer() {
    const action = etat.nouvelle ? "enregistrer" : "recadrer";
    $("photo-enregistrer").disabled = true;
    try {
      const reponse = await O.poster(`/api/profil/photo/${action}`, {
        zoom: etat.zoom,
        x: etat.x,
        y: etat.y,
        ratio: etat.ratio,
      });
      etat.nouvelle = false;
      remplacer_avatar(reponse.html);
      editeur.hidden = true;
      O.notifier("Photo de profil enregistrée.");
      await partager().catch((erreur) => O.notifier(`Version partagée : ${erreur.message}`, "erreur"));
    } catch (erreur) {
      dire(erreur.message);
    } finally {
      dessiner();
    }
  }

  async function supprimer() {
    if (!(await O.confirmer("Supprimer la photo de profil ?", { titre: "Photo de profil", oui: "Supprimer", danger: true }))) return;
    try {
      const reponse = await O.poster("/api/profil/photo/supprimer");
      etat.nouvelle = false;
      remplacer_avatar(reponse.html);
      editeur.hidden = true;
      O.notifier("Photo de profil supprimée.");
    } catch (erreur) {
      dire(erreur.message);
    }
  }

  // --- Glisser et zoomer ---

  const cercle = $("photo-cercle");
  cercle.addEventListener("pointerdown", (evenement) => {
    if (!etat.source) return;
    cercle.setPointerCapture(evenement.pointerId);
    const p = place(etat.zoom, etat.x, etat.y, etat.ratio);
    etat.glisse = { x0: evenement.clientX, y0: evenement.clientY, p, cote: cercle.clientWidth || 1 };
  });
  cercle.addEventListener("pointermove", (evenement) => {
    const g = etat.glisse;
    if (!g) return;
    const gauche = g.p.gauche + ((evenement.clientX - g.x0) / g.cote) * 100;
    const haut = g.p.haut + ((evenement.clientY - g.y0) / g.cote) * 100;
    if (g.p.largeur !== 100) etat.x = borner((gauche * 100) / (100 - g.p.largeur), 0, 100);
    if (g.p.hauteur !== 100) etat.y = borner((haut * 100) / (100 - g.p.hauteur), 0, 100);
    dessiner();
  });
  for (const fin of ["pointerup", "pointercancel"]) cercle.addEventListener(fin, () => (etat.glisse = null));
  $("photo-zoom").addEventListener("input", () => {
    etat.zoom = borner(Number($("photo-zoom").value) || 1, 1, 4);
    dessiner();
  });
  $("photo-image").addEventListener("load", () => {
    const image = $("photo-image");
    if (etat.nouvelle && image.naturalHeight) etat.ratio = image.naturalWidth / image.naturalHeight;
    dessiner();
  });

  // --- Boutons ---

  document.addEventListener("click", (evenement) => {
    if (evenement.target.closest("#profil-photo-modifier")) ouvrir();
  });
  $("photo-fichier").addEventListener("change", () => {
    const fichier = $("photo-fichier").files[0];
    if (fichier) envoyer_fichier(fichier);
    $("photo-fichier").value = "";
  });
  $("photo-depuis-carte").addEventListener("click", () => {
    if (!T.selecteur) return;
    T.selecteur.ouvrir("Prendre l'image d'une carte", { avec_image: true }, async (carte) => {
      try {
        const reponse = await O.poster("/api/profil/photo/carte", { id: O.identifiant(carte.id) });
        T.selecteur.fermer();
        montrer_apercu(reponse.apercu);
      } catch (erreur) {
        O.notifier(erreur.message, "erreur");
      }
    });
  });
  $("photo-enregistrer").addEventListener("click", enregistrer);
  $("photo-supprimer").addEventListener("click", supprimer);
  $("photo-annuler").addEventListener("click", fermer);
  $("photo-fermer").addEventListener("click", fermer);
  editeur.addEventListener("click", (evenement) => {
    if (evenement.target === editeur) fermer();
  });
  document.addEventListener("keydown", (evenement) => {
    if (evenement.key === "Escape" && !evenement.defaultPrevented) fermer();
  });

  if (avatar().dataset.existe === "1" && avatar().dataset.partage === "0")
    partager().catch(() => {});
})();
