// Les pages de la collection et des paquets dans Chromium, sur grand écran et sur téléphone :
// aucune erreur de console, aucune requête échouée, et ce que les scripts liront est en place ;
// rien n'est demandé hors du programme, et la copie du démarrage s'ouvre depuis le disque.
import assert from "node:assert/strict";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { after, before, describe, test } from "node:test";
import { capture, lancer_page_essai, ouvrir_navigateur, ouvrir_page } from "./outils.mjs";

const ECRANS = [
  { nom: "large", largeur: 1280, hauteur: 800 },
  { nom: "telephone", largeur: 390, hauteur: 844 },
];

let navigateur;
let serveur;
before(async () => {
  navigateur = await ouvrir_navigateur();
  serveur = await lancer_page_essai({ CARTES_PAR_PAGE: 5, ICONE_PDF: true }, ["--cartes", "12"]);
});
after(async () => {
  await serveur?.arreter();
  await navigateur?.fermer();
});

// La page tient dans la largeur de l'écran : rien ne déborde sur le côté.
function debordement(page) {
  return page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
}

for (const ecran of ECRANS) {
  describe(`écran ${ecran.nom}`, () => {
    test("la collection montre sa première page de cartes et sa pagination", async () => {
      const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, serveur.adresse, ecran);
      assert.deepEqual(erreurs, []);
      assert.deepEqual(echecs, []);
      assert.equal(await page.locator("article.carte").count(), 5);
      assert.equal(await page.locator("nav.pagination [aria-current=page]").textContent(), "1");
      assert.match(await page.locator("#infos").textContent(), /^12 cartes dans la collection · /);
      assert.equal(await page.locator("#collection-vide").isVisible(), false);
      const carte = page.locator("article.carte").first();
      assert.ok((await carte.boundingBox()).width > 100);
      assert.ok(await carte.locator("button.carte__pdf").isVisible());
      assert.ok((await debordement(page)) <= 0);
      await capture(page, `collection-${ecran.nom}`);
      await page.close();
    });

    test("la page des paquets montre la zone du paquet sans carte", async () => {
      const { page, erreurs, echecs } = await ouvrir_page(
        navigateur.contexte,
        `${serveur.adresse}/paquets`,
        ecran,
      );
      assert.deepEqual(erreurs, []);
      assert.deepEqual(echecs, []);
      assert.ok(await page.locator("section.zone-paquet").isVisible());
      assert.equal(await page.locator("article.carte").count(), 0);
      assert.equal(await page.locator("main.page").getAttribute("class"), "page page--paquets");
      assert.ok((await debordement(page)) <= 0);
      await capture(page, `paquets-${ecran.nom}`);
      await page.close();
    });
  });
}

test("le message de bienvenue se montre une fois par lancement et se ferme au clavier", async () => {
  const accueil = await lancer_page_essai({ ACCUEIL_AFFICHER: true }, ["--cartes", "3"]);
  try {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, accueil.adresse);
    const boite = page.locator(".accueil[role=dialog]");
    await boite.waitFor({ state: "visible" });
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "C'est parti !");
    await capture(page, "accueil-large");
    await page.keyboard.press("Escape");
    assert.equal(await boite.count(), 0);
    await page.reload({ waitUntil: "load" });
    assert.equal(await page.locator(".accueil").count(), 0);
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  } finally {
    await accueil.arreter();
  }
});

test("avec la musique, la page s'ouvre dans le lecteur, qui garde le haut-parleur coupé", async () => {
  const musique = await lancer_page_essai({}, ["--cartes", "3", "--musique"]);
  try {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, musique.adresse);
    assert.ok(await page.locator("body.lecteur iframe#cadre").isVisible());
    await page.frameLocator("#cadre").locator("#grille article.carte").first().waitFor();
    const haut_parleur = page.locator(".musique__haut-parleur");
    assert.equal(await haut_parleur.getAttribute("aria-pressed"), "false");
    const envoi = page.waitForResponse((r) => r.url().endsWith("/api/preferences"));
    await haut_parleur.click();
    assert.equal((await envoi).status(), 200);
    assert.equal(await haut_parleur.getAttribute("aria-pressed"), "true");
    assert.equal(await haut_parleur.getAttribute("aria-label"), "Remettre la musique");
    await capture(page, "lecteur-large");
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  } finally {
    await musique.arreter();
  }
});

for (const ecran of ECRANS) {
  test(`avec la musique, le message de bienvenue se montre dans le cadre du lecteur (${ecran.nom})`, async () => {
    const musique = await lancer_page_essai({ ACCUEIL_AFFICHER: true }, ["--cartes", "3", "--musique"]);
    try {
      const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, musique.adresse, ecran);
      assert.equal(await page.locator("html").getAttribute("data-accueil"), "0");
      const cadre = page.frameLocator("#cadre");
      await cadre.locator(".accueil[role=dialog]").waitFor({ state: "visible" });
      assert.equal(await cadre.locator("html").getAttribute("data-accueil"), "1");
      await capture(page, `lecteur-accueil-${ecran.nom}`);
      await page.reload({ waitUntil: "load" });
      await cadre.locator("#grille article.carte").first().waitFor();
      assert.equal(await cadre.locator("html").getAttribute("data-accueil"), "0");
      assert.deepEqual(erreurs, []);
      assert.deepEqual(echecs, []);
      await page.close();
    } finally {
      await musique.arreter();
    }
  });
}

test("les pages ne demandent rien hors du programme ; la copie du démarrage s'ouvre depuis le disque", async () => {
  const autonome = await lancer_page_essai({}, ["--cartes", "3", "--copie"]);
  try {
    const adresses = [
      `${autonome.adresse}/`,
      `${autonome.adresse}/paquets`,
      pathToFileURL(path.join(autonome.dossier, "sortie", "index.html")).href,
    ];
    for (const adresse of adresses) {
      const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, adresse);
      // Tout ce que la page a chargé (images, styles, polices, scripts, requêtes) vient d'où elle vient.
      const origine = new URL(adresse).origin;
      const dehors = (await page.evaluate(() => performance.getEntriesByType("resource").map((r) => r.name))).filter(
        (nom) => !(origine === "null" ? nom.startsWith("file:") : new URL(nom).origin === origine) && !nom.startsWith("data:"),
      );
      if (adresse.startsWith("file:")) {
        assert.ok(await page.locator("section.zone-paquet").isVisible());
        assert.equal(await page.locator('meta[name="jeton"]').getAttribute("content"), "");
      }
      assert.deepEqual(dehors, [], adresse);
      assert.deepEqual(erreurs, [], adresse);
      assert.deepEqual(echecs, [], adresse);
      await page.close();
    }
  } finally {
    await autonome.arreter();
  }
});
