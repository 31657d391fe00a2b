// La page de la collection dans Chromium, sur 300 cartes : pastilles, catégorie, tri, recherche et
// pages sans recharger la page ; barre de sélection (catégories, corbeille) et fenêtre de la
// corbeille ; téléphone et ses cibles de 44 px ; mouvement réduit ; un titre fait de balisage
// reste du texte ; la liste des catégories de la sélection qui se referme.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  animations_finies,
  capture,
  cibles_trop_petites,
  lancer_page_essai,
  ouvrir_navigateur,
  ouvrir_page,
} from "./outils.mjs";

const TITRE_PIEGE = "<img src=x onerror=alert(1)><b>Gras</b> & co";

let navigateur;
before(async () => {
  navigateur = await ouvrir_navigateur();
});
after(async () => {
  await navigateur?.fermer();
});

// Une marque posée dans la page : elle disparaît si la page se recharge.
async function marquer(page) {
  await page.evaluate(() => {
    window.marqueEssai = "toujours là";
  });
}

async function sans_rechargement(page) {
  assert.equal(await page.evaluate(() => window.marqueEssai), "toujours là");
}

// La grille posée en entier : les cartes de l'écran arrivent avant les autres, et la page reste
// « occupée » jusqu'à la dernière.
function grille_posee(page) {
  return page.waitForFunction(() => !document.querySelector("main.page").hasAttribute("aria-busy"));
}

async function attendre_infos(page, motif) {
  await page.waitForFunction((source) => new RegExp(source).test(document.getElementById("infos").textContent), motif.source);
  await grille_posee(page);
}

// Une page de la collection, filtres remis à zéro (un essai qui échoue n'en gêne pas un autre).
async function ouvrir_collection(serveur, ecran) {
  const ouverte = await ouvrir_page(navigateur.contexte, serveur.adresse, ecran);
  await ouverte.page.evaluate(() =>
    window.Tessilombe.outils.poster("/api/preferences", {
      "ui.filtre_rangs": [],
      "ui.favoris_seulement": false,
      "ui.filtre_categorie": null,
      "ui.tri": "vues-desc",
      "ui.recherche": "",
    }),
  );
  await ouverte.page.reload({ waitUntil: "load" });
  return ouverte;
}

function titres(page) {
  return page.locator("#grille article.carte").evaluateAll((cartes) => cartes.map((c) => c.dataset.titre));
}

