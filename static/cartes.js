// cartes.js : la page de la collection et la page des paquets, et l'étoile des favoris de toute
// page qui montre des cartes.
//
// Collection : les pastilles des rangs et des favoris, la catégorie, le tri et la recherche sont
// des préférences gardées par le serveur ; après chaque choix la page redemande sa première page
// au serveur et n'en remplace que les morceaux (grille, pagination, phrase, pastilles, listes),
// sans recharger. La barre de sélection donne ou retire des catégories et met à la corbeille.
//
// Paquets : le sachet ouvre un paquet par le flux NDJSON de l'ouverture.
//
//   repos --clic--> attente (animation) --plan--> charge (décompte) --fin--> sortie (éclat)
//     ^                                                                        |
//     +---- retour <---- « Ajouter à la collection » <---- fenêtre (une à une) +
//
// Une page rouverte pendant une ouverture reprend le décompte par l'état de l'ouverture, puis
// récupère le résultat (avec le jeton de la page). Aucun texte venu d'ailleurs n'entre comme
// HTML : seuls les fragments faits et échappés par le serveur passent par un gabarit.

// L'étoile des favoris, partout où une carte la montre (collection, paquets, vitrines du
// profil) : elle ne dépend pas de la grille de la collection.
(function () {
  "use strict";
  const T = (window.Tessilombe = window.Tessilombe || {});
  const O = T.outils;
  if (!O) return;

  function marquer_favori(id, favori) {
    let change = false;
    for (const carte of document.querySelectorAll(`article.carte[data-id="${CSS.escape(String(id))}"]`)) {
      const etoile = carte.querySelector(".carte__favori");
      if (!etoile) continue;
      change = change || (etoile.getAttribute("aria-pressed") === "true") !== favori;
      const libelle = favori ? "Retirer des favoris" : "Ajouter aux favoris";
      etoile.setAttribute("aria-pressed", String(favori));
      etoile.setAttribute("aria-label", libelle);
      etoile.title = libelle;
      etoile.classList.remove("carte__favori--bascule");
      void etoile.offsetWidth;
      etoile.classList.add("carte__favori--bascule");
    }
    const compte = document.getElementById("nb-favoris");
    if (change && compte) compte.textContent = String(Math.max(0, (Number(compte.textContent) || 0) + (favori ? 1 : -1)));
  }

  async function basculer_favori(etoile) {
    const carte = etoile.closest("article.carte");
    const id = carte && carte.dataset.id;
    if (!id) return;
    const voulu = etoile.getAttribute("aria-pressed") !== "true";
    try {
      const reponse = await O.poster(`/api/favori?id=${encodeURIComponent(id)}&valeur=${voulu ? 1 : 0}`);
      const favori = typeof reponse.favori === "boolean" ? reponse.favori : voulu;
      marquer_favori(id, favori);
      document.dispatchEvent(new CustomEvent("tessilombe:favori", { detail: { id, favori } }));
    } catch (erreur) {
      O.notifier(erreur.message, "erreur");
    }
  }

  document.addEventListener("click", (evenement) => {
    const etoile = evenement.target.closest(".carte__favori");
    if (etoile) basculer_favori(etoile);
  });
})();

