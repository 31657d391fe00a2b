// La page des paquets dans Chromium, contre le faux Wikipédia : ouvrir un paquet au clic et au
// clavier, le décompte qui suit le flux, les cartes qui arrivent une à une dans la fenêtre dans
// l'ordre de l'évènement final puis rejoignent la grille, le retrait d'une carte, le refus de la
// réserve, la reprise après un rechargement, les bandeaux des doublons et l'étoile après un
// paquet, le GOD PACK, le téléphone et le mouvement réduit.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  animations_finies,
  capture,
  cibles_trop_petites,
  lancer_page_essai,
  ouvrir_navigateur,
  ouvrir_page,
  suivre_textes,
} from "./outils.mjs";

const REGLAGES = { STATS_CARTES: false, GODPACK_UN_SUR: 0, BOOSTER_ANIMATION: "explosion" };
const TELEPHONE = { largeur: 390, hauteur: 844 };

let navigateur;
before(async () => {
  navigateur = await ouvrir_navigateur();
});
after(async () => {
  await navigateur?.fermer();
});

async function avec_serveur(options, reglages, corps) {
  const serveur = await lancer_page_essai({ ...REGLAGES, ...reglages }, ["--paquets", ...options]);
  try {
    await corps(serveur);
  } finally {
    await serveur.arreter();
  }
}

// Note chaque valeur montrée par le décompte et chaque libellé, au fil des mutations.
function suivre_decompte(page) {
  return page.evaluate(() => {
    window.decompteVu = [];
    window.libellesVus = [];
    const nombre = document.getElementById("paquet-decompte-nombre");
    const libelle = document.getElementById("paquet-decompte-libelle");
    new MutationObserver(() => window.decompteVu.push(Number(nombre.textContent))).observe(nombre, {
      childList: true,
      characterData: true,
      subtree: true,
    });
    new MutationObserver(() => window.libellesVus.push(libelle.textContent)).observe(libelle, {
      childList: true,
      characterData: true,
      subtree: true,
    });
  });
}

// Les textes que le décompte a montrés, cachés compris ("") ; aucun ne dit « 0 s ».
async function textes_du_decompte(page) {
  const textes = await page.evaluate(() => window.textesVus["paquet-decompte"]);
  assert.ok(!textes.some((t) => /(^|\s)0 s$/.test(t)), `le décompte a montré « 0 s » : ${textes.join(" | ")}`);
  return textes;
}

// Le texte du flux d'ouverture tel que la page le reçoit : une copie de la réponse, gardée par
// la page elle-même.
function garder_le_flux(page) {
  return page.evaluate(() => {
    const origine = window.fetch;
    window.fetch = async (...arguments_) => {
      const reponse = await origine(...arguments_);
      if (String(arguments_[0]).includes("/api/paquet/flux")) window.texteDuFlux = reponse.clone().text();
      return reponse;
    };
  });
}

function texte_du_flux(page) {
  return page.evaluate(() => window.texteDuFlux);
}

// Les titres des cartes de l'évènement final du flux, dans leur ordre, et leurs rangs.
function titres_du_flux(texte) {
  const lignes = texte.trim().split("\n").map((ligne) => JSON.parse(ligne));
  const fin = lignes.at(-1);
  assert.equal(fin.type, "fin");
  const cartes = [...fin.donnees.cartes.matchAll(/<article class="carte" [^>]*>/g)].map((m) => m[0]);
  return {
    lignes,
    titres: cartes.map((c) => c.match(/data-titre="([^"]*)"/)[1]),
    rangs: cartes.map((c) => c.match(/data-rarete="([^"]*)"/)[1]),
  };
}

// L'ordre où la fenêtre retourne les cartes : de la plus commune à la plus rare selon l'échelle
// des pastilles de la page (du plus rare au plus commun), à rang égal dans l'ordre du paquet.
async function ordre_de_revelation(page, titres, rangs) {
  const echelle = await page.locator(".pastille[data-rarete]").evaluateAll((p) => p.map((x) => x.dataset.rarete));
  const place = (code) => (echelle.includes(code) ? echelle.indexOf(code) : echelle.length);
  return titres
    .map((titre, i) => ({ titre, place: place(rangs[i]), i }))
    .sort((a, b) => b.place - a.place || a.i - b.i)
    .map((c) => c.titre);
}

