// disposition.js : ce que la disposition demande de script (barre d'outils repliée derrière
// « Filtres », largeur des cartes au curseur) et les outils des pages qui montrent des cartes,
// ajoutés à Tessilombe.outils (cartes remplacées sur place, liste de cartes à choisir). Il passe
// avant les scripts propres des pages : ceux-ci peuvent compter sur ces outils.
(function () {
  "use strict";
  const T = (window.Tessilombe = window.Tessilombe || {});

  const O = T.outils;

  // La carte renvoyée par le serveur remplace chacune de ses copies dans la page, son `article`
  // seul : le cadre reste, car la fenêtre du paquet, la sélection et l'aperçu le tiennent ; la
  // case cochée de la sélection se garde.
  function remplacer_carte(id, html) {
    const nouvelle = O.fragment(html).querySelector("article.carte");
    if (!nouvelle) return;
    for (const ancienne of document.querySelectorAll(`article.carte[data-id="${CSS.escape(String(id))}"]`)) {
      const copie = nouvelle.cloneNode(true);
      const case_ancienne = ancienne.querySelector(".carte__case");
      const case_nouvelle = copie.querySelector(".carte__case");
      if (case_ancienne && case_nouvelle) case_nouvelle.checked = case_ancienne.checked;
      ancienne.replaceWith(copie);
    }
  }

  // Une liste de cartes de la collection à choisir (vitrines, photo, full-art) : recherche, tri,
  // rangs et pages sur la route du sélecteur ; les éléments portent l'id `prefixe`-recherche,
  // -tri, -rangs, -grille, -etat, -page, -precedente et -suivante. Tout texte reçu entre comme
  // texte, jamais comme HTML.
  function choix_de_cartes(prefixe, choisir) {
    const $ = (suffixe) => document.getElementById(`${prefixe}-${suffixe}`);
    const grille = $("grille");
    if (!grille) return null;
    const etat = { page: 1, pages: 1, avec_image: false, minuterie: 0, demande: 0 };

    function element(carte) {
      const li = document.createElement("li");
      li.className = "choix-carte";
      li.dataset.rarete = carte.rarete;
      const bouton = document.createElement("button");
      bouton.type = "button";
      bouton.className = "choix-carte__bouton";
      bouton.dataset.id = String(carte.id);
      const visuel = document.createElement("span");
      visuel.className = "choix-carte__visuel";
      if (carte.image) {
        const image = document.createElement("img");
        image.src = carte.image;
        image.alt = "";
        image.loading = "lazy";
        if (carte.flou) image.className = "choix-carte__flou";
        visuel.appendChild(image);
      } else {
        visuel.textContent = (carte.titre || "?").trim().charAt(0).toUpperCase();
      }
      const badge = document.createElement("span");
      badge.className = "pastille__code choix-carte__badge";
      badge.textContent = carte.symbole;
      const titre = document.createElement("strong");
      titre.className = "choix-carte__titre";
      titre.textContent = carte.titre;
      const description = document.createElement("small");
      description.className = "choix-carte__description";
      description.textContent = carte.description || "";
      bouton.append(visuel, badge, titre, description);
      if (carte.placee) bouton.dataset.placee = "1";
      if (carte.fullart) bouton.dataset.fullart = "1";
      bouton.setAttribute("aria-label", `Choisir « ${carte.titre} »`);
      bouton.addEventListener("click", () => choisir(carte, bouton));
      li.appendChild(bouton);
      return li;
    }

    async function charger() {
      const numero = ++etat.demande;
      const rangs = [...document.querySelectorAll(`#${prefixe}-rangs [aria-pressed="true"]`)].map(
        (b) => b.dataset.rarete,
      );
      const parametres = new URLSearchParams({ page: String(etat.page) });
      const texte = $("recherche").value.trim();
      if (texte) parametres.set("q", texte);
      if (rangs.length) parametres.set("rangs", rangs.join(","));
      if ($("tri").value) parametres.set("tri", $("tri").value);
      if (etat.avec_image) parametres.set("avec_image", "1");
      $("etat").textContent = "Chargement…";
      try {
        const reponse = await O.lire(`/api/profil/cartes?${parametres}`);
        if (numero !== etat.demande) return;
        etat.page = reponse.page;
        etat.pages = reponse.pages;
        grille.replaceChildren(...reponse.cartes.map(element));
        const n = reponse.total;
        $("etat").textContent =
          n === 0 ? "Aucune carte ne correspond." : `${n} carte${n > 1 ? "s" : ""} à choisir`;
        $("page").textContent = `Page ${reponse.page} sur ${reponse.pages}`;
        $("precedente").disabled = reponse.page <= 1;
        $("suivante").disabled = reponse.page >= reponse.pages;
      } catch (erreur) {
        if (numero === etat.demande) $("etat").textContent = erreur.message;
      }
    }

    function depuis_le_debut() {
      etat.page = 1;
      charger();
    }

    $("recherche").addEventListener("input", () => {
      clearTimeout(etat.minuterie);
      etat.minuterie = setTimeout(depuis_le_debut, 250);
    });
    $("tri").addEventListener("change", depuis_le_debut);
    $("rangs").addEventListener("click", (evenement) => {
      const bouton = evenement.target.closest("button[data-rarete]");
      if (!bouton) return;
      bouton.setAttribute("aria-pressed", String(bouton.getAttribute("aria-pressed") !== "true"));
      depuis_le_debut();
    });
    $("precedente").addEventListener("click", () => {
      etat.page = Math.max(1, etat.page - 1);
      charger();
    });
    $("suivante").addEventListener("click", () => {
      etat.page = Math.min(etat.pages, etat.page + 1);
      charger();
    });
    return {
      charger(options = {}) {
        etat.avec_image = Boolean(options.avec_image);
        depuis_le_debut();
      },
    };
  }

  Object.assign(O, { remplacer_carte, choix_de_cartes });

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
        O.poster("/api/preferences", { LARGEUR_CARTE: Number(curseur.value) }).catch((erreur) =>
          O.notifier(erreur.message, "erreur"),
        );
      });
    }
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", installer);
  else installer();
})();