(function () {
  "use strict";
  const T = (window.Tessilombe = window.Tessilombe || {});
  const O = T.outils;
  const page = document.querySelector("main.page");
  const grille = document.getElementById("grille");
  if (!O || !page || !grille) return;
  const $ = (id) => document.getElementById(id);
  const MODE_PAQUETS = page.classList.contains("page--paquets");
  const attendre = (ms) => new Promise((resoudre) => setTimeout(resoudre, ms));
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
    for (const [id, html] of Object.entries(bandeaux || {})) {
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

  T.collection = { appliquer_etat };

  // --- Rafraîchissement de la collection : la page redemandée au serveur ---

  const MORCEAUX = ["grille", "pagination", "infos", "resume"];
  let generation = 0;

  function adresse_collection(numero) {
    const chemin = location.pathname === "/index.html" ? "/index.html" : "/";
    return numero > 1 ? `${chemin}?page=${numero}` : chemin;
  }

  function page_courante() {
    return Math.max(1, Number(document.body.dataset.page) || 1);
  }

  // Le focus d'une pastille ou d'un lien de page se retrouve sur son remplaçant.
  function cle_du_focus() {
    const actif = document.activeElement;
    if (!actif || !actif.closest("#resume, #pagination")) return null;
    if (actif.matches(".pastille")) return `.pastille[data-filtre="${CSS.escape(actif.dataset.filtre || "")}"]`;
    const libelle = actif.getAttribute("aria-label");
    return libelle ? `a.pagination__lien[aria-label="${CSS.escape(libelle)}"]` : null;
  }

  async function rafraichir(adresse) {
    const mienne = ++generation;
    page.setAttribute("aria-busy", "true");
    try {
      const reponse = await fetch(adresse, { credentials: "same-origin" });
      if (!reponse.ok) throw new Error(`La page n'a pas pu être relue (${reponse.status}).`);
      const texte = await reponse.text();
      if (mienne !== generation) return false;
      const nouveau = new DOMParser().parseFromString(texte, "text/html");
      const focus = cle_du_focus();
      for (const id of MORCEAUX) {
        const source = nouveau.getElementById(id);
        if (source && $(id)) $(id).replaceChildren(...source.childNodes);
      }
      // Les options ne se déplacent pas : la liste de départ choisirait à chaque retrait.
      for (const id of ["filtre-categorie", "tri-collection"]) {
        const source = nouveau.getElementById(id);
        if (!source || !$(id)) continue;
        const valeur = source.value;
        $(id).replaceChildren(...[...source.options].map((option) => option.cloneNode(true)));
        $(id).value = valeur;
      }
      for (const id of ["collection-vide", "collection-aucune"]) {
        const source = nouveau.getElementById(id);
        if (source && $(id)) $(id).hidden = source.hidden;
      }
      document.body.dataset.page = nouveau.body.dataset.page || "1";
      const zone = nouveau.getElementById("corbeille-zone");
      if (zone && T.corbeille) T.corbeille.compter(zone.dataset.nombre);
      Selection.retablir();
      const remplacant = focus && document.querySelector(focus);
      if (remplacant) remplacant.focus();
      signaler_cartes();
      return true;
    } catch (erreur) {
      O.notifier(erreur.message, "erreur");
      return false;
    } finally {
      if (mienne === generation) page.removeAttribute("aria-busy");
    }
  }

  // Les préférences s'écrivent l'une après l'autre, dans l'ordre des clics.
  let ecritures = Promise.resolve();

  function choisir(preferences) {
    ecritures = ecritures
      .then(() => O.poster("/api/preferences", preferences))
      .then(() => {
        history.replaceState(null, "", adresse_collection(1));
        return rafraichir(adresse_collection(1));
      })
      .catch((erreur) => O.notifier(erreur.message, "erreur"));
    return ecritures;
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
        choisir({ "ui.filtre_categorie": categorie.value === "" ? null : Number(categorie.value) });
      });
    }
    const tri = $("tri-collection");
    if (tri) tri.addEventListener("change", () => choisir({ "ui.tri": tri.value }));
    installer_recherche();
    const effacer = $("filtres-effacer");
    if (effacer) {
      effacer.addEventListener("click", () => {
        const recherche = $("recherche-collection");
        if (recherche) recherche.value = "";
        if ($("recherche-effacer")) $("recherche-effacer").hidden = true;
        choisir({
          "ui.filtre_rangs": [],
          "ui.favoris_seulement": false,
          "ui.filtre_categorie": null,
          "ui.recherche": "",
        });
      });
    }
    const pagination = $("pagination");
    if (pagination) {
      pagination.addEventListener("click", async (evenement) => {
        const lien = evenement.target.closest("a.pagination__lien");
        if (!lien || evenement.ctrlKey || evenement.metaKey || evenement.shiftKey) return;
        evenement.preventDefault();
        const adresse = lien.getAttribute("href");
        if (await rafraichir(adresse)) {
          history.pushState(null, "", adresse);
          if (T.defilement) T.defilement.vers($("infos") || grille);
        }
      });
    }
    window.addEventListener("popstate", () => rafraichir(location.pathname + location.search));
    document.addEventListener("tessilombe:collection-changee", () =>
      rafraichir(adresse_collection(page_courante())),
    );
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
      choisir({ "ui.recherche": champ.value });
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
      return [...document.querySelectorAll("[data-selection-categorie]:checked")].map((c) => Number(c.value));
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
          ids: [...this.ids].map(Number),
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
        await rafraichir(adresse_collection(page_courante()));
      } catch (erreur) {
        O.notifier(erreur.message, "erreur");
      }
    },

    async supprimer() {
      const ids = [...this.ids].map(Number);
      try {
        const reponse = await O.poster("/api/corbeille/mettre", { ids, page: page_courante() });
        appliquer_etat(reponse);
        son("corbeille");
        const n = reponse.deplacees || 0;
        O.notifier(`${n} carte${pluriel(n)} mise${pluriel(n)} à la corbeille.`);
        this.vider();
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
      const barre = this.barre();
      if (!barre) return;
      barre.addEventListener("change", () => this.afficher());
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

  // --- Paquets ---

  function installer_paquet(bouton) {
    let animations = {};
    try {
      animations = JSON.parse(bouton.dataset.animations || "{}");
    } catch (_) {
      animations = {};
    }
    const fenetre_active = bouton.dataset.fenetre === "1" && $("fenetre-paquet");
    // La copie du démarrage s'ouvre depuis le disque, programme arrêté : il n'y a personne à qui
    // demander l'état d'une ouverture ni celui de la réserve.
    const DEPUIS_LE_DISQUE = location.protocol === "file:";
    let en_cours = false;

    function durees() {
      const d = animations[bouton.dataset.animation] || { attente: 0, sortie: 0, retour: 0 };
      const borne = O.mouvement_reduit() ? 150 : Infinity;
      return {
        attente: Math.min(d.attente || 0, borne),
        sortie: Math.min(d.sortie || 0, borne),
        retour: Math.min(d.retour || 0, borne),
      };
    }

    function phase(nom) {
      if (nom) bouton.dataset.phase = nom;
      else delete bouton.dataset.phase;
    }

    async function revenir() {
      const d = durees();
      bouton.style.setProperty("--retour", `${d.retour}ms`);
      phase("retour");
      await attendre(d.retour);
      phase(null);
      bouton.removeAttribute("aria-busy");
      en_cours = false;
      Stock.relire();
    }

    async function echouer(message, donnees) {
      Decompte.arreter();
      if (T.sons) T.sons.arreter("effet");
      O.notifier(message, "erreur");
      // Le sachet ne se bloque que si la zone suit la réserve : elle saura le débloquer.
      if (donnees && donnees.bloque && Stock.actif) Stock.bloquer(donnees);
      await revenir();
    }

    async function ouvrir() {
      if (en_cours) return;
      if (bouton.getAttribute("aria-disabled") === "true") {
        O.notifier(bouton.getAttribute("aria-label") || "Paquet indisponible pour le moment.");
        return;
      }
      en_cours = true;
      bouton.setAttribute("aria-busy", "true");
      const d = durees();
      bouton.style.setProperty("--attente", `${d.attente}ms`);
      phase("attente");
      son("effet");
      const animation = attendre(d.attente);
      let reponse;
      try {
        reponse = await fetch("/api/paquet/flux", {
          method: "POST",
          headers: { "X-Jeton": O.jeton() },
          credentials: "same-origin",
        });
      } catch (_) {
        await echouer("Le programme ne répond pas : vérifie qu'il tourne toujours.");
        return;
      }
      if (!reponse.ok) {
        const donnees = await reponse.json().catch(() => ({}));
        await animation;
        await echouer(donnees.erreur || `L'ouverture a échoué (${reponse.status}).`, donnees);
        return;
      }
      await animation;
      if (bouton.dataset.phase === "attente") phase("charge");
      const final = await lire_flux(reponse);
      if (!final) {
        // Flux coupé avant la fin : l'ouverture continue côté programme, on la reprend.
        await reprendre();
        return;
      }
      if (final.type === "erreur") {
        await echouer(final.message || "L'ouverture a échoué.");
        return;
      }
      await reveler(final.donnees || {});
    }

    async function vider(lecteur) {
      try {
        while (!(await lecteur.read()).done);
      } catch (_) {
        // Coupé après la dernière ligne : il ne restait rien à lire.
      }
    }

    async function lire_flux(reponse) {
      const lecteur = reponse.body.getReader();
      const decodeur = new TextDecoder();
      let reste = "";
      for (;;) {
        let morceau;
        try {
          morceau = await lecteur.read();
        } catch (_) {
          return null;
        }
        if (morceau.done) return null;
        reste += decodeur.decode(morceau.value, { stream: true });
        let fin;
        while ((fin = reste.indexOf("\n")) >= 0) {
          const ligne = reste.slice(0, fin).trim();
          reste = reste.slice(fin + 1);
          if (!ligne) continue;
          let evenement;
          try {
            evenement = JSON.parse(ligne);
          } catch (_) {
            continue;
          }
          if (evenement.type === "fin" || evenement.type === "erreur") {
            // Le serveur ferme juste après la dernière ligne : on lit le flux jusqu'au bout.
            await vider(lecteur);
            return evenement;
          }
          Decompte.suivre(evenement);
        }
      }
    }

    async function reveler(donnees) {
      Decompte.arreter();
      appliquer_etat(donnees);
      const d = durees();
      if (T.sons) T.sons.arreter("effet");
      bouton.style.setProperty("--sortie", `${d.sortie}ms`);
      phase("sortie");
      son("ouverture");
      await attendre(O.mouvement_reduit() ? d.sortie : Math.max(d.sortie, 700));
      phase("parti");
      if (donnees.godpack && T.godpack) await T.godpack.annoncer();
      const cadres = [...O.fragment(donnees.cartes).querySelectorAll(".carte-cadre")];
      const gardes = fenetre_active ? await Fenetre.montrer(cadres, donnees) : cadres;
      accueillir(gardes);
      if (donnees.avertissement && !fenetre_active) O.notifier(donnees.avertissement);
      await revenir();
    }

    // Une carte se montre quand ses images sont décodées (une image décodée pendant l'animation
    // la ferait attendre), ou au plus tard après DECODAGE_MAX : une image lente viendra ensuite.
    const DECODAGE_MAX = 800;
    function images_pretes(cadre) {
      const images = [...cadre.querySelectorAll("img")];
      for (const image of images) image.loading = "eager";
      const decodees = Promise.all(images.map((image) => image.decode().catch(() => {})));
      return Promise.race([decodees, attendre(DECODAGE_MAX)]);
    }

    // Les animations d'entrée d'un élément qui vient de se montrer, lues à l'image suivante (le
    // style y est déjà calculé : rien n'est forcé).
    async function entree_finie(element) {
      await new Promise(requestAnimationFrame);
      await Promise.all(element.getAnimations().map((animation) => animation.finished.catch(() => {})));
    }

    // Les cartes du paquet entrent en tête de la grille, dans l'ordre du paquet.
    function accueillir(cadres) {
      if (!cadres.length) return;
      const debut = grille.firstChild;
      cadres.forEach((cadre, i) => {
        for (const croix of cadre.querySelectorAll(".fenetre-paquet__retirer")) croix.remove();
        cadre.classList.remove("carte-cadre--retiree", "carte-cadre--attente");
        cadre.classList.add("carte-cadre--entree");
        cadre.style.setProperty("--delai", `${i * 55}ms`);
        grille.insertBefore(cadre, debut);
      });
      appliquer_vide(1);
      son("arrivee");
      signaler_cartes();
    }

    const Fenetre = {
      montrer(cadres, donnees) {
        const fenetre = $("fenetre-paquet");
        const boite = $("fenetre-paquet-grille");
        const etat = $("fenetre-paquet-etat");
        const ajouter = $("fenetre-paquet-ajouter");
        const titre = $("fenetre-paquet-titre");
        const duree = $("fenetre-paquet-duree");
        const n = cadres.length;
        boite.replaceChildren();
        titre.textContent = donnees.godpack ? "GOD PACK !" : `Ton paquet · ${n} carte${pluriel(n)}`;
        if (!donnees.godpack) fenetre.classList.remove("fenetre-paquet--godpack");
        etat.textContent = donnees.avertissement || "";
        etat.classList.remove("fenetre-paquet__etat--erreur");
        if (typeof donnees.duree_ouverture === "number") {
          const r = Number(donnees.requetes_ouverture) || 0;
          duree.textContent = `Ouvert en ${donnees.duree_ouverture.toFixed(1)} s (${r} requête${pluriel(r)} à Wikipédia).`;
          duree.hidden = false;
        } else {
          duree.hidden = true;
        }
        const restants = new Set(cadres);
        // Toutes les cartes prennent leur place d'un coup, cachées : la grille est mise en page une
        // fois, et chaque carte se montre ensuite sans rien déplacer.
        for (const cadre of cadres) {
          cadre.classList.add("carte-cadre--attente");
          cadre.prepend(this.croix(cadre, restants, etat));
        }
        boite.append(...cadres);
        fenetre.hidden = false;
        ajouter.focus();
        // La première carte attend aussi l'entrée de la boîte : pendant celle-ci, la boîte se
        // compose seule.
        const entree = entree_finie($("fenetre-paquet-boite"));
        const pretes = cadres.map((cadre, i) => (i ? images_pretes(cadre) : Promise.all([entree, images_pretes(cadre)])));
        let montrees = 0;
        let fini = false;
        const montrer_suivante = async () => {
          if (fini || montrees >= cadres.length) return;
          await pretes[montrees];
          if (fini) return;
          const cadre = cadres[montrees++];
          if (restants.has(cadre)) {
            cadre.classList.remove("carte-cadre--attente");
            son("carte");
          }
          if (montrees < cadres.length) setTimeout(montrer_suivante, O.mouvement_reduit() ? 0 : 420);
        };
        montrer_suivante();
        return new Promise((resoudre) => {
          const terminer = () => {
            fini = true;
            fenetre.hidden = true;
            ajouter.removeEventListener("click", terminer);
            fenetre.removeEventListener("keydown", echap);
            boite.replaceChildren();
            resoudre(cadres.filter((c) => restants.has(c)));
          };
          const echap = (evenement) => {
            if (evenement.key === "Escape") terminer();
          };
          ajouter.addEventListener("click", terminer);
          fenetre.addEventListener("keydown", echap);
        });
      },

      croix(cadre, restants, etat) {
        const carte = cadre.querySelector("article.carte");
        const croix = document.createElement("button");
        croix.type = "button";
        croix.className = "fenetre-paquet__retirer";
        croix.textContent = "✕";
        const titre = (carte && carte.dataset.titre) || "cette carte";
        croix.setAttribute("aria-label", `Retirer « ${titre} » du paquet`);
        croix.title = "Retirer cette carte (elle est supprimée tout de suite)";
        croix.addEventListener("click", async () => {
          croix.disabled = true;
          try {
            const reponse = await O.poster("/api/paquet/retirer", { ids: [Number(carte.dataset.id)] });
            restants.delete(cadre);
            cadre.classList.add("carte-cadre--retiree");
            setTimeout(() => cadre.remove(), O.mouvement_reduit() ? 0 : 250);
            appliquer_etat(reponse);
            son("retrait");
            etat.classList.remove("fenetre-paquet__etat--erreur");
            etat.textContent = restants.size
              ? `« ${titre} » a été supprimée.`
              : "Toutes les cartes du paquet ont été retirées.";
          } catch (erreur) {
            croix.disabled = false;
            etat.classList.add("fenetre-paquet__etat--erreur");
            etat.textContent = erreur.message;
          }
        });
        return croix;
      },
    };

    // Le décompte promis par l'évènement « plan », allongé par « ralentissement ». Le nombre et
    // la barre suivent l'horloge de la page, image par image.
    const Decompte = {
      bloc: $("paquet-decompte"),
      debut: 0,
      fin: 0,
      image: 0,
      seconde: -1,

      suivre(evenement) {
        if (evenement.type === "plan" && evenement.promesse) this.demarrer(Number(evenement.duree) || 0, 0);
        if (evenement.type === "ralentissement" && evenement.promesse) {
          this.prolonger(Number(evenement.duree) || 0);
          this.signaler_ralenti();
        }
      },

      demarrer(restant, ecoule) {
        const maintenant = performance.now();
        this.debut = maintenant - ecoule * 1000;
        this.fin = maintenant + restant * 1000;
        this.seconde = -1;
        if (!this.bloc) return;
        this.bloc.hidden = false;
        if (!this.image) this.image = requestAnimationFrame(() => this.dessiner());
      },

      prolonger(restant) {
        if (!this.fin) return this.demarrer(restant, 0);
        this.fin = performance.now() + restant * 1000;
      },

      signaler_ralenti() {
        if (!this.bloc) return;
        this.bloc.dataset.ralenti = "1";
        const libelle = $("paquet-decompte-libelle");
        libelle.textContent = "Wikipédia demande de patienter · ouverture dans";
        setTimeout(() => {
          delete this.bloc.dataset.ralenti;
          libelle.textContent = "Ouverture dans";
        }, 3000);
      },

      dessiner() {
        this.image = 0;
        if (!this.fin || !this.bloc) return;
        const maintenant = performance.now();
        const reste = Math.max(0, this.fin - maintenant);
        const progres = Math.min(1, (maintenant - this.debut) / Math.max(1, this.fin - this.debut));
        const secondes = Math.ceil(reste / 1000);
        if (secondes !== this.seconde) {
          this.seconde = secondes;
          $("paquet-decompte-nombre").textContent = String(secondes);
        }
        $("paquet-decompte-progres").style.setProperty("--progres", progres.toFixed(4));
        this.image = requestAnimationFrame(() => this.dessiner());
      },

      arreter() {
        if (this.image) cancelAnimationFrame(this.image);
        this.image = 0;
        this.fin = 0;
        if (this.bloc) this.bloc.hidden = true;
      },
    };

    // La page revient pendant une ouverture, ou le flux s'est coupé : l'état de l'ouverture
    // donne le temps restant, puis le résultat qui attend cette page.
    async function reprendre() {
      let etat;
      try {
        etat = await O.lire("/api/paquet/etat");
      } catch (_) {
        if (en_cours) await echouer("L'état de l'ouverture est illisible : recharge la page.");
        return;
      }
      if (etat.en_cours) {
        en_cours = true;
        bouton.setAttribute("aria-busy", "true");
        phase("charge");
        Decompte.demarrer(Number(etat.restant) || 0, Number(etat.ecoule) || 0);
        while (etat.en_cours) {
          await attendre(1000);
          try {
            etat = await O.lire("/api/paquet/etat");
          } catch (_) {
            continue;
          }
          if (etat.en_cours) Decompte.prolonger(Number(etat.restant) || 0);
        }
      }
      if (!etat.termine && !etat.erreur) {
        Decompte.arreter();
        if (!en_cours) return;
        // La page d'avant a reçu le résultat en partant : les cartes sont rangées quand même.
        O.notifier("Ton paquet s'est ouvert pendant que la page se rechargeait : ses cartes sont dans ta collection.");
        await revenir();
        return;
      }
      let remise;
      try {
        remise = await O.lire("/api/paquet/etat?recuperer=1", { "X-Jeton": O.jeton() });
      } catch (erreur) {
        await echouer(erreur.message);
        return;
      }
      en_cours = true;
      if (remise.donnees) await reveler(remise.donnees);
      else await echouer(etat.erreur || "L'ouverture du paquet a échoué.");
    }

    // Le stock de paquets prêts et l'attente du prochain, quand la réserve règle l'ouverture.
    const Stock = {
      actif: bouton.dataset.bloqueActif === "1",
      attente: $("paquet-attente"),
      restant: 0,
      total: 0,
      minuterie: 0,

      bloquer(statut) {
        bouton.dataset.bloque = statut.bloque ? "1" : "0";
        if (statut.bloque) {
          bouton.setAttribute("aria-disabled", "true");
          bouton.setAttribute(
            "aria-label",
            `Paquet indisponible : prochain paquet dans ${statut.minutes} minutes et ${statut.reste} secondes`,
          );
        } else {
          bouton.removeAttribute("aria-disabled");
          bouton.setAttribute("aria-label", bouton.dataset.libelle || "");
        }
        this.compter(Number(statut.secondes) || 0);
      },

      appliquer(statut) {
        this.bloquer(statut);
        const prets = $("paquet-prets");
        if (prets && typeof statut.prets === "number") {
          const n = statut.prets;
          prets.textContent = ` · ${n} paquet${pluriel(n)} prêt${pluriel(n)} sur ${statut.capacite}`;
        }
        const detail = $("paquet-attente-detail");
        if (detail && typeof statut.raison === "string") detail.textContent = statut.raison;
      },

      async relire() {
        if (!this.actif || DEPUIS_LE_DISQUE) return;
        try {
          this.appliquer(await O.lire("/api/reserve/ouverture"));
        } catch (_) {
          // Le statut reviendra à la prochaine relecture.
        }
      },

      compter(secondes) {
        if (!this.attente) return;
        this.restant = secondes;
        this.total = Math.max(this.total, secondes);
        this.attente.hidden = secondes <= 0;
        this.attente.dataset.secondes = String(secondes);
        this.afficher();
        if (!this.minuterie && secondes > 0) this.minuterie = setInterval(() => this.battre(), 1000);
      },

      afficher() {
        $("paquet-attente-minutes").textContent = String(Math.floor(this.restant / 60));
        $("paquet-attente-secondes").textContent = String(this.restant % 60).padStart(2, "0");
        $("paquet-attente-final").hidden = this.restant > 0;
        const progres = this.total ? 1 - this.restant / this.total : 1;
        $("paquet-attente-progres").style.setProperty("--progres", progres.toFixed(4));
      },

      battre() {
        if (this.restant > 0) this.restant -= 1;
        this.afficher();
        // Toutes les quinze secondes, et à zéro, le serveur remet l'attente à l'heure.
        if (this.restant === 0 || this.restant % 15 === 0) {
          if (this.restant === 0) {
            clearInterval(this.minuterie);
            this.minuterie = 0;
            this.total = 0;
          }
          this.relire();
        }
      },
    };

    bouton.addEventListener("click", ouvrir);
    if (Stock.attente && Stock.actif) Stock.compter(Number(Stock.attente.dataset.secondes) || 0);
    if (!DEPUIS_LE_DISQUE) reprendre();
  }

  // --- Mise en route ---

  if (!MODE_PAQUETS) installer_collection();
  Selection.installer();
  const paquet = $("paquet");
  if (paquet) installer_paquet(paquet);
})();