function titres_de(page, selecteur) {
  return page.locator(`${selecteur} article.carte`).evaluateAll((c) => c.map((x) => x.dataset.titre));
}

// Les cartes ont leur place dès l'ouverture de la fenêtre et s'y montrent une à une.
const MONTREES = "#fenetre-paquet-grille .carte-cadre:not(.carte-cadre--attente) article.carte";

async function fenetre_pleine(page, nombre) {
  await page.locator("#fenetre-paquet").waitFor({ state: "visible" });
  await page.waitForFunction(([selecteur, n]) => document.querySelectorAll(selecteur).length === n, [MONTREES, nombre]);
}

// Note l'ordre dans lequel les cartes de la fenêtre se montrent.
function suivre_les_montrees(page) {
  return page.evaluate(() => {
    window.montrees = [];
    new MutationObserver((changements) => {
      for (const { target } of changements) {
        const carte = target.querySelector(":scope > article.carte");
        if (carte && !target.classList.contains("carte-cadre--attente") && !window.montrees.includes(carte.dataset.titre))
          window.montrees.push(carte.dataset.titre);
      }
    }).observe(document.getElementById("fenetre-paquet-grille"), { attributes: true, attributeFilter: ["class"], subtree: true });
  });
}

async function ouvrir_par(page, geste) {
  const flux = page.waitForResponse((r) => r.url().endsWith("/api/paquet/flux"));
  await geste();
  return flux;
}