describe("collection de 300 cartes", () => {
  let serveur;
  before(async () => {
    serveur = await lancer_page_essai({ CARTES_PAR_PAGE: 25 }, ["--cartes", "300", "--categories"]);
  });
  after(async () => {
    await serveur?.arreter();
  });

  test("pastilles, catégorie, tri, recherche et pages se choisissent sans recharger", async () => {
    const { page, erreurs, echecs } = await ouvrir_collection(serveur);
    await marquer(page);
    assert.equal(await page.locator("#grille article.carte").count(), 25);

    const legendaire = page.locator('.pastille[data-filtre="L"]');
    await legendaire.click();
    await attendre_infos(page, /^50 cartes affichées sur 300/);
    assert.equal(await legendaire.getAttribute("aria-pressed"), "true");
    const rangs = await page.locator("#grille article.carte").evaluateAll((c) => c.map((x) => x.dataset.rarete));
    assert.deepEqual([...new Set(rangs)], ["L"]);
    assert.equal(await page.inputValue("#filtre-categorie"), "");
    assert.equal(await page.inputValue("#tri-collection"), "vues-desc");
    await capture(page, "collection-filtre-L");
    // « Précédent » redonne la grille et les filtres d'avant, « Suivant » ceux d'après, sans
    // quitter la page.
    const toutes = await titres(page);
    await page.goBack();
    await attendre_infos(page, /^300 cartes dans la collection/);
    assert.equal(await legendaire.getAttribute("aria-pressed"), "false");
    assert.equal((await titres(page)).length, 25);
    await page.goForward();
    await attendre_infos(page, /^50 cartes affichées sur 300/);
    assert.equal(await page.locator('.pastille[data-filtre="L"]').getAttribute("aria-pressed"), "true");
    assert.deepEqual(await titres(page), toutes);
    await page.selectOption("#tri-collection", "titre-desc");
    await page.waitForFunction((premier) => document.querySelector("#grille article.carte").dataset.titre !== premier, toutes[0]);
    await grille_posee(page);
    await page.goBack();
    await page.waitForFunction((premier) => document.querySelector("#grille article.carte").dataset.titre === premier, toutes[0]);
    await grille_posee(page);
    assert.equal(await page.inputValue("#tri-collection"), "vues-desc");
    await page.locator('.pastille[data-filtre="L"]').click();
    await attendre_infos(page, /^300 cartes dans la collection/);
    assert.equal(await page.locator('.pastille[data-filtre="L"]').getAttribute("aria-pressed"), "false");

    await page.selectOption("#filtre-categorie", { label: "Voyage (2)" });
    await attendre_infos(page, /^2 cartes affichées sur 300/);
    assert.equal(await page.locator("#grille article.carte").count(), 2);
    assert.equal(await page.locator("#pagination nav").count(), 0);
    assert.equal(await page.inputValue("#filtre-categorie"), "2");
    await page.selectOption("#filtre-categorie", "");
    await attendre_infos(page, /^300 cartes/);

    const avant = await titres(page);
    await page.selectOption("#tri-collection", "titre-desc");
    await page.waitForFunction((premier) => document.querySelector("#grille article.carte").dataset.titre !== premier, avant[0]);
    await grille_posee(page);
    const decroissants = await titres(page);
    assert.deepEqual(decroissants, [...decroissants].sort().reverse());
    await page.selectOption("#tri-collection", "vues-desc");
    await page.waitForFunction((premier) => document.querySelector("#grille article.carte").dataset.titre === premier, avant[0]);
    await grille_posee(page);

    await page.locator('#pagination a[aria-label="Page 2"]').click();
    await page.waitForFunction(() => document.querySelector('#pagination [aria-current="page"]').textContent === "2");
    await grille_posee(page);
    assert.match(page.url(), /\?page=2$/);
    assert.notDeepEqual(await titres(page), avant);
    await page.goBack();
    await page.waitForFunction(() => document.querySelector('#pagination [aria-current="page"]').textContent === "1");
    await grille_posee(page);
    assert.deepEqual(await titres(page), avant);

    await page.fill("#recherche-collection", "numéro 12");
    await attendre_infos(page, /^13 cartes affichées sur 300/);
    assert.ok(await page.locator("#recherche-effacer").isVisible());
    await page.fill("#recherche-collection", "introuvable");
    await page.locator("#collection-aucune").waitFor({ state: "visible" });
    await capture(page, "collection-aucune");
    await page.locator("#filtres-effacer").click();
    await attendre_infos(page, /^300 cartes dans la collection/);
    assert.equal(await page.inputValue("#recherche-collection"), "");
    assert.equal(await page.locator("#collection-aucune").isVisible(), false);

    await sans_rechargement(page);
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  });

  // Depuis la pagination du bas : les cartes de l'écran d'arrivée (le haut de la grille) sont
  // posées d'abord, les autres après, dans l'ordre de la page ; la page remonte à sa phrase.
  for (const ecran of [{ largeur: 1280, hauteur: 800 }, { largeur: 390, hauteur: 844 }]) {
    test(`une page tournée pose d'abord les cartes de l'écran, puis toute la page (${ecran.largeur} px)`, async () => {
      const { page, erreurs, echecs } = await ouvrir_collection(serveur, ecran);
      const page_1 = await titres(page);
      const attendus = await page.evaluate(async () => (await window.Tessilombe.outils.lire("/api/collection?page=2")).ids.map(String));
      await page.locator('#pagination a[aria-label="Page 2"]').scrollIntoViewIfNeeded();
      const premieres = await page.evaluate(
        () =>
          new Promise((resoudre) => {
            const grille = document.getElementById("grille");
            const suivi = new MutationObserver(() => {
              suivi.disconnect();
              const cadres = [...grille.querySelectorAll("article.carte")];
              const derniere = cadres.at(-1).getBoundingClientRect();
              const depuis_infos = derniere.bottom - document.getElementById("infos").getBoundingClientRect().top;
              resoudre({ ids: cadres.map((c) => c.dataset.id), ecran_rempli: depuis_infos >= window.innerHeight });
            });
            suivi.observe(grille, { childList: true });
            document.querySelector('#pagination a[aria-label="Page 2"]').click();
          }),
      );
      assert.ok(premieres.ids.length < attendus.length, `${premieres.ids.length} cartes posées d'un coup`);
      assert.deepEqual(premieres.ids, attendus.slice(0, premieres.ids.length));
      assert.ok(premieres.ecran_rempli, "l'écran d'arrivée n'est pas rempli de cartes");
      await grille_posee(page);
      assert.deepEqual(await page.locator("#grille article.carte").evaluateAll((c) => c.map((x) => x.dataset.id)), attendus);
      assert.notDeepEqual(await titres(page), page_1);
      await page.waitForFunction(() => {
        const haut = document.getElementById("infos").getBoundingClientRect().top;
        return haut > -1 && haut < window.innerHeight * 0.6;
      });
      await animations_finies(page);
      const fichier = await capture(page, `collection-page-2-${ecran.largeur}`);
      await page.screenshot({ path: fichier.replace(/\.png$/, "-ecran.png") });
      assert.deepEqual(erreurs, []);
      assert.deepEqual(echecs, []);
      await page.close();
    });
  }

  test("la sélection donne, retire une catégorie et met à la corbeille, la corbeille restaure", async () => {
    const { page, erreurs, echecs } = await ouvrir_collection(serveur);
    await marquer(page);
    await page.locator("#selection-mode").click();
    const barre = page.locator("#barre-selection");
    await barre.waitFor({ state: "visible" });
    assert.equal(await page.locator("#selection-mode").getAttribute("aria-pressed"), "true");
    assert.ok(await page.locator("#selection-supprimer").isDisabled());

    const cartes = page.locator("#grille article.carte");
    const ids = [await cartes.nth(3).getAttribute("data-id"), await cartes.nth(4).getAttribute("data-id")];
    await cartes.nth(3).locator(".carte__case").check();
    await cartes.nth(4).locator(".carte__case").check();
    assert.equal(await page.locator("#selection-compte").textContent(), "2 cartes sélectionnées");
    assert.ok(await page.locator("#selection-ajouter").isDisabled());
    await page.locator("#selection-categories summary").click();
    await page.locator(".selection-categorie", { hasText: "Sport" }).locator("input").check();
    assert.equal(await page.locator("#selection-nb-categories").textContent(), "(1)");
    await capture(page, "collection-selection");

    const bandeau = (id) => page.locator(`#grille article.carte[data-id="${id}"] .carte__categories`);
    await page.locator("#selection-ajouter").click();
    await page.waitForFunction(() => document.querySelector("#filtre-categorie option[data-nom=Sport]").textContent === "Sport (3)");
    for (const id of ids) assert.match(await bandeau(id).textContent(), /Sport/);
    // La sélection survit au rafraîchissement de la grille.
    assert.ok(await page.locator(`#grille article.carte[data-id="${ids[0]}"] .carte__case`).isChecked());
    await page.locator("#selection-retirer").click();
    await page.waitForFunction(() => document.querySelector("#filtre-categorie option[data-nom=Sport]").textContent === "Sport (1)");
    for (const id of ids) assert.doesNotMatch(await bandeau(id).textContent(), /Sport/);

    await page.locator("#selection-supprimer").click();
    await attendre_infos(page, /^298 cartes dans la collection/);
    assert.equal(await page.locator("#corbeille-nombre").textContent(), "(2)");
    await page.locator(`#grille article.carte[data-id="${ids[0]}"]`).waitFor({ state: "detached" });
    assert.equal(await page.locator("#selection-compte").textContent(), "Aucune carte sélectionnée");

    await page.locator("#corbeille-bouton").click();
    await page.locator("#corbeille-info").waitFor({ state: "visible" });
    assert.equal(await page.locator("#corbeille-etat").textContent(), "2 cartes dans la corbeille.");
    await capture(page, "collection-corbeille");
    await page.locator("#corbeille-restaurer").click();
    await attendre_infos(page, /^300 cartes dans la collection/);
    assert.equal(await page.locator("#corbeille-nombre").textContent(), "(0)");
    await page.locator(`#grille article.carte[data-id="${ids[0]}"]`).waitFor({ state: "attached" });
    await page.keyboard.press("Escape");
    assert.equal(await page.locator("#corbeille-info").isVisible(), false);

    await sans_rechargement(page);
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  });

  test("l'étoile met une carte en favori et le compte des favoris suit", async () => {
    const { page, erreurs, echecs } = await ouvrir_collection(serveur);
    const carte = page.locator("#grille article.carte").first();
    const id = await carte.getAttribute("data-id");
    const etoile = carte.locator(".carte__favori");
    await etoile.click();
    await page.waitForFunction(() => document.getElementById("nb-favoris").textContent === "1");
    assert.equal(await etoile.getAttribute("aria-pressed"), "true");
    assert.equal(await etoile.getAttribute("aria-label"), "Retirer des favoris");
    await page.locator(".pastille--favoris").click();
    await attendre_infos(page, /^1 carte affichée sur/);
    await page.locator("#grille .carte__favori").click();
    await page.locator(`#grille article.carte[data-id="${id}"]`).waitFor({ state: "detached" });
    assert.equal(await page.locator("#nb-favoris").textContent(), "0");
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  });

  test("un titre fait de balisage reste du texte, dans la grille rafraîchie et dans l'aperçu", async () => {
    const { page, erreurs, echecs } = await ouvrir_collection(serveur);
    await page.fill("#recherche-collection", "Gras");
    await attendre_infos(page, /^1 carte affichée sur 300/);
    const titre = page.locator("#grille .carte__titre");
    assert.equal(await titre.textContent(), TITRE_PIEGE);
    assert.equal(await page.locator("#grille .carte__titre b, #grille .carte__titre img").count(), 0);
    await page.locator("#grille .carte__zoom").click();
    await page.locator("#apercu").waitFor({ state: "visible" });
    assert.equal(await page.locator("#apercu .carte__titre").textContent(), TITRE_PIEGE);
    assert.equal(await page.evaluate(() => document.activeElement.id), "apercu-fermer");
    await capture(page, "collection-apercu");
    await page.keyboard.press("Escape");
    assert.equal(await page.locator("#apercu").isVisible(), false);
    assert.equal(await page.evaluate(() => document.activeElement.className), "carte__zoom");
    await page.fill("#recherche-collection", "");
    await attendre_infos(page, /^300 cartes/);
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  });

  test("au téléphone : deux colonnes, filtres repliés derrière « Filtres », rien ne déborde", async () => {
    const { page, erreurs, echecs } = await ouvrir_collection(serveur, { largeur: 390, hauteur: 844 });
    assert.equal(await page.evaluate(() => document.documentElement.dataset.mobileActif), "1");
    assert.equal(await page.locator("#resume").isVisible(), false);
    await page.locator("#outils-bascule").click();
    assert.ok(await page.locator("#resume").isVisible());
    assert.equal(await page.locator("#outils-bascule").getAttribute("aria-expanded"), "true");
    const [a, b, c] = await Promise.all([0, 1, 2].map((i) => page.locator("#grille article.carte").nth(i).boundingBox()));
    assert.equal(Math.round(a.y), Math.round(b.y));
    assert.ok(c.y > a.y);
    assert.ok(a.width > 120);
    assert.ok((await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth)) <= 0);
    await capture(page, "collection-telephone-filtres");
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  });

  test("au téléphone : texte des cartes lisible, cibles de 44 px, menu nommé, corbeille et aperçu dans l'écran", async () => {
    const { page, erreurs, echecs } = await ouvrir_collection(serveur, { largeur: 390, hauteur: 844 });
    const mesures = await page.evaluate(() => {
      const cartes = [...document.querySelectorAll("#grille article.carte")].slice(0, 6);
      let texte = Infinity;
      for (const carte of cartes)
        for (const el of carte.querySelectorAll("*")) {
          const visible = el.getClientRects().length && getComputedStyle(el).visibility !== "hidden";
          const porte = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
          if (visible && porte) texte = Math.min(texte, parseFloat(getComputedStyle(el).fontSize));
        }
      const cible = (sel) => {
        const b = cartes[0].querySelector(sel)?.getBoundingClientRect();
        return b ? Math.min(b.width, b.height) : null;
      };
      const rangs_coupes = cartes
        .map((c) => c.querySelector(".carte__rang"))
        .filter((r) => r && r.scrollWidth > r.clientWidth + 1)
        .map((r) => r.textContent);
      return {
        texte,
        cibles: [".carte__favori", ".carte__zoom", ".carte__lien"].map(cible),
        rangs_coupes,
        largeur_carte: cartes[0].getBoundingClientRect().width,
      };
    });
    console.log(`téléphone : plus petit texte de carte ${mesures.texte} px, cibles ${mesures.cibles.join(" / ")} px`);
    assert.ok(mesures.texte >= 12, `texte de ${mesures.texte} px`);
    for (const taille of mesures.cibles) assert.ok(taille === null || taille >= 44, `cible de ${taille} px`);
    assert.deepEqual(mesures.rangs_coupes, []);

    // Le menu : un bouton nommé « Menu », qui ouvre les boutons nommés, la corbeille parmi eux.
    const bascule = page.locator("label.menu-bascule");
    assert.equal((await bascule.textContent()).trim(), "☰ Menu");
    assert.equal(await page.locator("#menu-navigation").isVisible(), false);
    await bascule.click();
    await page.locator("#menu-navigation").waitFor({ state: "visible" });
    const boutons = await page.locator("#menu-navigation > .bouton-site, #corbeille-bouton").evaluateAll((liste) =>
      liste.map((b) => {
        const boite = b.getBoundingClientRect();
        // Le nom de la corbeille est posé par la feuille de style devant son compte.
        const nombre = b.querySelector(".corbeille__nombre");
        const avant = nombre ? getComputedStyle(nombre, "::before").content.replaceAll('"', "") : "";
        return { texte: avant + b.innerText.trim(), haut: Math.round(boite.top), large: boite.width, bas: boite.bottom };
      }),
    );
    assert.ok(boutons.every((b) => b.texte.length > 2), JSON.stringify(boutons));
    // Deux colonnes de boutons nommés, puis la corbeille sur toute la largeur, dernière.
    const liens = boutons.slice(0, -1);
    const corbeille = boutons.at(-1);
    assert.equal(new Set(liens.map((b) => b.haut)).size, Math.ceil(liens.length / 2));
    assert.match(corbeille.texte, /^Corbeille \(\d+\)$/);
    assert.ok(corbeille.large > 1.8 * liens[0].large && corbeille.haut >= Math.max(...liens.map((b) => b.bas)));
    await capture(page, "collection-telephone-menu");
    await page.locator("#corbeille-bouton").click();
    await page.locator("#corbeille-info").waitFor({ state: "visible" });
    const fenetre = await page.locator("#corbeille-info").boundingBox();
    assert.ok(fenetre.x >= 0 && fenetre.x + fenetre.width <= 390, JSON.stringify(fenetre));
    assert.ok((await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth)) <= 0);
    await capture(page, "collection-telephone-corbeille");
    await page.keyboard.press("Escape");
    await page.locator("#menu-bascule").uncheck({ force: true });

    // L'aperçu agrandi : vraiment plus grand que la carte, et son haut dans l'écran.
    await page.locator("#grille article.carte .carte__zoom").first().click();
    await page.locator("#apercu").waitFor({ state: "visible" });
    const agrandie = await page.locator("#apercu-scene article.carte").boundingBox();
    assert.ok(agrandie.width >= 1.8 * mesures.largeur_carte, `${agrandie.width} contre ${mesures.largeur_carte}`);
    assert.ok(agrandie.y >= 0, `haut de l'aperçu à ${agrandie.y}`);
    const titre_apercu = await page.locator("#apercu-scene .carte__intro").evaluate((e) => parseFloat(getComputedStyle(e).fontSize));
    assert.ok(titre_apercu > 13, `texte de l'aperçu : ${titre_apercu} px`);
    await capture(page, "collection-telephone-apercu");
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  });

  test("le mouvement réduit fige les reflets et garde un fondu court", async () => {
    const { page, erreurs } = await ouvrir_collection(serveur);
    const reflet = () =>
      page.evaluate(() => {
        const carte = document.querySelector('#grille article.carte[data-reflet="balayage"] .carte__reflet');
        return getComputedStyle(carte, "::before").animationName;
      });
    assert.equal(await reflet(), "balayage");
    await page.emulateMedia({ reducedMotion: "reduce" });
    assert.equal(await reflet(), "none");
    assert.deepEqual(erreurs, []);
    await page.close();
  });

  test("tout ce qui se clique se rejoint au clavier, avec un focus visible", async () => {
    const { page, erreurs } = await ouvrir_collection(serveur);
    const pastille = page.locator('.pastille[data-filtre="UR"]');
    await pastille.focus();
    const contour = await pastille.evaluate((e) => getComputedStyle(e).outlineStyle);
    assert.equal(contour, "solid");
    await page.keyboard.press("Enter");
    await attendre_infos(page, /^50 cartes affichées sur 300/);
    await page.keyboard.press("Space");
    await attendre_infos(page, /^300 cartes dans la collection/);
    const muets = await page.evaluate(() =>
      [...document.querySelectorAll("[onclick], div[role=button], span[role=button]")].length,
    );
    assert.equal(muets, 0);
    assert.deepEqual(erreurs, []);
    await page.close();
  });
});