// Exports d'une carte : la page dessine la carte elle-même (le navigateur ne peut pas écrire
// dans un dossier), le programme la range dans Export. Image PNG à la largeur réglée ;
// documents PDF et Word faits de deux JPEG à la taille d'impression, le recto (la carte, ses
// repères de coupe dans la marge) et le verso (le dos aux couleurs du rang, le QR code de
// data-qr au milieu), superposables après une impression recto verso.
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
.export-scene .carte__entete { padding-inline: 8px; }`;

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
      const reponse = await fetch(adresse, { mode: "cors", credentials: "omit", referrerPolicy: "no-referrer" });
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

  // Le dos : les couleurs et le motif du rang, ses lettres, le QR code de l'article.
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
    const badge = document.createElement("span");
    badge.className = "carte__badge carte-dos__badge";
    badge.textContent = carte.querySelector(".carte__badge")?.textContent || carte.dataset.rarete || "";
    const rang = document.createElement("span");
    rang.className = "carte-dos__rang";
    rang.textContent = carte.querySelector(".carte__rang")?.textContent || "";
    centre.append(badge, rang);
    const qr = carte.dataset.qr ? new DOMParser().parseFromString(carte.dataset.qr, "text/html").querySelector("svg") : null;
    if (qr) {
      const plaque = document.createElement("span");
      plaque.className = "carte-dos__qr";
      plaque.style.width = plaque.style.height = `${qr_px}px`;
      qr.removeAttribute("class");
      plaque.append(document.importNode(qr, true));
      centre.append(plaque);
    }
    const reflet = document.createElement("span");
    reflet.className = "carte__reflet";
    dos.append(motif, centre, reflet);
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