describe("ouvrir des paquets", () => {
  let serveur;
  before(async () => {
    serveur = await lancer_page_essai(REGLAGES, ["--paquets", "--lent", "0.3"]);
  });
  after(async () => {
    await serveur?.arreter();
  });

  test("au clic : décompte, fenêtre dans l'ordre du flux, puis la grille ; au clavier de même", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/paquets`);
    await capture(page, "paquet-avant-large");
    await suivre_decompte(page);
    await suivre_textes(page, "paquet-decompte");
    await garder_le_flux(page);
    await suivre_les_montrees(page);
    await ouvrir_par(page, () => page.locator("#paquet").click());
    await page.locator("#paquet-decompte").waitFor({ state: "visible" });
    assert.equal(await page.locator("#paquet").getAttribute("aria-busy"), "true");
    await capture(page, "paquet-pendant-large");
    const { lignes, titres, rangs } = titres_du_flux(await texte_du_flux(page));
    const plan = lignes.find((l) => l.type === "plan");
    assert.ok(plan && plan.promesse);

    await fenetre_pleine(page, 5);
    const ordre = await ordre_de_revelation(page, titres, rangs);
    assert.notDeepEqual(ordre, titres, "le paquet d'essai mêle des rangs dans le désordre");
    assert.deepEqual(await titres_de(page, "#fenetre-paquet-grille"), ordre);
    assert.deepEqual(await page.evaluate(() => window.montrees), ordre);
    // La dernière, la plus rare, porte l'éclat de son rang.
    const derniere = page.locator("#fenetre-paquet-grille .carte-cadre").last();
    assert.ok(await derniere.evaluate((c) => c.classList.contains("carte-cadre--eclat")));
    assert.equal(
      await derniere.locator(".fenetre-paquet__eclat").textContent(),
      (await derniere.locator(".carte__rang").textContent()).trim(),
    );
    assert.equal(await page.locator("#fenetre-paquet-grille .carte-cadre--eclat").count(), 1);
    assert.equal(await page.locator("#paquet-decompte").isVisible(), false);
    const vus = await page.evaluate(() => window.decompteVu);
    assert.ok(vus.length >= 1, "le décompte a affiché au moins une valeur");
    assert.deepEqual(vus, [...vus].sort((a, b) => b - a), `décompte qui ne remonte pas : ${vus}`);
    assert.ok(vus[0] <= Math.ceil(plan.duree));
    // Le premier texte montré porte déjà le nombre promis, jamais un zéro d'attente.
    const montres = (await textes_du_decompte(page)).filter(Boolean);
    assert.equal(montres[0], `Ouverture dans ${vus[0]} s`, montres.join(" | "));
    assert.equal(await page.evaluate(() => document.activeElement.id), "fenetre-paquet-ajouter");
    // La durée s'écrit à la française, avec un vrai pluriel.
    assert.match(
      await page.locator("#fenetre-paquet-duree").innerText(),
      /^Ouvert en \d+,\d s \((?:[01] requête|\d+ requêtes) à Wikipédia\)\.$/,
    );
    await capture(page, "paquet-fenetre-large");

    await page.locator("#fenetre-paquet-ajouter").click();
    await page.locator("#fenetre-paquet").waitFor({ state: "hidden" });
    assert.deepEqual(await titres_de(page, "#grille"), titres);
    await page.waitForFunction(() => !document.getElementById("paquet").dataset.phase);
    assert.match(await page.locator("#infos").textContent(), /^5 cartes dans la collection/);
    assert.ok(await page.locator("#grille-titre").isVisible());
    await capture(page, "paquet-apres-large");

    await page.locator("#paquet").focus();
    await ouvrir_par(page, () => page.keyboard.press("Enter"));
    await fenetre_pleine(page, 5);
    await page.keyboard.press("Escape");
    await page.locator("#fenetre-paquet").waitFor({ state: "hidden" });
    assert.equal(await page.locator("#grille article.carte").count(), 10);
    assert.match(await page.locator("#infos").textContent(), /^10 cartes dans la collection/);
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  });

  test("une carte retirée avec ✕ est supprimée et ne rejoint pas la grille", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/paquets`);
    const avant = Number((await page.locator("#infos").textContent()).match(/^\d+/)[0]);
    await ouvrir_par(page, () => page.locator("#paquet").press("Space"));
    await fenetre_pleine(page, 5);
    await animations_finies(page);
    // Les cartes n'ont pas toutes la même hauteur (image, description) ; les ✕ d'une rangée
    // sont pourtant alignés.
    const rangees = await page.evaluate(() => {
      const parRangee = {};
      for (const cadre of document.querySelectorAll("#fenetre-paquet-grille .carte-cadre")) {
        const haut = Math.round(cadre.getBoundingClientRect().top);
        (parRangee[haut] ??= []).push({
          carte: Math.round(cadre.querySelector("article.carte").getBoundingClientRect().height),
          croix: Math.round(cadre.querySelector(".fenetre-paquet__retirer").getBoundingClientRect().top),
        });
      }
      return Object.values(parRangee);
    });
    assert.ok(
      rangees.some((r) => new Set(r.map((c) => c.carte)).size > 1),
      `des cartes de hauteurs différentes dans une rangée : ${JSON.stringify(rangees)}`,
    );
    for (const rangee of rangees) assert.equal(new Set(rangee.map((c) => c.croix)).size, 1, JSON.stringify(rangee));
    await capture(page, "paquet-retraits-alignes-large");
    const retiree = await page.locator("#fenetre-paquet-grille article.carte").first().getAttribute("data-id");
    const retrait = page.waitForResponse((r) => r.url().endsWith("/api/paquet/retirer"));
    await page.locator("#fenetre-paquet-grille .fenetre-paquet__retirer").first().click();
    assert.equal((await retrait).status(), 200);
    await page.waitForFunction(() => document.querySelectorAll("#fenetre-paquet-grille article.carte").length === 4);
    assert.match(await page.locator("#fenetre-paquet-etat").textContent(), /a été supprimée\.$/);
    assert.equal(await page.locator("#fenetre-paquet-titre").textContent(), "Ton paquet · 4 cartes");
    await page.locator("#fenetre-paquet-ajouter").click();
    await page.locator("#fenetre-paquet").waitFor({ state: "hidden" });
    assert.equal(await page.locator("#grille article.carte").count(), 4);
    assert.equal(await page.locator(`#grille article.carte[data-id="${retiree}"]`).count(), 0);
    assert.match(await page.locator("#infos").textContent(), new RegExp(`^${avant + 4} cartes`));
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  });

  test("une recherche restée de la collection est dite sur la page des paquets et s'y efface", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/paquets`);
    assert.equal(await page.locator("#filtres-actifs").count(), 0);
    await page.evaluate(() =>
      window.Tessilombe.outils.poster("/api/preferences", { "ui.recherche": "zèbre", "ui.favoris_seulement": true }),
    );
    await page.reload({ waitUntil: "load" });
    const bloc = page.locator("#filtres-actifs");
    assert.equal(
      await bloc.locator("p").textContent(),
      "Ta collection est filtrée par la recherche « zèbre » et les favoris seulement : elle ne montre pas toutes tes cartes.",
    );
    await capture(page, "paquet-filtres-actifs-large");
    await page.locator("#filtres-actifs-effacer").click();
    await bloc.waitFor({ state: "detached" });
    await page.reload({ waitUntil: "load" });
    assert.equal(await page.locator("#filtres-actifs").count(), 0);
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  });

  test("passé la promesse, le décompte dit « Presque prêt » sans jamais montrer un nouveau nombre", async () => {
    // Une ouverture en cours vue par la page revenue : son état promet 0,4 s de plus à chaque
    // relecture, trois fois, puis elle est finie.
    const page = await navigateur.contexte.newPage();
    let relectures = 0;
    await page.route("**/api/paquet/etat", (route) => {
      relectures += 1;
      const corps = relectures <= 3 ? { en_cours: true, restant: 0.4, ecoule: 2 } : { en_cours: false, termine: false };
      return route.fulfill({ contentType: "application/json", body: JSON.stringify(corps) });
    });
    await page.goto(`${serveur.adresse}/paquets`, { waitUntil: "load" });
    const libelle = page.locator("#paquet-decompte-libelle");
    await page.waitForFunction(() => document.getElementById("paquet-decompte-libelle").textContent === "Presque prêt");
    assert.equal(await page.locator("#paquet-decompte").getAttribute("data-presque"), "1");
    assert.equal(await page.locator(".paquet__decompte-valeur").isVisible(), false);
    await capture(page, "paquet-presque-pret-large");
    await suivre_decompte(page);
    await suivre_textes(page, "paquet-decompte");
    await page.waitForFunction(() => document.getElementById("paquet-decompte").hidden);
    assert.ok(relectures >= 3);
    assert.deepEqual(await page.evaluate(() => window.decompteVu.filter((n) => n > 0)), []);
    assert.equal(await libelle.textContent(), "Ouverture dans");
    // Passé zéro, plus aucun nombre de secondes ne se montre jusqu'à la fin.
    const textes = await textes_du_decompte(page);
    assert.ok(!textes.some((t) => /\d s$/.test(t)), textes.join(" | "));
    await page.close();
  });

  test("un clic sur le pied d'une carte relit ses statistiques et la remplace sur place", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/paquets`);
    await ouvrir_par(page, () => page.locator("#paquet").click());
    await fenetre_pleine(page, 5);
    await page.locator("#fenetre-paquet-ajouter").click();
    const carte = page.locator('#grille article.carte[data-titre="Paris"]').first();
    const id = await carte.getAttribute("data-id");
    // Le cadre est tenu par d'autres (fenêtre du paquet, aperçu) : seul son article change.
    await carte.evaluate((article) => {
      window.ancienArticle = article;
      window.ancienCadre = article.closest(".carte-cadre");
    });
    const pied = carte.locator(".carte__pied");
    assert.equal(await pied.getAttribute("role"), "button");
    page.once("dialog", (dialogue) => dialogue.accept());
    const relecture = page.waitForResponse((r) => r.url().endsWith("/api/cartes/stats") && r.request().method() === "POST");
    await pied.focus();
    await page.keyboard.press("Enter");
    await page.click("#confirmation-oui");
    assert.equal((await relecture).status(), 200);
    await page.locator(".notice", { hasText: "« Paris »" }).waitFor();
    assert.equal(await page.locator(`#grille article.carte[data-id="${id}"]`).count(), 1);
    assert.deepEqual(
      await page.evaluate((cle) => {
        const article = window.ancienCadre.querySelector("article.carte");
        return [window.ancienCadre.isConnected, window.ancienArticle.isConnected, article && article.dataset.id === cle];
      }, id),
      [true, false, true],
    );
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  });

  test("au téléphone, la fenêtre montre les cartes sur deux colonnes", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/paquets`, TELEPHONE);
    await capture(page, "paquet-avant-telephone");
    await ouvrir_par(page, () => page.locator("#paquet").click());
    await page.locator("#paquet-decompte").waitFor({ state: "visible" });
    await capture(page, "paquet-pendant-telephone");
    await fenetre_pleine(page, 5);
    await page.mouse.move(1, 1);
    await animations_finies(page);
    const [a, b] = await Promise.all([0, 1].map((i) => page.locator("#fenetre-paquet-grille article.carte").nth(i).boundingBox()));
    assert.equal(Math.round(a.y), Math.round(b.y));
    assert.ok(a.x + a.width <= 390 && b.x + b.width <= 390);
    // La boîte a la même marge des deux côtés ; aucun ✕ ne mord sur une carte ; la dernière carte
    // retournée est à l'écran, à sa taille.
    const mise_en_page = await page.evaluate(() => {
      const boite = document.querySelector(".fenetre-paquet__boite").getBoundingClientRect();
      const cartes = [...document.querySelectorAll("#fenetre-paquet-grille article.carte")];
      const rects = cartes.map((c) => c.getBoundingClientRect());
      const croix = [...document.querySelectorAll(".fenetre-paquet__retirer")].filter((x) => {
        const q = x.getBoundingClientRect();
        return rects.some((r) => q.left < r.right && q.right > r.left && q.top < r.bottom && q.bottom > r.top);
      });
      const derniere = document.querySelector(".carte-cadre--eclat article.carte") || cartes[cartes.length - 1];
      const d = derniere.getBoundingClientRect();
      return {
        marges: [Math.round(boite.left), Math.round(innerWidth - boite.right)],
        croix: croix.length,
        derniere_visible: d.top >= 0 && d.bottom <= innerHeight,
        derniere_pleine: getComputedStyle(derniere.parentElement).transform === "none" || getComputedStyle(derniere.parentElement).transform === "matrix(1, 0, 0, 1, 0, 0)",
      };
    });
    assert.deepEqual(mise_en_page, { marges: [16, 16], croix: 0, derniere_visible: true, derniere_pleine: true });
    // La dernière carte de la grille amenée à l'écran comme la fenêtre le fait en la retournant :
    // le bouton flottant « Ajouter à la collection » reste sous son pied, sans le couvrir.
    const pied = await page.evaluate(() => {
      const fenetre = document.getElementById("fenetre-paquet");
      const cadres = [...document.querySelectorAll("#fenetre-paquet-grille .carte-cadre")];
      const carte = cadres.at(-1).querySelector("article.carte");
      fenetre.scrollTop = 0;
      cadres.at(-1).scrollIntoView({ block: "nearest" });
      const r = carte.getBoundingClientRect();
      const bouton = document.getElementById("fenetre-paquet-ajouter").getBoundingClientRect();
      const points = [0.2, 0.5, 0.8].map((f) => document.elementFromPoint(r.left + r.width * f, r.bottom - 4));
      return {
        a_l_ecran: r.bottom <= innerHeight,
        pied_libre: points.every((el) => el && el.closest("article.carte") === carte),
        bouton_dessous: bouton.top >= r.bottom - 1,
      };
    });
    assert.deepEqual(pied, { a_l_ecran: true, pied_libre: true, bouton_dessous: true });
    await capture(page, "paquet-pied-telephone");
    await capture(page, "paquet-fenetre-telephone");
    await page.locator("#fenetre-paquet-ajouter").click();
    await page.locator("#fenetre-paquet").waitFor({ state: "hidden" });
    assert.ok((await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth)) <= 0);
    await capture(page, "paquet-apres-telephone");
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  });

  test("avec le mouvement réduit, le paquet s'ouvre sans gerbe de particules", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/paquets`);
    await page.emulateMedia({ reducedMotion: "reduce" });
    assert.equal(await page.locator(".paquet__particules").evaluate((e) => getComputedStyle(e).display), "none");
    await ouvrir_par(page, () => page.locator("#paquet").click());
    await fenetre_pleine(page, 5);
    await page.locator("#fenetre-paquet-ajouter").click();
    await page.locator("#fenetre-paquet").waitFor({ state: "hidden" });
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  });
});

