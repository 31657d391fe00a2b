// configuration.js : la page de configuration. Lit chaque ligne du formulaire par ses attributs
// (data-param, data-type, data-defaut), rétablit une valeur de départ, essaie un thème du site,
// tient la maquette de la disposition à jour, gère les catégories, les sons et les sauvegardes,
// rafraîchit le panneau de la réserve, suit la section visible dans le menu, et enregistre tout
// par POST /api/configuration (avec la confirmation d'un changement de rangs).
(function () {
  "use strict";

  const $ = (sel, racine = document) => racine.querySelector(sel);
  const $$ = (sel, racine = document) => [...racine.querySelectorAll(sel)];
  const O = window.Tessilombe.outils;
  const jeton = O.jeton;
  const poster = O.poster_statut;

  function annoncer(texte, erreur = false) {
    O.dire($("#config-etat"), texte, erreur ? "erreur" : "");
  }

  // --- Lignes du formulaire ---------------------------------------------------------------------

  function lire(controle) {
    const type = controle.dataset.type;
    if (type === "papier") return $$("[data-papier]", controle).map((i) => Number(i.value));
    if (type === "bool") return controle.checked;
    if (type === "entier" || type === "nombre") {
      const n = Number(controle.value);
      return controle.value.trim() === "" || !Number.isFinite(n) ? controle.value : n;
    }
    if (type === "choix") {
      // Une clé entière (nombre de cartes d'un paquet) repart en nombre.
      const defaut = JSON.parse(controle.dataset.defaut);
      return typeof defaut === "number" ? Number(controle.value) : controle.value;
    }
    return controle.value;
  }

  function ecrire(controle, valeur) {
    const type = controle.dataset.type;
    if (type === "papier") $$("[data-papier]", controle).forEach((i, k) => (i.value = valeur[k]));
    else if (type === "bool") controle.checked = Boolean(valeur);
    else controle.value = valeur;
    controle.dispatchEvent(new Event("input", { bubbles: true }));
    controle.dispatchEvent(new Event("change", { bubbles: true }));
  }

  function valeurs_du_formulaire() {
    const valeurs = {};
    for (const controle of $$("[data-param]")) {
      if (controle.readOnly || controle.disabled) continue;  // réservé à cet ordinateur
      valeurs[controle.dataset.param] = lire(controle);
    }
    if (window.TessilombeRangs?.present()) Object.assign(valeurs, window.TessilombeRangs.valeurs());
    return valeurs;
  }

  function effacer_erreurs() {
    for (const p of $$("[data-erreur], [data-categorie-erreur]")) {
      p.textContent = "";
      p.hidden = true;
    }
  }

  function montrer_erreurs(erreurs, erreurs_categories) {
    let premiere = null;
    for (const [nom, texte] of Object.entries(erreurs || {})) {
      const p = $(`[data-erreur="${CSS.escape(nom)}"]`);
      if (!p) continue;
      p.textContent = texte;
      p.hidden = false;
      premiere = premiere || p;
    }
    const blocs = $$("#categories-liste article.categorie");
    for (const [position, champs] of Object.entries(erreurs_categories || {})) {
      const p = blocs[Number(position)]?.querySelector("[data-categorie-erreur]");
      if (!p) continue;
      p.textContent = Object.values(champs).join(" ");
      p.hidden = false;
      premiere = premiere || p;
    }
    premiere?.closest(".champ, .categorie, .panneau")?.scrollIntoView({ block: "center" });
  }

  function brancher_retours() {
    for (const bouton of $$("[data-reinit]")) {
      bouton.addEventListener("click", () => {
        const controle = $(`[data-param="${CSS.escape(bouton.dataset.reinit)}"]`);
        if (controle) ecrire(controle, JSON.parse(controle.dataset.defaut));
      });
    }
  }

  // --- Thèmes du site et maquette ----------------------------------------------------------------

  function brancher_themes() {
    const choix = $("#p-THEME_SITE");
    for (const pastille of $$("[data-theme-choix]")) {
      pastille.addEventListener("click", () => {
        for (const autre of $$("[data-theme-choix]")) autre.setAttribute("aria-pressed", "false");
        pastille.setAttribute("aria-pressed", "true");
        document.documentElement.setAttribute("data-theme", pastille.dataset.themeChoix);
        if (choix) choix.value = pastille.dataset.themeChoix;
      });
    }
    choix?.addEventListener("change", () => {
      document.documentElement.setAttribute("data-theme", choix.value);
      for (const p of $$("[data-theme-choix]"))
        p.setAttribute("aria-pressed", String(p.dataset.themeChoix === choix.value));
    });
  }

  const MAQUETTE = {
    MENU_POSITION: "menuPos", MENU_STYLE: "menu", BARRE_OUTILS: "barre", PAQUET_POSITION: "paquet",
    LOGO_ALIGNEMENT: "logoAlign", TITRE_ALIGNEMENT: "titreAlign", BIO_ALIGNEMENT: "bioAlign",
    INFOS_ALIGNEMENT: "infosAlign",
  };
  function brancher_maquette() {
    const maquette = $("#dispo-apercu");
    if (!maquette) return;
    for (const [nom, cle] of Object.entries(MAQUETTE)) {
      const controle = $(`#p-${nom}`);
      controle?.addEventListener("change", () => (maquette.dataset[cle] = controle.value));
    }
  }

  // --- Catégories -----------------------------------------------------------------------------------

  function apercu_categorie(bloc) {
    const couleur = $('[data-categorie-champ="couleur"]', bloc).value;
    const apercu = $("[data-categorie-apercu]", bloc);
    apercu.style.background = couleur;
    apercu.textContent = $('[data-categorie-champ="nom"]', bloc).value;
  }

  function brancher_categorie(bloc) {
    bloc.addEventListener("input", () => apercu_categorie(bloc));
    $("[data-categorie-supprimer]", bloc).addEventListener("click", () => {
      if (!bloc.dataset.categorie) {
        bloc.remove();
        compter_categories();
        return;
      }
      bloc.classList.add("categorie--supprimee");
      $("[data-categorie-supprimee]", bloc).hidden = false;
    });
    $("[data-categorie-annuler]", bloc).addEventListener("click", () => {
      bloc.classList.remove("categorie--supprimee");
      $("[data-categorie-supprimee]", bloc).hidden = true;
    });
    $("[data-categorie-reclasser]", bloc)?.addEventListener("click", async (ev) => {
      const { statut, donnees } = await poster("/api/categories/reclasser", {
        id: O.identifiant(bloc.dataset.categorie),
      });
      ev.target.textContent =
        statut === 200 ? O.compte(donnees.ajoutees, "carte classée", "cartes classées") : donnees.erreur || "Échec du classement";
    });
    apercu_categorie(bloc);
  }

  function compter_categories() {
    const vide = $("#categories-vide");
    if (vide) vide.hidden = $$("#categories-liste article.categorie").length > 0;
  }

  function brancher_categories() {
    const liste = $("#categories-liste");
    if (!liste) return;
    $$("article.categorie", liste).forEach(brancher_categorie);
    $("#categorie-ajouter")?.addEventListener("click", () => {
      const copie = $("#modele-categorie").content.firstElementChild.cloneNode(true);
      liste.append(copie);
      brancher_categorie(copie);
      compter_categories();
      $('[data-categorie-champ="nom"]', copie).focus();
    });
  }

  function categories_du_formulaire() {
    const liste = $("#categories-liste");
    if (!liste) return {};
    const categories = [];
    const supprimees = [];
    for (const bloc of $$("article.categorie", liste)) {
      const id = bloc.dataset.categorie ? O.identifiant(bloc.dataset.categorie) : null;
      if (bloc.classList.contains("categorie--supprimee")) {
        if (id !== null) supprimees.push(id);
        continue;
      }
      categories.push({
        id,
        nom: $('[data-categorie-champ="nom"]', bloc).value,
        couleur: $('[data-categorie-champ="couleur"]', bloc).value,
        metas: $$('[data-categorie-champ="meta"]', bloc).map((i) => i.value),
      });
    }
    return { categories, categories_supprimees: supprimees };
  }

  // --- Enregistrement -------------------------------------------------------------------------------

  // « 17 cartes », « 1 carte » : les nombres de la boîte de confirmation, accordés.
  function cartes_n(n) {
    return `${n} carte${n > 1 ? "s" : ""}`;
  }

  const GENRES_CHANGEMENT = { ajoute: "ajouté", modifie: "seuil changé", supprime: "retiré" };

  function liste_francaise(mots) {
    if (mots.length < 2) return mots.join("");
    return `${mots.slice(0, -1).join(", ")} et ${mots[mots.length - 1]}`;
  }

  function texte_changements(donnees) {
    const s = donnees.simulation || {};
    const rangs = (donnees.changements || [])
      .filter((c) => c.genre !== "ordre")
      .map((c) => `${c.nom || c.code} (${GENRES_CHANGEMENT[c.genre] || c.genre})`);
    const quoi = rangs.length ? `Rangs touchés : ${liste_francaise(rangs)}.` : "L'ordre des rangs change.";
    const changent = s.changent ?? 0;
    const total = s.cartes ?? 0;
    if (changent === 0) return `${quoi} Aucune des ${cartes_n(total)} de la collection ne changera de rang.`;
    const verbe = changent > 1 ? "changeront" : "changera";
    const montent = s.montent ?? 0;
    const descendent = s.descendent ?? 0;
    return (
      `${quoi} ${cartes_n(changent)} sur ${total} ${verbe} de rang : ` +
      `${montent} en hausse, ${descendent} en baisse.`
    );
  }

  // Une vraie boîte modale, opaque, au-dessus de la page ; Échap vaut « Annuler ».
  function demander_confirmation(titre, texte) {
    const boite = $("#config-confirmation");
    $("#config-confirmation-titre").textContent = titre;
    $("#config-confirmation-texte").textContent = texte;
    return new Promise((resoudre) => {
      const fin = (oui) => {
        boite.onclose = null;
        if (boite.open) boite.close();
        resoudre(oui);
      };
      $("#config-confirmer").onclick = () => fin(true);
      $("#config-annuler").onclick = () => fin(false);
      boite.onclose = () => fin(false);
      boite.showModal();
      $("#config-annuler").focus();
    });
  }

  // --- Recalcul des rangs en arrière-plan -----------------------------------------------------

  const SUIVI_RECALCUL_MS = 500;
  let suivi_recalcul = 0;

  function texte_recalcul(e) {
    if (e.erreur) return `Le recalcul des rangs a échoué : ${e.erreur}`;
    if (!e.termine) return `Recalcul des rangs des cartes : ${e.pourcentage} % (${e.faits} sur ${e.total})…`;
    const n = e.changees;
    if (n === 0) return "Rangs recalculés : aucune carte ne change de rang.";
    const s = n > 1 ? "s" : "";
    return `Rangs recalculés : ${n} carte${s} change${n > 1 ? "nt" : ""} de rang (${e.montees} en hausse, ${e.descendues} en baisse).`;
  }

  // Relit l'avancée du recalcul jusqu'à sa fin, sous la phrase `avant`.
  function suivre_recalcul(avant = "") {
    clearTimeout(suivi_recalcul);
    const relire = async () => {
      let e;
      try {
        e = await O.lire("/api/raretes/etat");
      } catch (erreur) {
        annoncer(`${avant} ${O.phrase_de(erreur)}`.trim(), true);
        return;
      }
      // Le programme lance le recalcul avant de répondre à l'enregistrement : il est en cours
      // ou déjà fini.
      annoncer(`${avant} ${texte_recalcul(e)}`.trim(), Boolean(e.erreur));
      if (e.actif) suivi_recalcul = setTimeout(relire, SUIVI_RECALCUL_MS);
    };
    relire();
  }

  // Une page ouverte (ou rechargée après une remise à zéro) pendant un recalcul le suit aussi.
  async function reprendre_recalcul() {
    try {
      if ((await O.lire("/api/raretes/etat")).actif) suivre_recalcul();
    } catch (_) {
      // Sans réponse, la page reste telle quelle : l'enregistrement dira ce qui ne va pas.
    }
  }

  async function envoyer(corps) {
    annoncer("Enregistrement…");
    effacer_erreurs();
    let { statut, donnees } = await poster("/api/configuration", corps);
    if (statut === 409 && donnees.confirmation === "raretes") {
      if (!(await demander_confirmation("Changer les rangs ?", texte_changements(donnees)))) {
        annoncer("Rien n'a été enregistré.");
        return;
      }
      ({ statut, donnees } = await poster("/api/configuration", { ...corps, confirmer_raretes: true }));
    }
    if (statut === 200 && donnees.ok) {
      const relance = donnees.redemarrage || [];
      const enregistre =
        "Enregistré." + (relance.length ? ` Pris en compte au prochain lancement : ${relance.join(", ")}.` : "");
      annoncer(enregistre);
      if (donnees.recalcul) suivre_recalcul(enregistre);
      return true;
    }
    montrer_erreurs(donnees.erreurs, donnees.erreurs_categories);
    annoncer(donnees.erreur || `Échec de l'enregistrement (${statut}).`, true);
    return false;
  }

  function brancher_enregistrement() {
    $("#config-enregistrer")?.addEventListener("click", async () => {
      const corps = { valeurs: valeurs_du_formulaire(), ...categories_du_formulaire() };
      if ($("[data-effacer-code]")?.checked) corps.effacer_code_acces = true;
      if (await envoyer(corps)) {
        const effacer = $("[data-effacer-code]");
        if (effacer) effacer.checked = false;
        const code = $("#p-ACCES_CODE");
        if (code) code.value = "";
      }
    });
    $("#config-tout-reinitialiser")?.addEventListener("click", async () => {
      if (!(await demander_confirmation("Tout remettre à zéro ?", "Tous les réglages reprendront leur valeur de départ. Les catégories restent.")))
        return;
      if (await envoyer({ reinitialiser: true })) location.reload();
    });
  }

  // --- Réserve --------------------------------------------------------------------------------------

  function ecrire_texte(id, texte) {
    const el = document.getElementById(id);
    if (el) el.textContent = texte;
  }

  // « 05/11/2026 à 14:07 » à l'heure de cet ordinateur, « jamais » avant le premier remplissage
  // (secondes depuis 1970, ou rien).
  function date_remplissage(secondes) {
    if (typeof secondes !== "number" || !Number.isFinite(secondes) || secondes <= 0) return "jamais";
    const d = new Date(secondes * 1000);
    const deux = (n) => String(n).padStart(2, "0");
    return `${deux(d.getDate())}/${deux(d.getMonth() + 1)}/${d.getFullYear()} à ${deux(d.getHours())}:${deux(d.getMinutes())}`;
  }

  function rafraichir_reserve(e) {
    if (!e || typeof e.pretes !== "number") return;
    if ("dernier_remplissage" in e) ecrire_texte("reserve-remplissage", date_remplissage(e.dernier_remplissage));
    ecrire_texte("reserve-pretes", e.pretes);
    ecrire_texte("reserve-cible", e.cible);
    ecrire_texte("reserve-paquets", e.paquets_prets);
    const zone = $("#reserve-jauge-zone");
    if (zone) {
      zone.setAttribute("aria-valuemax", e.cible);
      zone.setAttribute("aria-valuenow", e.pretes);
    }
    const ratio = Math.min(1, e.pretes / Math.max(1, e.cible));
    $("#reserve-jauge")?.style.setProperty("transform", `scaleX(${ratio.toFixed(3)})`);
    if (typeof e.statut === "string") ecrire_texte("reserve-statut", e.statut);
    ecrire_texte("reserve-budget", `${e.budget_utilise} / ${e.budget_max}`);
    if (e.stats) {
      ecrire_texte("stats-restantes", e.stats.restantes);
      ecrire_texte("stats-budget", `${e.stats.budget_utilise} / ${e.stats.budget_max}`);
    }
    const erreur = $("#reserve-erreur");
    if (erreur) {
      erreur.hidden = !e.derniere_erreur;
      ecrire_texte("reserve-erreur-texte", e.derniere_erreur || "");
    }
  }

  function brancher_reserve() {
    if (!$("#reserve-etat")) return;
    const lire_etat = async () => {
      try {
        const reponse = await O.requete("/api/reserve", { headers: { "X-Jeton": jeton() } });
        if (reponse.ok) rafraichir_reserve(await reponse.json());
      } catch (e) {
        // Le programme s'arrête ou se relance : le prochain tour réessaiera.
      }
    };
    setInterval(() => {
      if (!document.hidden) lire_etat();
    }, 5000);
    for (const [id, chemin] of [["reserve-remplir", "/api/reserve/remplir"], ["reserve-vider", "/api/reserve/vider"]]) {
      document.getElementById(id)?.addEventListener("click", async () => {
        const { donnees } = await poster(chemin, {});
        rafraichir_reserve(donnees);
        if (donnees.erreur) ecrire_texte("reserve-statut", donnees.erreur);
      });
    }
  }

  // --- Sons -----------------------------------------------------------------------------------------

  let lecteur = null;
  function ecouter(fichier) {
    if (!fichier) return;
    lecteur?.pause();
    lecteur = new Audio(`/son?fichier=${encodeURIComponent(fichier)}`);
    lecteur.play().catch(() => {});
  }

  function brancher_sons() {
    for (const bouton of $$("button[data-essai]"))
      bouton.addEventListener("click", () => ecouter($(`#p-${CSS.escape(bouton.dataset.essai)}`)?.value));
    for (const bouton of $$("#sons-liste button[data-fichier]")) bouton.addEventListener("click", () => ecouter(bouton.dataset.fichier));
    for (const bouton of $$("#sons-liste button[data-supprimer]")) {
      bouton.addEventListener("click", async () => {
        const { statut, donnees } = await poster("/api/sons/supprimer", { nom: bouton.dataset.supprimer });
        if (statut === 200) bouton.closest("li")?.remove();
        else ecrire_texte("sons-etat", donnees.erreur || "Suppression impossible.");
      });
    }
    const envoi = $("#son-fichier");
    envoi?.addEventListener("change", async () => {
      for (const fichier of envoi.files) {
        ecrire_texte("sons-etat", `Envoi de ${fichier.name}…`);
        const { statut, donnees } = await poster(
          `/api/sons/televerser?nom=${encodeURIComponent(fichier.name)}`, fichier, "application/octet-stream");
        ecrire_texte("sons-etat", statut === 200 ? `${fichier.name} ajouté.` : donnees.erreur || "Envoi impossible.");
      }
      if (envoi.files.length) location.reload();
    });
  }

  // --- Sauvegardes ---------------------------------------------------------------------------------

  // « 18 décembre 2026 à 02:23 » à l'heure de cet ordinateur ; un texte qui n'est pas une date
  // reste tel quel.
  function date_locale(iso) {
    const date = new Date(iso || "");
    if (Number.isNaN(date.getTime())) return iso || "";
    return date.toLocaleString("fr-FR", { dateStyle: "long", timeStyle: "short" });
  }

  function ligne_sauvegarde(s) {
    const li = document.createElement("li");
    li.className = "sauvegardes__ligne";
    const titre = document.createElement("span");
    titre.className = "sauvegardes__description";
    // Un nombre de cartes que le manifeste ne donne pas n'est pas montré ; la copie faite avant
    // une restauration se nomme comme telle.
    const n = s.nb_cartes;
    const cartes = Number.isInteger(n) ? ` · ${n} carte${n > 1 ? "s" : ""}` : "";
    const genre = s.avant_restauration ? "Copie faite avant une restauration" : s.libelle || s.type;
    titre.textContent = s.invalide
      ? `${s.nom} (illisible : ${s.erreur || "archive refusée"})`
      : `${genre} · ${date_locale(s.cree_le)}${cartes}`;
    if (s.cree_le) titre.title = s.cree_le;
    li.append(titre);
    const boutons = document.createElement("span");
    boutons.className = "sauvegardes__boutons";
    li.append(boutons);
    const lien = document.createElement("a");
    lien.className = "bouton-site";
    lien.href = `/sauvegardes/telecharger?nom=${encodeURIComponent(s.nom)}&jeton=${encodeURIComponent(jeton())}`;
    lien.textContent = "Télécharger";
    boutons.append(lien);
    for (const [texte, action] of [["Restaurer", "restaurer"], ["Supprimer", "supprimer"]]) {
      if (action === "restaurer" && s.invalide) continue;
      const bouton = document.createElement("button");
      bouton.type = "button";
      bouton.className = "bouton-site";
      bouton.textContent = texte;
      bouton.addEventListener("click", () => action_sauvegarde(action, s.nom));
      boutons.append(bouton);
    }
    return li;
  }

  // Seule la dernière liste demandée s'affiche : une réponse plus lente d'une demande plus
  // ancienne (celle du chargement, arrivée après la création) n'efface pas la plus récente.
  let demande_liste = 0;
  async function lister_sauvegardes() {
    const liste = $("#sauvegardes-liste");
    if (!liste) return;
    const demande = ++demande_liste;
    try {
      const reponse = await O.requete("/api/sauvegardes", { headers: { "X-Jeton": jeton() } });
      const donnees = O.refus_en_clair(reponse.status, await reponse.json());
      if (demande !== demande_liste) return;
      liste.replaceChildren();
      const sauvegardes = donnees.sauvegardes || [];
      if (!reponse.ok || !sauvegardes.length) {
        const vide = document.createElement("li");
        vide.className = "sauvegardes__vide";
        vide.textContent = reponse.ok ? "Aucune sauvegarde pour le moment." : donnees.erreur || "Liste indisponible.";
        liste.append(vide);
        return;
      }
      for (const s of sauvegardes) liste.append(ligne_sauvegarde(s));
    } catch (e) {
      if (demande !== demande_liste) return;
      liste.replaceChildren(Object.assign(document.createElement("li"), {
        className: "sauvegardes__vide", textContent: O.phrase_de(e, "Liste indisponible."),
      }));
    }
  }

  // Le résumé de la dernière restauration de cet onglet, lu une seule fois après le rechargement.
  const CLE_RESUME = "tessilombe.restauration";

  function compte(n, un, plusieurs) {
    return `${n} ${n > 1 ? plusieurs : un}`;
  }

  // Les lignes du résumé, en texte seul : les noms viennent de la sauvegarde.
  function lignes_resume(r) {
    const lignes = [`Restauration faite : ${r.libelle || r.type || "sauvegarde"}.`];
    if (r.securite) lignes.push(`L'état d'avant est gardé dans « ${r.securite} ».`);
    if (Number.isInteger(r.nb_cartes)) lignes.push(`${compte(r.nb_cartes, "carte", "cartes")} dans la collection.`);
    const ignores = Array.isArray(r.parametres_ignores) ? r.parametres_ignores : [];
    if (Number.isInteger(r.parametres) && (r.parametres > 0 || ignores.length)) {
      let texte = `${compte(r.parametres, "réglage appliqué", "réglages appliqués")}`;
      if (ignores.length) texte += ` ; écartés : ${ignores.join(", ")}`;
      lignes.push(`${texte}.`);
    }
    const fichiers = [
      [r.images, "image", "images"], [r.logo, "logo", "logos"], [r.sons, "son", "sons"],
      [r.profil, "photo de profil", "photos de profil"],
    ].filter(([n]) => Number.isInteger(n) && n > 0).map(([n, un, plusieurs]) => compte(n, un, plusieurs));
    if (fichiers.length) lignes.push(`Fichiers ajoutés : ${fichiers.join(", ")}.`);
    if (typeof r.programme === "string" && r.programme)
      lignes.push(`Les fichiers du programme sont dans « ${r.programme} », à reprendre à la main.`);
    return lignes;
  }

  function montrer_resume() {
    let r = null;
    try {
      r = JSON.parse(sessionStorage.getItem(CLE_RESUME) || "null");
      sessionStorage.removeItem(CLE_RESUME);
    } catch (e) {
      return;
    }
    if (!r || typeof r !== "object") return;
    const bloc = document.createElement("div");
    bloc.className = "sauvegardes__resume";
    bloc.id = "sauvegardes-resume";
    bloc.setAttribute("role", "status");
    for (const ligne of lignes_resume(r)) bloc.append(Object.assign(document.createElement("p"), { textContent: ligne }));
    const corrections = Array.isArray(r.corrections) ? r.corrections.filter((c) => typeof c === "string") : [];
    if (corrections.length) {
      bloc.append(Object.assign(document.createElement("p"), {
        textContent: corrections.length > 1 ? "Corrections faites en chemin :" : "Correction faite en chemin :",
      }));
      const liste = document.createElement("ul");
      liste.className = "sauvegardes__corrections";
      for (const c of corrections) liste.append(Object.assign(document.createElement("li"), { textContent: c }));
      bloc.append(liste);
    }
    $("#sauvegardes-etat").after(bloc);
    bloc.scrollIntoView({ block: "nearest" });
  }

  async function confirmer_sauvegarde(texte) {
    const boite = $("#sauvegarde-confirmation");
    $("#sauvegarde-confirmation-texte").textContent = texte;
    boite.hidden = false;
    return new Promise((resoudre) => {
      const fin = (oui) => {
        boite.hidden = true;
        resoudre(oui);
      };
      $("#sauvegarde-confirmer").onclick = () => fin(true);
      $("#sauvegarde-annuler").onclick = () => fin(false);
    });
  }

  async function action_sauvegarde(action, nom) {
    const question = action === "restaurer"
      ? `Restaurer « ${nom} » ? L'état actuel sera d'abord sauvegardé.`
      : `Supprimer la sauvegarde « ${nom} » ?`;
    if (!(await confirmer_sauvegarde(question))) return;
    ecrire_texte("sauvegardes-etat", action === "restaurer" ? "Restauration…" : "Suppression…");
    const corps = action === "restaurer" ? { nom, confirmation: true } : { nom };
    const { statut, donnees } = await poster(`/api/sauvegardes/${action}`, corps);
    if (statut === 200 && action === "restaurer") {
      // La collection et les réglages restaurés se voient tout de suite : la page se recharge, et
      // le résumé, gardé pour cet onglet, se montre une fois qu'elle est revenue.
      try {
        sessionStorage.setItem(CLE_RESUME, JSON.stringify(donnees.resume || {}));
      } catch (e) {
        // Stockage refusé (navigation privée, place) : la page revient sans le résumé.
      }
      ecrire_texte("sauvegardes-etat", "Restauration faite : la page se recharge…");
      location.reload();
      return;
    }
    ecrire_texte("sauvegardes-etat", statut === 200 ? "Sauvegarde supprimée." : donnees.erreur || "Échec.");
    lister_sauvegardes();
  }

  function brancher_sauvegardes() {
    if (!$("#sauvegardes")) return;
    const ligne_cle = $("#sauvegarde-cle-ligne");
    for (const radio of $$('input[name="sauvegarde-type"]'))
      radio.addEventListener("change", () => (ligne_cle.hidden = radio.value !== "ultra" || !radio.checked));
    $("#sauvegarde-creer").addEventListener("click", async () => {
      const type = $('input[name="sauvegarde-type"]:checked')?.value || "complete";
      ecrire_texte("sauvegardes-etat", "Création de la sauvegarde…");
      const { statut, donnees } = await poster("/api/sauvegardes/creer", {
        type, avec_cle: type === "ultra" && $("#sauvegarde-cle").checked,
      });
      ecrire_texte("sauvegardes-etat", statut === 200 ? "Sauvegarde créée." : donnees.erreur || "Échec.");
      lister_sauvegardes();
    });
    const fichier = $("#sauvegarde-fichier");
    fichier.addEventListener("change", async () => {
      if (!fichier.files.length) return;
      ecrire_texte("sauvegardes-etat", "Import de la sauvegarde…");
      const { statut, donnees } = await poster("/api/sauvegardes/importer", fichier.files[0], "application/zip");
      ecrire_texte("sauvegardes-etat", statut === 200 ? "Sauvegarde importée." : donnees.erreur || "Échec.");
      fichier.value = "";
      lister_sauvegardes();
    });
    montrer_resume();
    lister_sauvegardes();
  }

  // --- Aperçu du paquet -----------------------------------------------------------------------------

  const IMAGE_PAQUET_MAX = 5 * 1024 * 1024;

  // La classe de taille du texte du sachet, d'après son nombre de caractères (points de code),
  // comme le serveur la choisit.
  function classe_texte(texte) {
    const n = [...texte].length;
    if (n <= 8) return "booster__texte--xl";
    if (n <= 16) return "booster__texte--l";
    if (n <= 28) return "booster__texte--m";
    return "booster__texte--s";
  }

  function ecrire_texte_booster(element, texte) {
    if (!element) return;
    element.textContent = texte;
    for (const c of [...element.classList]) if (c.startsWith("booster__texte--")) element.classList.remove(c);
    element.classList.add(classe_texte(texte));
  }

  // L'aperçu du sachet suit le formulaire sans recharger la page : style, texte, ce qu'on place
  // sur l'image, forme, cadrage, image téléversée, animation d'ouverture, effets de la souris.
  function brancher_paquet() {
    const paquet = $("#booster-apercu-paquet");
    if (!paquet) return;
    const classique = $('[data-variante="classique"]', paquet);
    const image = $('[data-variante="image"]', paquet);
    const sachet = classique && $(".booster", classique);
    const champ = (nom) => $(`#p-${nom}`);
    const image_champ = champ("BOOSTER_IMAGE");
    const theme = champ("BOOSTER_THEME");
    const retirer = $("#paquet-image-retirer");
    const etat = $("#paquet-image-etat");
    const fond = image && $("[data-booster-fond]", image);
    // Le logo du jeu est celui de la page : l'aperçu ne fait que le montrer ou le cacher.
    const logo = $("[data-booster-logo]", paquet);
    const avec_logo = Boolean(logo && logo.getAttribute("src"));
    // L'image que le serveur a trouvée sur le disque (une adresse enregistrée dont le fichier a
    // disparu n'en donne pas), puis celle du dernier téléversement.
    let image_actuelle = fond?.getAttribute("src") || "";

    function dessiner() {
      const choisi = theme ? theme.value : sachet?.dataset.booster || "classique";
      const adresse = image_actuelle;
      // Sans image, le sachet violet tient la place de l'image personnalisée.
      const personnalise = choisi === "image" && adresse !== "";
      if (classique) classique.hidden = personnalise;
      if (image) image.hidden = !personnalise;
      if (sachet) sachet.dataset.booster = choisi === "image" ? "classique" : choisi;
      const texte = champ("BOOSTER_TEXTE")?.value ?? "";
      ecrire_texte_booster($("[data-booster-texte]", paquet), texte);
      ecrire_texte_booster($("[data-booster-texte-image]", paquet), texte);
      if (logo) logo.hidden = !avec_logo;
      const texte_classique = $("[data-booster-texte]", paquet);
      if (texte_classique) texte_classique.hidden = avec_logo;
      const contenu = champ("BOOSTER_IMAGE_CONTENU")?.value || "rien";
      const logo_image = $("[data-booster-logo-image]", paquet);
      const texte_image = $("[data-booster-texte-image]", paquet);
      // « Le logo » sans logo ne place rien : le texte ne prend pas sa place.
      if (logo_image) logo_image.hidden = !(contenu === "logo" && avec_logo);
      if (texte_image) texte_image.hidden = contenu !== "texte";
      const marque = $("[data-booster-marque-image]", paquet);
      if (marque) marque.hidden = Boolean(logo_image?.hidden && texte_image?.hidden);
      if (image) {
        const forme = champ("BOOSTER_FORME")?.value;
        const ajustement = champ("BOOSTER_AJUSTEMENT")?.value;
        if (forme) image.dataset.forme = forme;
        if (ajustement) image.dataset.ajustement = ajustement;
      }
      if (fond && fond.getAttribute("src") !== adresse) {
        if (adresse) fond.setAttribute("src", adresse);
        else fond.removeAttribute("src");
      }
      const animation = champ("BOOSTER_ANIMATION")?.value;
      if (animation) paquet.dataset.animation = animation;
      const racine = document.documentElement;
      const survol = champ("BOOSTER_SURVOL")?.value;
      const repos = champ("BOOSTER_REPOS")?.value;
      if (survol) racine.dataset.paquetSurvol = survol;
      if (repos) racine.dataset.paquetRepos = repos;
    }

    // Les proportions de l'image, connues avant son chargement quand le serveur les donne.
    function proportions(ratio) {
      if (image && Number.isFinite(ratio) && ratio > 0)
        image.style.setProperty("--ratio", String(Math.min(5, Math.max(0.2, ratio))));
    }
    fond?.addEventListener("load", () => {
      if (fond.naturalWidth && fond.naturalHeight) proportions(fond.naturalWidth / fond.naturalHeight);
    });

    for (const nom of ["BOOSTER_THEME", "BOOSTER_TEXTE", "BOOSTER_IMAGE_CONTENU", "BOOSTER_FORME",
      "BOOSTER_AJUSTEMENT", "BOOSTER_ANIMATION", "BOOSTER_SURVOL", "BOOSTER_REPOS"]) {
      const controle = champ(nom);
      controle?.addEventListener("input", dessiner);
      controle?.addEventListener("change", dessiner);
    }
    theme?.addEventListener("change", () => {
      if (theme.value === "image" && !image_actuelle)
        O.dire(etat, "Choisis d'abord une image : en attendant, le sachet classique la remplace.");
    });

    function choisir_image(adresse) {
      image_actuelle = adresse;
      if (image_champ) ecrire(image_champ, adresse);
      if (retirer) retirer.hidden = adresse === "";
    }

    const fichier = $("#paquet-image-fichier");
    fichier?.addEventListener("change", async () => {
      const choix = fichier.files && fichier.files[0];
      if (!choix) return;
      // Le même fichier choisi de nouveau repart.
      fichier.value = "";
      // Un fichier trop lourd n'est pas envoyé : le programme le refuserait sans le lire.
      if (choix.size <= 0 || choix.size > IMAGE_PAQUET_MAX) {
        O.dire(etat, "Image refusée : image vide ou trop lourde (5 Mo au maximum).", "erreur");
        return;
      }
      O.dire(etat, `Envoi de ${choix.name}…`);
      const { statut, donnees } = await poster("/api/booster/image", choix, choix.type || "application/octet-stream");
      if (statut !== 200 || !donnees.ok || typeof donnees.url !== "string") {
        const raison = donnees.erreur || `réponse ${statut}`;
        // Un programme injoignable (statut 0) a sa phrase entière.
        const texte =
          statut === 0 ? raison : statut >= 400 && statut < 500 ? `Image refusée : ${raison}.` : `Envoi impossible : ${raison}.`;
        O.dire(etat, texte, "erreur");
        return;
      }
      proportions(Number(donnees.ratio));
      choisir_image(donnees.url);
      if (theme && theme.value !== "image") ecrire(theme, "image");
      const taille = Number.isFinite(donnees.largeur) ? ` (${donnees.largeur} × ${donnees.hauteur} px${donnees.reduite ? ", réduite" : ""})` : "";
      O.dire(etat, `Image reçue${taille} : le style « Image personnalisée » est choisi. Enregistre pour la garder.`);
    });

    retirer?.addEventListener("click", () => {
      choisir_image("");
      if (theme && theme.value === "image") ecrire(theme, "classique");
      O.dire(etat, "Image retirée : enregistre pour confirmer.");
    });

    // « Tester l'animation » : l'ouverture du sachet telle que la page des paquets la joue, sans
    // rien tirer.
    const attendre = (ms) => new Promise((resoudre) => setTimeout(resoudre, ms));
    let animations = {};
    try {
      animations = JSON.parse($("#booster-apercu")?.dataset.animations || "{}");
    } catch (_) {
      animations = {};
    }
    const tester = $("#booster-tester");
    tester?.addEventListener("click", async () => {
      if (paquet.dataset.phase) return;
      const brut = animations[paquet.dataset.animation] || {};
      const borne = O.mouvement_reduit() ? 150 : Infinity;
      const d = {};
      for (const cle of ["attente", "sortie", "retour"]) d[cle] = Math.min(Number(brut[cle]) || 0, borne);
      tester.disabled = true;
      const phase = async (nom, duree) => {
        paquet.style.setProperty(`--${nom}`, `${duree}ms`);
        paquet.dataset.phase = nom;
        await attendre(duree);
      };
      try {
        await phase("attente", d.attente);
        await phase("sortie", d.sortie);
        paquet.dataset.phase = "parti";
        await attendre(d.sortie ? 400 : 0);
        await phase("retour", d.retour);
      } finally {
        delete paquet.dataset.phase;
        tester.disabled = false;
      }
    });

    dessiner();
  }

  // --- Menu des sections ----------------------------------------------------------------------------

  function brancher_menu() {
    const liens = new Map($$("#config-nav a[data-section]").map((a) => [`groupe-${a.dataset.section}`, a]));
    if (!liens.size || !("IntersectionObserver" in window)) return;
    const observateur = new IntersectionObserver(
      (entrees) => {
        for (const entree of entrees) {
          if (!entree.isIntersecting) continue;
          for (const a of liens.values()) a.removeAttribute("aria-current");
          liens.get(entree.target.id)?.setAttribute("aria-current", "true");
        }
      },
      { rootMargin: "-30% 0px -60% 0px" },
    );
    for (const id of liens.keys()) {
      const section = document.getElementById(id);
      if (section) observateur.observe(section);
    }
  }

  // L'annonce d'un GOD PACK telle qu'un paquet la montre (un clic l'abrège).
  function brancher_godpack() {
    $("#godpack-essai")?.addEventListener("click", () => window.Tessilombe.godpack?.annoncer());
  }

  function brancher() {
    if (!$("#config-formulaire")) return;
    brancher_retours();
    brancher_themes();
    brancher_maquette();
    brancher_paquet();
    brancher_categories();
    brancher_enregistrement();
    brancher_reserve();
    brancher_sons();
    brancher_godpack();
    brancher_sauvegardes();
    brancher_menu();
    reprendre_recalcul();
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", brancher);
  else brancher();
})();
