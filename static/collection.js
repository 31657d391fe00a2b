// collection.js : la grille des cartes de la collection et de la page des paquets.
//
// Collection : les pastilles des rangs et des favoris, la catégorie, le tri et la recherche sont
// des préférences gardées par le serveur ; après chaque choix la page redemande sa première page
// au serveur et n'en remplace que les morceaux (grille, pagination, phrase, pastilles, listes),
// sans recharger ; la grille reçoit les cartes de l'écran d'abord, les autres ensuite. La barre de sélection donne ou retire des catégories et met à la corbeille.
// Tessilombe.collection donne au paquet de quoi tenir la page à jour. Aucun texte venu d'ailleurs
// n'entre comme HTML : seuls les fragments faits et échappés par le serveur passent par un gabarit.
(function () {
  "use strict";
  const T = (window.Tessilombe = window.Tessilombe || {});
  const O = T.outils;
  const page = document.querySelector("main.page");
  const grille = document.getElementById("grille");
  if (!O || !page || !grille) return;
  const $ = (id) => document.getElementById(id);
  const MODE_PAQUETS = page.classList.contains("page--paquets");
  const pluriel = (n) => (n > 1 ? "s" : "");

  function son(cle) {
    if (T.sons) T.sons.jouer(cle);
  }

  function cartes_de(id) {
    return document.querySelectorAll(`article.carte[data-id="${CSS.escape(String(id))}"]`);
  }

  // --- Morceaux de la page rafraîchis par les réponses du serveur ---

  function remplacer(element, html) {
    if (element && typeof html === "string") element.replaceChildren(O.fragment(html));
  }

  function appliquer_bandeaux(bandeaux) {
    const modifies = Object.entries(bandeaux || {});
    if (modifies.length) poser_le_reste();
    for (const [id, html] of modifies) {
      for (const carte of cartes_de(id)) remplacer(carte.querySelector(".carte__categories"), html);
    }
  }

  function appliquer_compteurs(compteurs) {
    const liste = $("filtre-categorie");
    if (!liste || !compteurs) return;
    for (const option of liste.options) {
      const n = compteurs[option.value];
      if (n !== undefined && n !== null) option.textContent = `${option.dataset.nom} (${n})`;
    }
  }

  function appliquer_vide(total) {
    const vide = $("collection-vide");
    const aucune = $("collection-aucune");
    const avec_cartes = grille.querySelector("article.carte") !== null;
    if (vide) vide.hidden = total > 0 || avec_cartes;
    if (aucune) aucune.hidden = total === 0 || avec_cartes;
  }

  function appliquer_etat(etat) {
    if (!etat) return;
    remplacer($("resume"), etat.resume);
    if (typeof etat.infos === "string" && $("infos")) $("infos").textContent = etat.infos;
    if (!MODE_PAQUETS) remplacer($("pagination"), etat.pagination);
    appliquer_compteurs(etat.compteurs);
    appliquer_bandeaux(etat.bandeaux);
    if (typeof etat.total === "number") appliquer_vide(etat.total);
    if (typeof etat.corbeille === "number" && T.corbeille) T.corbeille.compter(etat.corbeille);
  }

  function signaler_cartes() {
    document.dispatchEvent(new CustomEvent("tessilombe:cartes"));
  }

  T.collection = { appliquer_etat, appliquer_vide, signaler_cartes };

  // --- Rafraîchissement de la collection : la page redessinée sur place ---

  let generation = 0;

  function adresse_collection(numero) {
    const chemin = location.pathname === "/index.html" ? "/index.html" : "/";
    return numero > 1 ? `${chemin}?page=${numero}` : chemin;
  }

  function page_courante() {
    return Math.max(1, Number(document.body.dataset.page) || 1);
  }

  function numero_de(adresse) {
    return Math.max(1, Number(new URL(adresse, location.href).searchParams.get("page")) || 1);
  }

  // Le focus d'une pastille ou d'un lien de page se retrouve sur son remplaçant.
  function cle_du_focus() {
    const actif = document.activeElement;
    if (!actif || !actif.closest("#resume, #pagination")) return null;
    if (actif.matches(".pastille")) return `.pastille[data-filtre="${CSS.escape(actif.dataset.filtre || "")}"]`;
    const libelle = actif.getAttribute("aria-label");
    return libelle ? `a.pagination__lien[aria-label="${CSS.escape(libelle)}"]` : null;
  }

  // Les cadres des cartes que la grille montre, puis ceux qu'un filtre vient d'en retirer (gardés
  // pour un retour, RESERVE_MAX au plus) : le serveur n'envoie que les autres. La réserve se vide
  // dès qu'une action change des cartes hors de la vue (classement, corbeille, autre page). Une
  // carte connue est son cadre, ou le HTML reçu pour elle tant qu'elle n'est pas posée.
  const RESERVE_MAX = 200;
  const reserve = new Map();

  // Une page de cartes coûte surtout sa mise en page et sa peinture, carte par carte : la grille
  // reçoit d'abord les cartes qui remplissent l'écran, peintes dès l'image suivante, puis les
  // autres par tranches, une tranche par image, pour qu'aucune longue tâche ne fige la page.
  // `a_poser` : les cartes de la page demandée qui attendent leur tranche, [identifiant, carte].
  const TRANCHE = 24;
  let a_poser = [];

  function cadres_connus() {
    const cadres = new Map(reserve);
    for (const carte of grille.querySelectorAll(":scope > .carte-cadre > article.carte[data-id]"))
      cadres.set(carte.dataset.id, carte.parentElement);
    for (const [id, carte] of a_poser) cadres.set(id, carte);
    return cadres;
  }

  function garder_en_reserve(cadres, gardes) {
    for (const [id, cadre] of cadres) {
      if (gardes.has(id)) continue;
      reserve.delete(id);
      reserve.set(id, cadre);
    }
    for (const id of reserve.keys()) {
      if (reserve.size <= RESERVE_MAX) break;
      reserve.delete(id);
    }
  }

  function oublier_la_reserve() {
    reserve.clear();
  }

  function image_suivante() {
    return new Promise((resoudre) => requestAnimationFrame(() => setTimeout(resoudre, 0)));
  }

  // Les cartes qui tiennent entre le haut de la grille et le bas de l'écran, plus une rangée, à la
  // taille des cartes montrées (lue avant l'échange, sur une mise en page encore à jour). Avec
  // `cible`, l'élément que l'appelant va amener en haut de l'écran : la grille s'y mesure de là.
  function cartes_a_l_ecran(cible) {
    const colonnes = getComputedStyle(grille).gridTemplateColumns.split(" ").filter(Boolean).length || 1;
    const montree = grille.querySelector(":scope > .carte-cadre");
    const hauteur = (montree && montree.offsetHeight) || (grille.clientWidth / colonnes) * 1.6 || 1;
    const haut = grille.getBoundingClientRect().top - (cible ? cible.getBoundingClientRect().top : 0);
    const rangees = Math.ceil(Math.max(0, window.innerHeight - Math.max(0, haut)) / hauteur) + 1;
    return colonnes * rangees;
  }

  // Les cadres de cartes à poser : le HTML envoyé par le serveur n'est lu qu'au moment de le poser.
  function en_cadres(cartes) {
    return cartes
      .map(([, carte]) => (typeof carte === "string" ? O.fragment(carte).querySelector(".carte-cadre") : carte))
      .filter(Boolean);
  }

  // Tout ce qui attend encore, posé sur-le-champ : un bandeau à jour doit trouver toutes ses cartes.
  function poser_le_reste() {
    if (a_poser.length) grille.append(...en_cadres(a_poser.splice(0)));
  }

  // Les cartes restantes, une tranche par image, tant qu'aucun autre rafraîchissement n'a pris la
  // main ; la sélection et les scripts des cartes voient ensuite la page entière.
  async function poser_la_suite(mienne) {
    while (a_poser.length) {
      if (!document.hidden) await image_suivante();
      if (mienne !== generation) return;
      grille.append(...en_cadres(a_poser.splice(0, TRANCHE)));
    }
    Selection.retablir();
    signaler_cartes();
    page.removeAttribute("aria-busy");
  }

  // La grille et ses compteurs redessinés depuis l'état de la page `adresse` ; l'adresse de la
  // page ne change pas ici (les appelants la posent). La promesse est tenue dès les premières
  // cartes posées ; la page reste « occupée » (aria-busy) jusqu'à la dernière.
  async function rafraichir(adresse, { cible = null } = {}) {
    const mienne = ++generation;
    page.setAttribute("aria-busy", "true");
    let en_cours = false;
    try {
      const connus = cadres_connus();
      const parametres = new URLSearchParams({ page: String(numero_de(adresse)) });
      if (connus.size) parametres.set("connues", [...connus.keys()].join(","));
      const etat = await O.lire(`/api/collection?${parametres}`);
      if (mienne !== generation) return false;
      const focus = cle_du_focus();
      const cartes = etat.ids
        .map((id) => {
          const cle = String(id);
          return [cle, typeof etat.cartes[cle] === "string" ? etat.cartes[cle] : connus.get(cle)];
        })
        .filter(([, carte]) => carte);
      const ids = new Set(cartes.map(([id]) => id));
      garder_en_reserve(connus, ids);
      for (const id of ids) reserve.delete(id);
      const premieres = cartes_a_l_ecran(cible);
      grille.replaceChildren(...en_cadres(cartes.slice(0, premieres)));
      a_poser = cartes.slice(premieres);
      appliquer_etat(etat);
      document.body.dataset.page = String(etat.page);
      Selection.retablir();
      const remplacant = focus && document.querySelector(focus);
      if (remplacant) remplacant.focus();
      en_cours = true;
      poser_la_suite(mienne);
      return true;
    } catch (erreur) {
      O.notifier(O.phrase_de(erreur, `La page n'a pas pu être relue (${erreur.message}).`), "erreur");
      // La page d'avant reste, entière.
      if (mienne === generation && a_poser.length) {
        en_cours = true;
        poser_la_suite(mienne);
      }
      return false;
    } finally {
      if (!en_cours && mienne === generation) page.removeAttribute("aria-busy");
    }
  }

  // Les filtres que la page montre, tels que les préférences les gardent : chaque entrée de
  // l'historique porte les siens, pour que « Précédent » et « Suivant » les redonnent.
  function filtres_de_la_page() {
    const resume = $("resume");
    const presses = resume ? [...resume.querySelectorAll('.pastille[aria-pressed="true"]')] : [];
    const categorie = $("filtre-categorie");
    return {
      "ui.filtre_rangs": presses.filter((p) => p.dataset.rarete !== undefined).map((p) => p.dataset.filtre),
      "ui.favoris_seulement": presses.some((p) => p.dataset.filtre === "favoris"),
      "ui.filtre_categorie": categorie && categorie.value !== "" ? categorie.value : null,
      "ui.tri": $("tri-collection")?.value ?? "vues-desc",
      "ui.recherche": $("recherche-collection")?.value ?? "",
    };
  }

  function filtres_en_cours() {
    return history.state?.filtres || filtres_de_la_page();
  }

  // Les champs de la page remis sur des filtres repris de l'historique (les pastilles viennent
  // du serveur avec la grille).
  function poser_les_champs(filtres) {
    const categorie = $("filtre-categorie");
    if (categorie) categorie.value = filtres["ui.filtre_categorie"] === null ? "" : String(filtres["ui.filtre_categorie"]);
    if ($("tri-collection")) $("tri-collection").value = filtres["ui.tri"];
    const recherche = $("recherche-collection");
    if (recherche) recherche.value = filtres["ui.recherche"];
    if ($("recherche-effacer")) $("recherche-effacer").hidden = filtres["ui.recherche"] === "";
  }

  // Les préférences s'écrivent l'une après l'autre, dans l'ordre des clics.
  let ecritures = Promise.resolve();

  // Les filtres tiennent la catégorie en texte, que l'historique copie tel quel ; elle part en
  // identifiant.
  function poster_filtres(filtres) {
    const categorie = filtres["ui.filtre_categorie"];
    const envoyes = categorie === undefined || categorie === null ? filtres : { ...filtres, "ui.filtre_categorie": O.identifiant(categorie) };
    return O.poster("/api/preferences", envoyes);
  }

  // Les lettres tapées dans la recherche ne font qu'une entrée de l'historique.
  function choisir(preferences, { remplacer = false } = {}) {
    ecritures = ecritures
      .then(() => poster_filtres(preferences))
      .then(() => {
        const etat = { filtres: { ...filtres_en_cours(), ...preferences }, recherche: remplacer };
        if (remplacer && history.state?.recherche) history.replaceState(etat, "", adresse_collection(1));
        else history.pushState(etat, "", adresse_collection(1));
        return rafraichir(adresse_collection(1));
      })
      .catch((erreur) => O.notifier(erreur.message, "erreur"));
    return ecritures;
  }

  // « Précédent » ou « Suivant » : les filtres de cette entrée redeviennent ceux de la collection,
  // puis sa page est redessinée.
  function revenir(etat) {
    const adresse = location.pathname + location.search;
    ecritures = ecritures
      .then(async () => {
        if (etat?.filtres) {
          await poster_filtres(etat.filtres);
          poser_les_champs(etat.filtres);
        }
        return rafraichir(adresse);
      })
      .catch((erreur) => O.notifier(erreur.message, "erreur"));
  }

  const FILTRES_VIDES = {
    "ui.filtre_rangs": [],
    "ui.favoris_seulement": false,
    "ui.filtre_categorie": null,
    "ui.recherche": "",
  };

  // Page des paquets : les filtres restés de la collection, dits sous la phrase, s'effacent d'ici.
  function installer_filtres_actifs() {
    const bloc = $("filtres-actifs");
    const bouton = $("filtres-actifs-effacer");
    if (!bloc || !bouton) return;
    // La copie du démarrage s'ouvre programme arrêté : personne pour effacer.
    if (location.protocol === "file:") {
      bouton.hidden = true;
      return;
    }
    bouton.addEventListener("click", async () => {
      bouton.disabled = true;
      try {
        await O.poster("/api/preferences", FILTRES_VIDES);
        bloc.remove();
        O.notifier("Filtres effacés : la collection montre de nouveau toutes tes cartes.");
      } catch (erreur) {
        bouton.disabled = false;
        O.notifier(O.phrase_de(erreur), "erreur");
      }
    });
  }

  // Un filtre resté actif (gardé d'une visite à l'autre) se voit aussi barre repliée : le bouton
  // « Filtres » les compte, et une ligne dit lesquels, avec de quoi les effacer.
  function filtres_decrits() {
    const f = filtres_de_la_page();
    const actifs = [];
    if (f["ui.recherche"].trim()) actifs.push(`la recherche « ${f["ui.recherche"].trim()} »`);
    const n = f["ui.filtre_rangs"].length;
    if (n) actifs.push(n > 1 ? `${n} rangs choisis` : "un rang choisi");
    if (f["ui.favoris_seulement"]) actifs.push("les favoris seulement");
    const categorie = $("filtre-categorie");
    if (f["ui.filtre_categorie"] !== null && categorie) {
      const option = categorie.selectedOptions[0];
      actifs.push(option && option.dataset.nom ? `la catégorie « ${option.dataset.nom} »` : "une catégorie choisie");
    }
    return actifs;
  }

  function montrer_filtres_actifs() {
    const outils = $("outils");
    const bascule = $("outils-bascule");
    if (!outils || !bascule) return;
    const actifs = filtres_decrits();
    let compte = $("outils-compte");
    if (!compte) {
      compte = O.element("span", "outils__compte");
      compte.id = "outils-compte";
      bascule.append(compte);
    }
    compte.textContent = actifs.length ? String(actifs.length) : "";
    compte.hidden = !actifs.length;
    bascule.dataset.actifs = String(actifs.length);
    bascule.setAttribute("aria-label", actifs.length ? `Filtres (${actifs.length} actif${actifs.length > 1 ? "s" : ""})` : "Filtres");
    let indice = $("outils-indice");
    if (!indice) {
      indice = O.element("div", "outils__indice");
      indice.id = "outils-indice";
      indice.setAttribute("role", "status");
      const effacer = O.element("button", "bouton-site", "Effacer les filtres");
      effacer.type = "button";
      effacer.id = "outils-indice-effacer";
      effacer.addEventListener("click", effacer_les_filtres);
      indice.append(O.element("p", "outils__indice-texte"), effacer);
      bascule.after(indice);
    }
    const liste = actifs.map((a, i) => (i === 0 ? "" : i + 1 === actifs.length ? " et " : ", ") + a).join("");
    indice.querySelector("p").textContent = actifs.length ? `${actifs.length > 1 ? "Filtres actifs" : "Filtre actif"} : ${liste}.` : "";
    indice.hidden = !actifs.length;
  }

  function effacer_les_filtres() {
    const recherche = $("recherche-collection");
    if (recherche) recherche.value = "";
    if ($("recherche-effacer")) $("recherche-effacer").hidden = true;
    const categorie = $("filtre-categorie");
    if (categorie) categorie.value = "";
    return choisir(FILTRES_VIDES);
  }

  function installer_collection() {
    const resume = $("resume");
    if (resume) {
      resume.addEventListener("click", (evenement) => {
        const pastille = evenement.target.closest(".pastille");
        if (!pastille) return;
        const pressee = pastille.getAttribute("aria-pressed") !== "true";
        pastille.setAttribute("aria-pressed", String(pressee));
        if (pastille.dataset.filtre === "favoris") {
          choisir({ "ui.favoris_seulement": pressee });
          return;
        }
        const rangs = [...resume.querySelectorAll('.pastille[data-rarete][aria-pressed="true"]')];
        choisir({ "ui.filtre_rangs": rangs.map((p) => p.dataset.filtre) });
      });
    }
    const categorie = $("filtre-categorie");
    if (categorie) {
      categorie.addEventListener("change", () => {
        choisir({ "ui.filtre_categorie": categorie.value === "" ? null : categorie.value });
      });
    }
    const tri = $("tri-collection");
    if (tri) tri.addEventListener("change", () => choisir({ "ui.tri": tri.value }));
    installer_recherche();
    const effacer = $("filtres-effacer");
    if (effacer) effacer.addEventListener("click", effacer_les_filtres);
    montrer_filtres_actifs();
    document.addEventListener("tessilombe:cartes", montrer_filtres_actifs);
    const pagination = $("pagination");
    if (pagination) {
      pagination.addEventListener("click", async (evenement) => {
        const lien = evenement.target.closest("a.pagination__lien");
        if (!lien || evenement.ctrlKey || evenement.metaKey || evenement.shiftKey) return;
        evenement.preventDefault();
        const adresse = lien.getAttribute("href");
        const cible = $("infos") || grille;
        if (await rafraichir(adresse, { cible })) {
          history.pushState({ filtres: filtres_en_cours() }, "", adresse);
          if (T.defilement) T.defilement.vers(cible);
        }
      });
    }
    history.replaceState({ filtres: filtres_de_la_page() }, "", location.href);
    window.addEventListener("popstate", (evenement) => revenir(evenement.state));
    document.addEventListener("tessilombe:collection-changee", () => {
      oublier_la_reserve();
      rafraichir(adresse_collection(page_courante()));
    });
  }

  function installer_recherche() {
    const champ = $("recherche-collection");
    const effacer = $("recherche-effacer");
    if (!champ) return;
    let minuterie = 0;
    const envoyer = () => {
      clearTimeout(minuterie);
      minuterie = 0;
      if (effacer) effacer.hidden = champ.value === "";
      choisir({ "ui.recherche": champ.value }, { remplacer: true });
    };
    champ.addEventListener("input", () => {
      clearTimeout(minuterie);
      minuterie = setTimeout(envoyer, 350);
    });
    champ.addEventListener("keydown", (evenement) => {
      if (evenement.key === "Enter") envoyer();
    });
    if (effacer) {
      effacer.addEventListener("click", () => {
        champ.value = "";
        envoyer();
        champ.focus();
      });
    }
  }

  // --- Favoris (la bascule de l'étoile vit plus haut, hors de la grille) ---

  // Une carte retirée des favoris sort de la liste quand seuls les favoris sont montrés.
  document.addEventListener("tessilombe:favori", (evenement) => {
    const seulement = document.querySelector('.pastille--favoris[aria-pressed="true"]');
    if (seulement && !evenement.detail.favori && !MODE_PAQUETS) rafraichir(adresse_collection(page_courante()));
  });

  // --- Sélection : cases des cartes et barre de sélection ---

  const Selection = {
    ids: new Set(),

    barre() {
      return $("barre-selection");
    },

    active() {
      return page.dataset.selection === "1";
    },

    basculer(active) {
      const bouton = $("selection-mode");
      if (active) page.dataset.selection = "1";
      else delete page.dataset.selection;
      if (bouton) bouton.setAttribute("aria-pressed", String(active));
      if (this.barre()) this.barre().hidden = !active;
      if (!active) this.vider();
      this.afficher();
    },

    vider() {
      this.ids.clear();
      for (const c of grille.querySelectorAll(".carte__case")) c.checked = false;
    },

    retablir() {
      for (const carte of grille.querySelectorAll("article.carte")) {
        const cas = carte.querySelector(".carte__case");
        if (cas) cas.checked = this.ids.has(carte.dataset.id);
      }
      this.afficher();
    },

    categories() {
      return [...document.querySelectorAll("[data-selection-categorie]:checked")].map((c) => O.identifiant(c.value));
    },

    // La liste des catégories de la barre se referme comme un menu : Échap, ou ses cartes parties
    // à la corbeille. Échap rend la main à son titre, pour que le clavier ne se perde pas.
    fermer_categories(rendre_focus) {
      const liste = $("selection-categories");
      if (!liste || !liste.open) return false;
      liste.open = false;
      if (rendre_focus) liste.querySelector("summary")?.focus();
      return true;
    },

    afficher() {
      const n = this.ids.size;
      const k = this.categories().length;
      if ($("selection-compte")) {
        $("selection-compte").textContent =
          n === 0 ? "Aucune carte sélectionnée" : `${n} carte${pluriel(n)} sélectionnée${pluriel(n)}`;
      }
      if ($("selection-nb-categories")) $("selection-nb-categories").textContent = `(${k})`;
      if ($("selection-ajouter")) $("selection-ajouter").disabled = n === 0 || k === 0;
      if ($("selection-retirer")) $("selection-retirer").disabled = n === 0 || k === 0;
      if ($("selection-supprimer")) $("selection-supprimer").disabled = n === 0;
    },

    async classer(action) {
      try {
        const reponse = await O.poster("/api/categories/assigner", {
          ids: [...this.ids].map(O.identifiant),
          categories: this.categories(),
          action,
        });
        appliquer_bandeaux(reponse.bandeaux);
        const n = reponse.liens || 0;
        O.notifier(
          action === "ajouter"
            ? `${n} classement${pluriel(n)} ajouté${pluriel(n)}.`
            : `${n} classement${pluriel(n)} retiré${pluriel(n)}.`,
        );
        oublier_la_reserve();
        await rafraichir(adresse_collection(page_courante()));
      } catch (erreur) {
        O.notifier(erreur.message, "erreur");
      }
    },

    async supprimer() {
      const ids = [...this.ids].map(O.identifiant);
      try {
        const reponse = await O.poster("/api/corbeille/mettre", { ids, page: page_courante() });
        appliquer_etat(reponse);
        son("corbeille");
        const n = reponse.deplacees || 0;
        O.notifier(`${n} carte${pluriel(n)} mise${pluriel(n)} à la corbeille.`);
        this.fermer_categories(false);
        this.vider();
        oublier_la_reserve();
        await rafraichir(adresse_collection(page_courante()));
      } catch (erreur) {
        O.notifier(erreur.message, "erreur");
      }
    },

    installer() {
      const bouton = $("selection-mode");
      if (bouton) bouton.addEventListener("click", () => this.basculer(!this.active()));
      grille.addEventListener("change", (evenement) => {
        const cas = evenement.target.closest(".carte__case");
        const carte = cas && cas.closest("article.carte");
        if (!carte || !carte.dataset.id) return;
        if (cas.checked) this.ids.add(carte.dataset.id);
        else this.ids.delete(carte.dataset.id);
        this.afficher();
      });
      // En mode sélection, toute la carte est la case : un clic hors de ses boutons et de ses
      // liens la coche ou la décoche (et ne relit pas ses statistiques).
      grille.addEventListener(
        "click",
        (evenement) => {
          if (!this.active() || evenement.target.closest("a, button, input, label, select")) return;
          const carte = evenement.target.closest("article.carte");
          const cas = carte && carte.querySelector(".carte__case");
          if (!cas) return;
          evenement.stopPropagation();
          cas.checked = !cas.checked;
          cas.dispatchEvent(new Event("change", { bubbles: true }));
        },
        true,
      );
      const barre = this.barre();
      if (!barre) return;
      barre.addEventListener("change", () => this.afficher());
      document.addEventListener("keydown", (evenement) => {
        if (evenement.key === "Escape" && this.fermer_categories(true)) evenement.preventDefault();
      });
      $("selection-tout").addEventListener("click", () => {
        for (const carte of grille.querySelectorAll("article.carte")) {
          if (carte.dataset.id) this.ids.add(carte.dataset.id);
        }
        this.retablir();
      });
      $("selection-aucun").addEventListener("click", () => {
        this.vider();
        this.afficher();
      });
      $("selection-ajouter").addEventListener("click", () => this.classer("ajouter"));
      $("selection-retirer").addEventListener("click", () => this.classer("retirer"));
      $("selection-supprimer").addEventListener("click", () => this.supprimer());
    },
  };

  // --- Mise en route ---

  if (MODE_PAQUETS) installer_filtres_actifs();
  else installer_collection();
  Selection.installer();
})();