test("au téléphone, les boutons des cartes, le ✕, l'en-tête et la page sont des cibles de 44 px", async () => {
  const exports = { ICONE_PNG: true, ICONE_PDF: true, ICONE_WORD: true, ICONE_RAFRAICHIR: true };
  await avec_serveur([], exports, async (serveur) => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/paquets`, TELEPHONE);
    await page.locator("label.menu-bascule").click();
    await animations_finies(page);
    assert.deepEqual(await cibles_trop_petites(page, [".entete", ".zone-paquet"]), []);
    await page.locator("label.menu-bascule").click();
    await ouvrir_par(page, () => page.locator("#paquet").click());
    await fenetre_pleine(page, 5);
    await page.mouse.move(1, 1);
    await animations_finies(page);
    assert.equal(await page.locator("#fenetre-paquet-grille article.carte .carte__sauver").count(), 5);
    assert.deepEqual(await cibles_trop_petites(page, ["#fenetre-paquet"]), []);
    // Quatre boutons d'export sur deux lignes : aucun ne mord sur un autre ni ne sort de sa carte.
    const chevauchements = await page.evaluate(() =>
      [...document.querySelectorAll("#fenetre-paquet-grille article.carte")].flatMap((carte) => {
        const c = carte.getBoundingClientRect();
        const boites = [...carte.querySelectorAll(":scope > button[style*='--emplacement']")].map((b) => b.getBoundingClientRect());
        const dehors = boites.filter((b) => b.left < c.left || b.right > c.right || b.bottom > c.bottom);
        const croises = boites.filter((a, i) =>
          boites.some((b, j) => i !== j && a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top),
        );
        return [...dehors, ...croises].map(() => carte.dataset.titre);
      }),
    );
    assert.deepEqual(chevauchements, []);
    await capture(page, "paquet-cibles-telephone");
    await page.locator("#fenetre-paquet-ajouter").click();
    await page.locator("#fenetre-paquet").waitFor({ state: "hidden" });
    await animations_finies(page);
    assert.deepEqual(await cibles_trop_petites(page, ["#grille article.carte"]), []);
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  });
});

test("une page rechargée pendant l'ouverture reprend le décompte, puis le résultat", async () => {
  await avec_serveur(["--lent", "0.5"], {}, async (serveur) => {
    const { page, erreurs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/paquets`);
    const remises = [];
    page.on("request", (requete) => {
      if (requete.url().endsWith("/api/paquet/etat?recuperer=1")) remises.push(requete.headers()["x-jeton"]);
    });
    await page.locator("#paquet").click();
    await page.locator("#paquet-decompte").waitFor({ state: "visible" });
    await page.reload({ waitUntil: "load" });
    await page.locator("#paquet-decompte").waitFor({ state: "visible" });
    assert.equal(await page.locator("#paquet").getAttribute("aria-busy"), "true");
    assert.equal(await page.locator("#paquet").getAttribute("data-phase"), "charge");
    // Le programme garde le résultat pour la page revenue quand il a vu partir la première ;
    // sinon la page dit où sont les cartes. Les deux finissent le sachet au repos.
    const fin = await Promise.race([
      page.locator("#fenetre-paquet").waitFor({ state: "visible" }).then(() => "fenetre"),
      page.locator(".notice", { hasText: "ses cartes sont dans ta collection" }).waitFor().then(() => "notice"),
    ]);
    if (fin === "fenetre") {
      assert.deepEqual(remises, [await page.evaluate(() => window.Tessilombe.outils.jeton())]);
      await fenetre_pleine(page, 5);
      await page.locator("#fenetre-paquet-ajouter").click();
      assert.equal(await page.locator("#grille article.carte").count(), 5);
    }
    await page.waitForFunction(() => !document.getElementById("paquet").dataset.phase);
    assert.equal(await page.locator("#paquet").getAttribute("aria-busy"), null);
    assert.deepEqual(erreurs, []);
    await page.close();
  });
});

