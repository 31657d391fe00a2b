// L'importation en lot dans Chromium, contre le faux Wikipédia : un petit fichier choisi depuis la
// page de configuration, son essai à blanc, le départ, la progression relue sur la route de
// l'état, l'arrêt et la reprise, puis une autre page couverte par la fenêtre jusqu'à la fin.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { lancer_page_essai, ouvrir_navigateur, ouvrir_page } from "./outils.mjs";

// La fenêtre est fixée à l'écran : une capture de ce que l'écran montre, pas de toute la page.
async function capture(page, nom) {
  const dossier = process.env.DOSSIER_CAPTURES || path.resolve("captures");
  mkdirSync(dossier, { recursive: true });
  await page.screenshot({ path: path.join(dossier, `${nom}.png`) });
}

// L'état de la réserve a sa route dans un autre travail : son absence (404) ne compte pas ici.
const EN_ATTENTE = ["/api/reserve"];
const propres = (echecs) => echecs.filter((l) => !EN_ATTENTE.some((c) => l.includes(`${c} :`)));
const erreurs_propres = (erreurs, echecs) => {
  let attendues = echecs.length - propres(echecs).length;
  return erreurs.filter((l) => !(/status of 404/.test(l) && attendues-- > 0));
};

let navigateur;
let serveur;
before(async () => {
  navigateur = await ouvrir_navigateur();
  // Dix secondes entre deux requêtes : l'importation dure assez pour être suivie et arrêtée.
  serveur = await lancer_page_essai({ LOT_PAUSE: 10, STATS_CARTES: false }, ["--paquets"]);
});
after(async () => {
  await serveur?.arreter();
  await navigateur?.fermer();
});

const texte_de = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
const attendre_texte = (page, id, motif) =>
  page.waitForFunction(
    ([i, m]) => new RegExp(m).test(document.getElementById(i)?.textContent || ""),
    [id, motif.source],
  );

test("un fichier importé depuis la configuration, suivi, interrompu, repris jusqu'au bout", async () => {
  let fichier = "Paris\nChat\nlyon\nMercure\nhttps://fr.wikipedia.org/wiki/Petit_village\nParis\n\n";
  for (let i = 0; i < 95; i++) fichier += `Ville inconnue ${i}\n`;

  const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/configuration`);
  await page.locator("#lot-ouvrir").scrollIntoViewIfNeeded();
  await page.locator("#lot-ouvrir").click();
  await page.locator("#lot-choix").waitFor({ state: "visible" });
  await page.setInputFiles("#lot-fichier", {
    name: "villes.txt",
    mimeType: "text/plain",
    buffer: Buffer.from(fichier, "utf8"),
  });
  await attendre_texte(page, "lot-analyse", /titres distincts/);
  assert.match(await texte_de(page, "lot-analyse"), /100 titres distincts sur 102 lignes · 1 doublon,/);
  assert.match(await texte_de(page, "lot-analyse"), /100 à importer en 5 requêtes de 20 titres/);
  await capture(page, "lot-choix");

  await page.locator("#lot-demarrer").click();
  await page.locator("#lot-suivi").waitFor({ state: "visible" });
  assert.match(await texte_de(page, "lot-nom"), /villes\.txt/);
  await attendre_texte(page, "lot-chiffres", /[1-9]\d* \/ 100 titre/);
  await capture(page, "lot-progression");

  await page.locator("#lot-interrompre").click();
  await page.locator("#lot-reprendre").waitFor({ state: "visible" });
  assert.equal(await texte_de(page, "lot-message"), "Interrompue : tu peux la reprendre quand tu veux.");
  assert.ok(await page.locator("#lot-fermer").isVisible());
  await capture(page, "lot-interrompue");

  await page.locator("#lot-reprendre").click();
  await page.locator("#lot-interrompre").waitFor({ state: "visible" });

  // Pendant le travail, toute autre page est couverte par la fenêtre de progression.
  const autre = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/`);
  assert.equal(await autre.page.evaluate(() => document.documentElement.dataset.lot), "1");
  await autre.page.locator("#lot-suivi").waitFor({ state: "visible" });
  await capture(autre.page, "lot-page-couverte");
  await attendre_texte(autre.page, "lot-message", /^Importation terminée\.$/);
  assert.match(await texte_de(autre.page, "lot-chiffres"), /100,0 % · 100 \/ 100 titres · 4 importées/);
  // Le fil dit sa fin avant de s'éteindre : les boutons suivent au relevé d'après.
  await autre.page.locator("#lot-fermer").waitFor({ state: "visible" });
  assert.ok(!(await autre.page.locator("#lot-reprendre").isVisible()));
  await capture(autre.page, "lot-terminee");
  await autre.page.locator("#lot-fermer").click();
  assert.ok(!(await autre.page.locator("#lot-fenetre").isVisible()));

  for (const onglet of [{ erreurs, echecs }, autre]) {
    assert.deepEqual(propres(onglet.echecs), []);
    assert.deepEqual(erreurs_propres(onglet.erreurs, onglet.echecs), []);
  }
  await autre.page.close();
  await page.close();
});