describe("collection de 60 cartes sur une page", () => {
  let serveur;
  before(async () => {
    serveur = await lancer_page_essai({ CARTES_PAR_PAGE: 60 }, ["--cartes", "60"]);
  });
  after(async () => {
    await serveur?.arreter();
  });

  // Octets reçus (ceux du réseau, tels que le navigateur les note) et temps entre le
  // geste et la phrase à jour, pour un changement de filtre.
  async function mesurer(page, geste, motif) {
    // La fin : la phrase changée dans la page (noté par la page, sans l'attente de l'essai).
    await page.evaluate(() => {
      window.finMesure = 0;
      const infos = document.getElementById("infos");
      const suivi = new MutationObserver(() => {
        window.finMesure = performance.now();
        suivi.disconnect();
      });
      suivi.observe(infos, { childList: true, characterData: true, subtree: true });
      // Le début : le clic reçu par la page (l'essai met un temps à le donner).
      window.debutMesure = performance.now();
      document.addEventListener("click", () => (window.debutMesure = performance.now()), { capture: true, once: true });
    });
    await geste();
    await attendre_infos(page, motif);
    return page.evaluate(() => {
      const entrees = performance.getEntriesByType("resource").filter((r) => r.startTime >= window.debutMesure);
      const api = entrees.filter((r) => new URL(r.name).pathname.startsWith("/api/"));
      return {
        octets: api.reduce((n, r) => n + r.transferSize, 0),
        texte: api.reduce((n, r) => n + r.decodedBodySize, 0),
        duree: window.finMesure - window.debutMesure,
        requetes: entrees.map((r) => `${new URL(r.name).pathname} ${Math.round(r.duration)} ms`),
        adresses: entrees.map((r) => new URL(r.name).pathname),
      };
    });
  }

  // La page entière relue, comme avant le rafraîchissement sur place : la référence des mesures.
  function page_entiere(page) {
    return page.evaluate(async () => {
      const debut = performance.now();
      const texte = await (await fetch("/", { credentials: "same-origin" })).text();
      new DOMParser().parseFromString(texte, "text/html");
      return { octets: new Blob([texte]).size, duree: performance.now() - debut };
    });
  }

  test("un filtre redessine la grille sur place : ni page entière, ni carte déjà montrée renvoyée", async () => {
    const { page, erreurs, echecs } = await ouvrir_collection(serveur);
    await marquer(page);
    const adresse = page.url();
    assert.equal(await page.locator("#grille article.carte").count(), 60);
    const etroit = await mesurer(page, () => page.locator('.pastille[data-filtre="L"]').click(), /^\d+ cartes? affichées? sur 60/);
    const large = await mesurer(page, () => page.locator('.pastille[data-filtre="L"]').click(), /^60 cartes dans la collection/);
    const entiere = await page_entiere(page);
    // Une page ouverte avec un filtre déjà posé ne connaît pas les autres cartes : le filtre
    // retiré les fait venir toutes (55 cartes neuves), sans rien d'autre de la page.
    await page.locator('.pastille[data-filtre="L"]').click();
    await attendre_infos(page, /^\d+ cartes? affichées? sur 60/);
    await page.reload({ waitUntil: "load" });
    await marquer(page);
    const neuves = await mesurer(page, () => page.locator('.pastille[data-filtre="L"]').click(), /^60 cartes dans la collection/);
    const ko = (m) => `${(m.octets / 1024).toFixed(1)} Ko (${(m.texte / 1024).toFixed(1)} Ko de texte) en ${m.duree.toFixed(0)} ms`;
    console.log(
      `filtre à 60 cartes : ${ko(etroit)} (${etroit.requetes.join(", ")}), retour aux 60 : ${ko(large)} ` +
        `(${large.requetes.join(", ")}) ; après rechargement, 55 cartes neuves : ${ko(neuves)} ; page entière : ` +
        `${(entiere.octets / 1024).toFixed(1)} Ko en ${entiere.duree.toFixed(0)} ms`,
    );
    for (const m of [etroit, large, neuves]) assert.ok(!m.adresses.includes("/"), `page entière relue : ${m.adresses}`);
    // Les cartes déjà montrées ne reviennent pas ; les neuves viennent seules, moins que la page.
    for (const m of [etroit, large]) assert.ok(m.octets < 100 * 1024, `${m.octets} octets pour un filtre`);
    assert.ok(neuves.octets < entiere.octets, `${neuves.octets} octets pour 55 cartes, ${entiere.octets} pour la page`);
    assert.ok(neuves.texte > 200 * 1024, `${neuves.texte} octets de texte : les cartes neuves ne sont pas venues`);
    assert.equal(await page.locator("#grille article.carte").count(), 60);
    assert.equal(page.url(), adresse);
    await sans_rechargement(page);
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  });
  // Les tranches attendent chacune une image : l'essai retient les images, si bien qu'un second
  // filtre arrive pendant que la grille se pose. Les cartes pas encore posées comptent parmi les
  // connues : aucune ne revient du serveur, ni tout de suite ni au retour à toute la collection.
  test("un filtre choisi pendant que la grille se pose ne redemande aucune carte connue", async () => {
    const { page, erreurs, echecs } = await ouvrir_collection(serveur);
    const pastille = page.locator('.pastille[data-filtre="L"]');
    const toutes = await titres(page);
    await pastille.click();
    await attendre_infos(page, /^\d+ cartes? affichées? sur 60/);
    const etroite = await titres(page);
    await page.evaluate(() => {
      window.imagesRetenues = [];
      window.imageOrdinaire = window.requestAnimationFrame;
      window.requestAnimationFrame = (rappel) => window.imagesRetenues.push(rappel);
    });
    await pastille.click();
    await page.waitForFunction(() => /^60 cartes dans la collection/.test(document.getElementById("infos").textContent));
    const posees = await page.locator("#grille article.carte").count();
    assert.ok(posees < 60, `${posees} cartes posées d'un coup`);
    assert.equal(await page.locator("main.page").getAttribute("aria-busy"), "true");

    const reponses = [];
    page.on("response", (r) => {
      if (new URL(r.url()).pathname === "/api/collection") reponses.push(r.json());
    });
    const connues = page.waitForRequest((r) => new URL(r.url()).pathname === "/api/collection");
    await pastille.click();
    const demandees = new URL((await connues).url()).searchParams.get("connues").split(",");
    assert.equal(new Set(demandees).size, 60);
    await attendre_infos(page, /^\d+ cartes? affichées? sur 60/);
    assert.deepEqual(await titres(page), etroite);

    await page.evaluate(() => {
      window.requestAnimationFrame = window.imageOrdinaire;
      for (const rappel of window.imagesRetenues.splice(0)) rappel(performance.now());
    });
    await pastille.click();
    await attendre_infos(page, /^60 cartes dans la collection/);
    assert.deepEqual(await titres(page), toutes);
    for (const reponse of await Promise.all(reponses))
      assert.deepEqual(Object.values(reponse.cartes).filter((c) => typeof c === "string"), []);
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  });
});