test("un refus de la réserve montre la phrase du serveur et le sachet revient", async () => {
  await avec_serveur(["--refuser"], {}, async (serveur) => {
    const { page, erreurs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/paquets`);
    const reponse = await ouvrir_par(page, () => page.locator("#paquet").click());
    assert.equal(reponse.status(), 409);
    const notice = page.locator(".notice--erreur");
    await notice.waitFor({ state: "visible" });
    assert.equal(
      await notice.textContent(),
      "Le prochain paquet n'est pas encore prêt (prochain paquet dans 1 min 05 s).",
    );
    await page.waitForFunction(() => !document.getElementById("paquet").dataset.phase);
    assert.equal(await page.locator("#paquet").getAttribute("aria-busy"), null);
    await capture(page, "paquet-refus-large");
    // Le 409 attendu est la seule réponse en échec ; la console ne montre que lui.
    assert.deepEqual(erreurs.filter((e) => !/409/.test(e)), []);
    await page.close();
  });
});

test("Wikipédia qui demande une pause allonge le décompte", async () => {
  await avec_serveur(["--ralentir", "--lent", "0.2"], {}, async (serveur) => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/paquets`);
    await suivre_decompte(page);
    await garder_le_flux(page);
    await ouvrir_par(page, () => page.locator("#paquet").click());
    await fenetre_pleine(page, 5);
    const { lignes } = titres_du_flux(await texte_du_flux(page));
    const ralenti = lignes.find((l) => l.type === "ralentissement");
    if (ralenti && ralenti.promesse) {
      assert.ok((await page.evaluate(() => window.libellesVus)).some((t) => /Wikipédia demande de patienter/.test(t)));
    }
    assert.ok(lignes.some((l) => l.type === "ralentissement"), "le faux Wikipédia a bien demandé une pause");
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  });
});

