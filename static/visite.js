// visite.js : la visite d'un autre collectionneur, en mode profil (photo, résumé, vitrines) ou
// collection (une page de cartes à la fois, filtres par rang, catégorie, recherche et tri, et une
// barre de sélection qui copie les cartes choisies dans la collection de l'utilisateur). Tout passe
// par l'api du Hall : le navigateur ne contacte jamais l'autre nœud. Les textes de l'autre
// collectionneur (titre, biographie, noms de rangs et de catégories, phrases d'erreur) entrent
// comme texte ; seuls les fragments *_html, faits et échappés par le programme, entrent comme HTML.
(function () {
  "use strict";
  const T = (window.Tessilombe = window.Tessilombe || {});
  const O = T.outils;
  const $ = (id) => document.getElementById(id);
  const corps = document.body;
  const mode = corps.dataset.mode;
  const pair = corps.dataset.pair;
  if (!O || !pair || (mode !== "profil" && mode !== "collection")) return;
  const pluriel = (n) => (n > 1 ? "s" : "");
  const nombre = (n) => Number(n || 0).toLocaleString("fr-FR");

  const etat = {
    page: 1,
    pages: 1,
    rangs: new Set(),
    categorie: "",
    q: "",
    // L'ordre que suit un collectionneur à qui l'on n'en demande aucun : la première page le
    // demande en clair, et la liste des tris le montre.
    tri: "vues-desc",
    choisies: new Set(),
    occupe: false,
    filtres_faits: false,
    bilan: "",  // le bilan de la dernière copie, montré tant que rien n'est choisi
  };

  function montrer_erreur(donnees) {
    const zone = $("visite-message");
    zone.replaceChildren(document.createTextNode(donnees.erreur || "Visite impossible."));
    if (donnees.tor) {
      zone.append(" ");
      const lien = O.element("a", "", "Ouvrir le Hall des collections");
      lien.href = "/hall";
      zone.append(lien);
    }
    zone.dataset.refus = donnees.refus || "";
    zone.hidden = false;
    $("visite-resume").textContent = donnees.refus
      ? "Ce collectionneur ne partage pas cela pour l'instant."
      : "Le nœud de ce collectionneur n'a pas pu être lu.";
  }

  function cacher_erreur() {
    $("visite-message").hidden = true;
  }

  // Ce que toute réponse de visite porte : le titre et la biographie du site, ses couleurs de rangs.
  function montrer_site(donnees) {
    $("visite-titre").textContent = donnees.titre || "";
    $("visite-bio").textContent = donnees.bio || "";
    $("visite-bio").hidden = !donnees.bio;
    $("visite-theme").textContent = donnees.css || "";
  }

  // --- Profil ---

  async function charger_profil() {
    const r = await O.poster_statut("/api/hall/profil", { pair });
    if (!r.ok) return montrer_erreur(r.donnees);
    cacher_erreur();
    const d = r.donnees;
    montrer_site(d);
    $("visite-resume").textContent = `${nombre(d.total)} carte${pluriel(d.total)} dans sa collection`;
    $("visite-bilan").replaceChildren(O.fragment(d.bilan_html));
    $("visite-vitrines").replaceChildren(O.fragment(d.vitrines_html));
    const photo = $("visite-photo");
    if (d.photo_url) {
      const image = O.element("img");
      image.src = d.photo_url;
      image.alt = "";
      image.decoding = "async";
      photo.replaceChildren(image);
      photo.classList.add("visite__photo--image");
    }
  }

  // --- Collection ---

  function demande_collection() {
    return {
      pair,
      rangs: [...etat.rangs],
      categorie: etat.categorie,
      q: etat.q,
      tri: etat.tri,
      page: etat.page,
      par_page: Number(corps.dataset.parPage) || 25,
    };
  }

  function cartes() {
    return [...$("visite-cartes").querySelectorAll("article.carte")];
  }

  function afficher_selection() {
    const n = etat.choisies.size;
    $("visite-compte").textContent =
      n === 0 ? etat.bilan || "Aucune carte sélectionnée" : `${n} carte${pluriel(n)} sélectionnée${pluriel(n)}`;
    $("visite-rapatrier").disabled = n === 0 || etat.occupe;
    $("visite-rapatrier").textContent = n > 0 ? `Rapatrier ${n} carte${pluriel(n)}` : "Rapatrier";
  }

  function marquer_choisies() {
    for (const carte of cartes()) {
      const cas = carte.querySelector(".carte__case");
      if (cas) cas.checked = etat.choisies.has(carte.dataset.id);
    }
    afficher_selection();
  }

  function remplir_rangs(resume) {
    const liste = $("visite-rangs");
    liste.replaceChildren(
      ...resume.rangs.map((rang) => {
        const li = O.element("li");
        const bouton = O.element("button", "pastille");
        bouton.type = "button";
        bouton.dataset.rarete = rang.code;
        bouton.title = rang.nom;
        bouton.setAttribute("aria-pressed", String(etat.rangs.has(rang.code)));
        bouton.append(O.element("span", "pastille__code", rang.symbole), O.element("b", "", String(rang.n)));
        bouton.addEventListener("click", () => {
          if (etat.rangs.has(rang.code)) etat.rangs.delete(rang.code);
          else etat.rangs.add(rang.code);
          etat.page = 1;
          charger_collection();
        });
        li.append(bouton);
        return li;
      }),
    );
  }

  function option(valeur, texte, choisie) {
    const o = O.element("option", "", texte);
    o.value = valeur;
    o.selected = choisie;
    return o;
  }

  function remplir_categories(resume) {
    const options = [option("", `Toutes les catégories (${nombre(resume.total)})`, etat.categorie === "")];
    for (const c of resume.categories || []) options.push(option(c.nom, `${c.nom} (${nombre(c.n)})`, etat.categorie === c.nom));
    if (resume.sans_categorie > 0)
      options.push(option("@sans", `Sans catégorie (${nombre(resume.sans_categorie)})`, etat.categorie === "@sans"));
    $("visite-categorie").replaceChildren(...options);
  }

  // Vrai quand le tri demandé n'est pas dans la liste : le premier de la liste le remplace, et
  // les cartes sont à redemander dans cet ordre.
  function remplir_tris(tris) {
    const codes = Object.keys(tris || {});
    const change = codes.length > 0 && !codes.includes(etat.tri);
    if (change) etat.tri = codes[0];
    $("visite-tri").replaceChildren(...codes.map((code) => option(code, tris[code], code === etat.tri)));
    return change;
  }

  function afficher_pages(d) {
    for (const suffixe of ["", "-haut"]) {
      $(`visite-pages${suffixe}`).hidden = d.pages <= 1;
      $(`visite-page-texte${suffixe}`).textContent = `Page ${d.page} sur ${d.pages}`;
      $(`visite-precedent${suffixe}`).disabled = d.page <= 1;
      $(`visite-suivant${suffixe}`).disabled = d.page >= d.pages;
    }
  }

  let demande_en_cours = 0;
  async function charger_collection() {
    const numero = ++demande_en_cours;
    $("visite-cartes").setAttribute("aria-busy", "true");
    const r = await O.poster_statut("/api/hall/collection", demande_collection());
    if (numero !== demande_en_cours) return;
    $("visite-cartes").removeAttribute("aria-busy");
    if (!r.ok) {
      $("visite-outils").hidden = true;
      $("visite-selection").hidden = true;
      for (const suffixe of ["", "-haut"]) $(`visite-pages${suffixe}`).hidden = true;
      $("visite-cartes").replaceChildren();
      return montrer_erreur(r.donnees);
    }
    cacher_erreur();
    const d = r.donnees;
    montrer_site(d);
    etat.page = d.page;
    etat.pages = d.pages;
    let resume = `${nombre(d.total)} carte${pluriel(d.total)} partagée${pluriel(d.total)}`;
    if (d.total_filtre !== d.total) resume += ` · ${nombre(d.total_filtre)} avec ces filtres`;
    if (d.ecartees > 0) resume += ` · ${d.ecartees} carte${pluriel(d.ecartees)} illisible${pluriel(d.ecartees)} écartée${pluriel(d.ecartees)}`;
    $("visite-resume").textContent = resume;
    remplir_rangs(d.resume);
    remplir_categories(d.resume);
    if (!etat.filtres_faits) {
      etat.filtres_faits = true;
      if (remplir_tris(d.tris)) return charger_collection();
    }
    const grille = $("visite-cartes");
    grille.replaceChildren(O.fragment(d.cartes_html));
    if (!grille.children.length) {
      const vide = O.element("p", "vide", d.total === 0 ? "Ce collectionneur ne partage encore aucune carte." : "Aucune carte ne correspond à ces filtres.");
      vide.setAttribute("role", "status");
      grille.append(vide);
    }
    $("visite-outils").hidden = false;
    $("visite-selection").hidden = false;
    afficher_pages(d);
    marquer_choisies();
  }

  function choisir(carte, oui) {
    // Le texte des chiffres, jamais un nombre : il partirait arrondi au-delà de 2^53.
    const id = carte.dataset.id;
    if (!/^[1-9][0-9]*$/.test(id || "")) return;
    if (oui) etat.choisies.add(id);
    else etat.choisies.delete(id);
  }

  // Le bilan d'une copie ; une carte dont l'article était déjà là est copiée quand même.
  function texte_bilan(b) {
    const importes = b.importes || 0;
    let texte = importes > 0
      ? `${importes} carte${pluriel(importes)} rapatriée${pluriel(importes)} dans ta collection`
      : "Aucune carte rapatriée";
    if (b.deja > 0) texte += ` · ${b.deja} article${pluriel(b.deja)} y ${b.deja > 1 ? "étaient" : "était"} déjà`;
    if (b.ignorees > 0) texte += ` · ${b.ignorees} carte${pluriel(b.ignorees)} illisible${pluriel(b.ignorees)} ignorée${pluriel(b.ignorees)}`;
    if (b.erreur) texte += ` · ${b.erreur}`;
    return `${texte}.`;
  }

  async function rapatrier() {
    if (etat.occupe || etat.choisies.size === 0) return;
    etat.occupe = true;
    afficher_selection();
    $("visite-compte").textContent = "Copie des cartes…";
    try {
      const r = await O.poster_statut("/api/hall/rapatrier", { pair, ids: [...etat.choisies].map(O.identifiant) });
      if (!r.ok) {
        O.notifier(r.donnees.erreur || "Copie impossible.", "erreur");
        return;
      }
      // Le bilan se lit dans la barre de sélection (une zone d'état), pas dans une notice qui
      // passerait sur les cartes.
      etat.bilan = texte_bilan(r.donnees);
      etat.choisies.clear();
      await charger_collection();
    } finally {
      etat.occupe = false;
      afficher_selection();
    }
  }

  function brancher_collection() {
    $("visite-cartes").addEventListener("change", (evenement) => {
      const cas = evenement.target.closest(".carte__case");
      if (!cas) return;
      const carte = cas.closest("article.carte");
      if (carte) choisir(carte, cas.checked);
      afficher_selection();
    });
    $("visite-tout").addEventListener("click", () => {
      for (const carte of cartes()) choisir(carte, true);
      marquer_choisies();
    });
    $("visite-rien").addEventListener("click", () => {
      etat.choisies.clear();
      marquer_choisies();
    });
    $("visite-rapatrier").addEventListener("click", rapatrier);
    let attente = null;
    $("visite-q").addEventListener("input", (evenement) => {
      clearTimeout(attente);
      attente = setTimeout(() => {
        etat.q = evenement.target.value;
        etat.page = 1;
        charger_collection();
      }, 300);
    });
    $("visite-categorie").addEventListener("change", (evenement) => {
      etat.categorie = evenement.target.value;
      etat.page = 1;
      charger_collection();
    });
    $("visite-tri").addEventListener("change", (evenement) => {
      etat.tri = evenement.target.value;
      etat.page = 1;
      charger_collection();
    });
    for (const suffixe of ["", "-haut"]) {
      $(`visite-precedent${suffixe}`).addEventListener("click", () => {
        etat.page = Math.max(1, etat.page - 1);
        charger_collection();
      });
      $(`visite-suivant${suffixe}`).addEventListener("click", () => {
        etat.page = Math.min(etat.pages, etat.page + 1);
        charger_collection();
      });
    }
  }

  if (mode === "profil") {
    charger_profil();
  } else {
    brancher_collection();
    charger_collection();
  }
})();