describe("collection avec les boutons d'export", () => {
  let serveur;
  before(async () => {
    const exports = { ICONE_PNG: true, ICONE_PDF: true, ICONE_WORD: true, ICONE_RAFRAICHIR: true };
    serveur = await lancer_page_essai({ CARTES_PAR_PAGE: 25, ...exports }, ["--cartes", "30", "--categories"]);
  });
  after(async () => {
    await serveur?.arreter();
  });

  async function ouvrir_categories(page) {
    await page.locator("#selection-categories summary").click();
    await page.locator(".selection-categorie").first().waitFor({ state: "visible" });
  }

  test("au téléphone, cartes, barre de sélection, en-tête, outils et pages sont des cibles de 44 px", async () => {
    const { page, erreurs, echecs } = await ouvrir_collection(serveur, { largeur: 390, hauteur: 844 });
    await page.locator("label.menu-bascule").click();
    await animations_finies(page);
    assert.deepEqual(await cibles_trop_petites(page, [".entete"]), []);
    await page.locator("label.menu-bascule").click();
    await page.locator("#outils-bascule").click();
    await page.locator("#selection-mode").click();
    await ouvrir_categories(page);
    await animations_finies(page);
    const portees = [".outils", "#barre-selection", "#grille article.carte", ".pagination"];
    assert.deepEqual(await cibles_trop_petites(page, portees), []);
    assert.equal(await page.locator("#grille article.carte").first().locator(".carte__word").count(), 1);
    // La liste ouverte tient dans l'écran, même sous un bouton posé à droite.
    const liste = await page.locator(".barre-selection__liste").boundingBox();
    assert.ok(liste.x >= 0 && liste.x + liste.width <= 390, JSON.stringify(liste));
    await capture(page, "collection-cibles-telephone");
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  });

  // L'introduction d'une carte de la grille, allongée avant l'ouverture de l'aperçu (qui la copie).
  const INTRO_LONGUE = "Une introduction qui tient sur bien plus de deux lignes, ".repeat(6).trim();

  // Les boîtes d'un élément sur quelques images d'affilée.
  function boites_sur_des_images(locator, images = 8) {
    return locator.evaluate(
      (e, n) =>
        new Promise((fini) => {
          const boites = [];
          const image = () => {
            const r = e.getBoundingClientRect();
            boites.push([r.x, r.y, r.width, r.height]);
            if (boites.length < n) requestAnimationFrame(image);
            else fini(boites);
          };
          requestAnimationFrame(image);
        }),
      images,
    );
  }

  test("la carte agrandie montre son introduction entière et garde ses boutons d'export immobiles sous le pointeur", async () => {
    for (const ecran of [{ largeur: 1280, hauteur: 800 }, { largeur: 390, hauteur: 844 }]) {
      const { page, erreurs, echecs } = await ouvrir_collection(serveur, ecran);
      await page.locator("#grille article.carte .carte__intro").first().evaluate((e, texte) => (e.textContent = texte), INTRO_LONGUE);
      await page.locator("#grille article.carte .carte__zoom").first().click();
      await page.locator("#apercu").waitFor({ state: "visible" });
      await animations_finies(page);
      // Les lignes se comptent aux hauts des boîtes du texte ; un texte coupé déborde de sa boîte.
      const intro = await page.locator("#apercu-scene .carte__intro").evaluate((e) => {
        const texte = document.createRange();
        texte.selectNodeContents(e);
        const boite = e.getBoundingClientRect();
        const visibles = [...texte.getClientRects()].filter((r) => r.bottom <= boite.bottom + 1);
        return { coupee: e.scrollHeight > e.clientHeight + 1, lignes: new Set(visibles.map((r) => Math.round(r.top))).size };
      });
      assert.equal(intro.coupee, false, `${ecran.largeur} px : introduction coupée`);
      assert.ok(intro.lignes > 4, `${ecran.largeur} px : ${intro.lignes} lignes d'introduction`);

      // La carte flotte tant que rien ne la vise, puis s'arrête sous le pointeur ou le focus.
      const carte = page.locator("#apercu-scene article.carte");
      const bouton = page.locator("#apercu-scene .carte__sauver");
      await page.mouse.move(0, 0);
      const flotte = () => carte.evaluate((c) => c.getAnimations().some((a) => a.playState === "running"));
      assert.equal(await flotte(), true, "la carte agrandie ne flotte pas : l'essai ne vérifie rien");
      // Le pointeur va droit au centre du bouton (l'attente d'un élément immobile du survol de
      // Playwright ne finirait pas sur une carte qui bouge encore), puis le focus seul.
      const pointer = async () => {
        const b = await bouton.boundingBox();
        await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
      };
      const focaliser = async () => {
        await page.mouse.move(0, 0);
        await bouton.evaluate((b) => b.focus());
      };
      for (const viser of [pointer, focaliser]) {
        await viser();
        await animations_finies(page); // le grossissement du bouton survolé
        const boites = await boites_sur_des_images(bouton);
        assert.deepEqual(new Set(boites.map(String)).size, 1, `${ecran.largeur} px : le bouton bouge ${JSON.stringify(boites)}`);
      }
      await capture(page, `collection-apercu-intro-${ecran.largeur}`);
      assert.deepEqual(erreurs, []);
      assert.deepEqual(echecs, []);
      await page.close();
    }
  });

  test("la liste des catégories de la sélection se ferme à Échap et quand la sélection part à la corbeille", async () => {
    const { page, erreurs, echecs } = await ouvrir_collection(serveur);
    const liste = page.locator("#selection-categories");
    await page.locator("#selection-mode").click();
    await ouvrir_categories(page);
    await page.keyboard.press("Escape");
    assert.equal(await liste.evaluate((d) => d.open), false);
    assert.equal(await page.evaluate(() => document.activeElement.matches("#selection-categories summary")), true);

    await page.locator("#grille article.carte").first().locator(".carte__case").check();
    await ouvrir_categories(page);
    await capture(page, "collection-categories-ouvertes");
    await page.locator("#selection-supprimer").click();
    await attendre_infos(page, /^29 cartes dans la collection/);
    assert.equal(await liste.evaluate((d) => d.open), false);
    await page.locator("#corbeille-bouton").click();
    await page.locator("#corbeille-info").waitFor({ state: "visible" });
    await page.locator("#corbeille-restaurer").click();
    await attendre_infos(page, /^30 cartes dans la collection/);
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  });
});