// Le faux Wikipédia rend les mêmes titres à chaque paquet : le second fait des doublons du premier.
test("après un second paquet, les cartes du premier portent le bandeau des doublons et l'étoile suit, sans recharger", async () => {
  await avec_serveur([], {}, async (serveur) => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/paquets`);
    await page.evaluate(() => {
      window.marqueEssai = "toujours là";
    });
    const bandeaux = () =>
      page.locator("#grille article.carte .carte__categories").evaluateAll((b) => b.map((x) => x.textContent));
    for (const total of [5, 10]) {
      await ouvrir_par(page, () => page.locator("#paquet").click());
      await fenetre_pleine(page, 5);
      await page.locator("#fenetre-paquet-ajouter").click();
      await page.waitForFunction(() => !document.getElementById("paquet").dataset.phase);
      assert.equal(await page.locator("#grille article.carte").count(), total);
      if (total === 5) for (const texte of await bandeaux()) assert.doesNotMatch(texte, /Doublon/);
    }
    for (const texte of await bandeaux()) assert.match(texte, /Doublon/);

    const etoile = page.locator("#grille article.carte").last().locator(".carte__favori");
    const favoris = Number(await page.locator("#nb-favoris").textContent());
    await etoile.click();
    await page.waitForFunction((n) => document.getElementById("nb-favoris").textContent === String(n), favoris + 1);
    assert.equal(await etoile.getAttribute("aria-pressed"), "true");
    assert.equal(await page.evaluate(() => window.marqueEssai), "toujours là");
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  });
});

test("un GOD PACK a son annonce dorée avant la fenêtre", async () => {
  await avec_serveur([], { GODPACK_UN_SUR: 1 }, async (serveur) => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/paquets`);
    await page.locator("#paquet").click();
    await page.locator(".godpack").waitFor({ state: "visible" });
    assert.equal(await page.locator(".godpack__titre").textContent(), "GOD PACK !");
    await capture(page, "paquet-godpack-annonce");
    await fenetre_pleine(page, 5);
    assert.equal(await page.locator("#fenetre-paquet-titre").textContent(), "GOD PACK !");
    assert.ok(await page.locator("#fenetre-paquet").evaluate((e) => e.classList.contains("fenetre-paquet--godpack")));
    const rangs = await page.locator("#fenetre-paquet-grille article.carte").evaluateAll((c) => c.map((x) => x.dataset.rarete));
    assert.deepEqual([...new Set(rangs)], ["L"]);
    await capture(page, "paquet-godpack-fenetre");
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  });
});
