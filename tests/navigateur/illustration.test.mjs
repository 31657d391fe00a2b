// Le choix de l'illustration d'une carte et l'éditeur du cadrage dans Chromium, contre le vrai
// serveur et le faux Wikipédia : les images de l'article (mineures cachées), le choix, le cadrage
// glissé et zoomé tel que la carte le dessine ensuite, le retrait ; la carte remplacée sur place
// et gardée après un rechargement ; le clavier ; les phrases du serveur ; un titre fait de
// balisage reste du texte.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { animations_finies, capture, lancer_page_essai, ouvrir_navigateur, ouvrir_page } from "./outils.mjs";

const TITRE = "Ville d'essai numéro 1";
const TITRE_PIEGE = "<img src=x onerror=alert(1)><b>Gras</b> & co";

let navigateur;
let serveur;
before(async () => {
  navigateur = await ouvrir_navigateur();
  serveur = await lancer_page_essai({ ICONE_RAFRAICHIR: true, CARTES_PAR_PAGE: 12 }, [
    "--cartes",
    "10",
    "--illustrations",
  ]);
});
after(async () => {
  await serveur?.arreter();
  await navigateur?.fermer();
});

function carte(page, titre) {
  return page.locator(`#grille article.carte[data-titre="${titre.replace(/"/g, '\\"')}"]`);
}

function noms_visibles(page) {
  return page.locator("#illustration .illustration__tuile:visible .illustration__nom").allTextContents();
}

async function ouvrir_choix(page, titre) {
  const c = carte(page, titre);
  await c.hover();
  await c.locator("button.carte__rafraichir").click();
  const fenetre = page.locator("#illustration");
  await fenetre.waitFor();
  await page.waitForFunction(() => document.querySelector("#illustration .fenetre__boite").getAttribute("aria-busy") === "false");
  return fenetre;
}

async function notice(page, texte) {
  await page.locator("#notices .notice", { hasText: texte }).waitFor();
}

describe("illustration d'une carte", () => {
  test("les images de l'article se proposent, les mineures à la demande, et le choix remplace la carte", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, serveur.adresse);
    const fenetre = await ouvrir_choix(page, TITRE);
    assert.equal(await fenetre.locator("#illustration-titre").textContent(), `Illustration de « ${TITRE} »`);
    assert.deepEqual(await noms_visibles(page), ["0.svg", "Pont de pierre.jpg", "Vieux moulin.jpg"]);
    const actuelle = fenetre.locator(".illustration__image[aria-current=true]");
    assert.deepEqual(await actuelle.locator(".illustration__marque").allTextContents(), ["Actuelle"]);
    assert.ok(await actuelle.isDisabled());
    const principale = fenetre.locator(".illustration__tuile", { hasText: "Pont de pierre.jpg" });
    assert.deepEqual(await principale.locator(".illustration__marque").allTextContents(), ["Image principale"]);
    const mineures = fenetre.locator(".illustration__mineures");
    assert.match(await mineures.textContent(), /· 1$/);
    await mineures.click();
    assert.equal(await mineures.getAttribute("aria-pressed"), "true");
    assert.deepEqual((await noms_visibles(page)).at(-1), "Icône ville.png");
    await animations_finies(page);
    await capture(page, "illustration-choix-large");

    await fenetre.locator(".illustration__image", { hasText: "Vieux moulin.jpg" }).click();
    await notice(page, `Nouvelle illustration pour « ${TITRE} ».`);
    assert.ok(await fenetre.isHidden());
    const image = carte(page, TITRE).locator("img.carte__image");
    assert.match(await image.getAttribute("src"), /Vieux_moulin\.jpg$/);
    // Le focus revient au bouton de la carte remplacée.
    assert.equal(await page.evaluate(() => document.activeElement.className), "carte__rafraichir");

    await page.reload({ waitUntil: "load" });
    assert.match(await carte(page, TITRE).locator("img.carte__image").getAttribute("src"), /Vieux_moulin\.jpg$/);
    const rouverte = await ouvrir_choix(page, TITRE);
    const origine = rouverte.locator(".illustration__tuile", { hasText: "0.svg" });
    assert.deepEqual(await origine.locator(".illustration__marque").allTextContents(), ["D'origine"]);
    await page.keyboard.press("Escape");
    assert.ok(await rouverte.isHidden());
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  });

  test("le cadrage glissé et zoomé s'enregistre et la carte le dessine comme l'éditeur", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, serveur.adresse);
    const fenetre = await ouvrir_choix(page, TITRE);
    await fenetre.getByRole("button", { name: "Cadrer l'image" }).click();
    const cadre = fenetre.locator(".cadrage__cadre");
    await cadre.waitFor();
    await fenetre.locator(".cadrage__zoom input").evaluate((curseur) => {
      curseur.value = "2";
      curseur.dispatchEvent(new Event("input", { bubbles: true }));
    });
    const boite = await cadre.boundingBox();
    await page.mouse.move(boite.x + boite.width / 2, boite.y + boite.height / 2);
    await page.mouse.down();
    await page.mouse.move(boite.x + boite.width / 2 + 60, boite.y + boite.height / 2 + 20, { steps: 4 });
    await page.mouse.up();
    await cadre.press("ArrowLeft");
    const attendu = await fenetre.locator(".cadrage__image").evaluate((i) => ({
      zoom: Number(i.style.getPropertyValue("--cz")),
      x: Number(i.style.getPropertyValue("--cx")),
      y: Number(i.style.getPropertyValue("--cy")),
      ratio: Number(i.style.getPropertyValue("--cr")),
    }));
    assert.equal(attendu.zoom, 2);
    // Le moulin fait 600 × 900 ; glissé vers la droite et le bas, l'image découvre sa gauche et
    // son haut.
    assert.equal(attendu.ratio, 600 / 900);
    assert.ok(attendu.x < 50 && attendu.y < 25, JSON.stringify(attendu));
    await capture(page, "illustration-cadrage-large");
    await page.setViewportSize({ width: 390, height: 844 });
    await capture(page, "illustration-cadrage-telephone");
    await page.setViewportSize({ width: 1280, height: 800 });

    await fenetre.getByRole("button", { name: "Enregistrer le cadrage" }).click();
    await notice(page, `Cadrage enregistré pour « ${TITRE} ».`);
    await page.reload({ waitUntil: "load" });
    const image = carte(page, TITRE).locator("img.carte__image");
    assert.equal(await image.getAttribute("data-cadre"), "1");
    // La carte place l'image comme la feuille de style le promet : zoom 1 couvre le cadre, x et y
    // répartissent la marge qui reste.
    const mesure = await image.evaluate((i) => {
      const cadre = i.parentElement;
      const c = cadre.getBoundingClientRect();
      const r = i.getBoundingClientRect();
      const lire = (n) => Number(i.style.getPropertyValue(n));
      return {
        cadre: { left: c.left + cadre.clientLeft, top: c.top + cadre.clientTop, width: cadre.clientWidth, height: cadre.clientHeight },
        image: { left: r.left, top: r.top, width: r.width, height: r.height },
        zoom: lire("--cz"),
        x: lire("--cx"),
        y: lire("--cy"),
        ratio: lire("--cr"),
      };
    });
    assert.ok(Math.abs(mesure.zoom - attendu.zoom) < 1e-3);
    assert.ok(Math.abs(mesure.x - attendu.x) < 1e-2 && Math.abs(mesure.y - attendu.y) < 1e-2);
    const R = 75 / 49;
    const { cadre: f, image: r } = mesure;
    assert.ok(Math.abs(f.width / f.height - R) < 0.02, JSON.stringify(f));
    const largeur = f.width * mesure.zoom * Math.max(1, mesure.ratio / R);
    const hauteur = f.height * mesure.zoom * Math.max(1, R / mesure.ratio);
    const pres = (a, b) => Math.abs(a - b) < 1.5;
    assert.ok(pres(r.width, largeur) && pres(r.height, hauteur), JSON.stringify(mesure));
    assert.ok(pres(r.left, f.left + ((f.width - largeur) * mesure.x) / 100), JSON.stringify(mesure));
    assert.ok(pres(r.top, f.top + ((f.height - hauteur) * mesure.y) / 100), JSON.stringify(mesure));
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  });

  test("au clavier : le bouton ouvre, Échap referme, et le retrait laisse l'initiale", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, serveur.adresse, {
      largeur: 390,
      hauteur: 844,
    });
    page.on("dialog", (d) => d.accept());
    const bouton = carte(page, TITRE).locator("button.carte__rafraichir");
    await bouton.focus();
    await page.keyboard.press("Enter");
    const fenetre = page.locator("#illustration");
    await fenetre.waitFor();
    await page.waitForFunction(() => document.querySelector("#illustration .fenetre__boite").getAttribute("aria-busy") === "false");
    await animations_finies(page);
    await capture(page, "illustration-choix-telephone");
    assert.ok((await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth)) <= 0);
    await page.keyboard.press("Escape");
    assert.ok(await fenetre.isHidden());
    assert.equal(await page.evaluate(() => document.activeElement.className), "carte__rafraichir");

    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelector("#illustration .fenetre__boite").getAttribute("aria-busy") === "false");
    await fenetre.getByRole("button", { name: "Retirer l'illustration" }).click();
    await page.click("#confirmation-oui");
    await notice(page, `Illustration retirée de « ${TITRE} ».`);
    const c = carte(page, TITRE);
    assert.equal(await c.locator("img.carte__image").count(), 0);
    assert.ok(await c.locator(".carte__initiale").isVisible());
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  });

  test("un article absent de Wikipédia donne la phrase du serveur ; un titre balisé reste du texte", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, serveur.adresse);
    const fenetre = await ouvrir_choix(page, TITRE_PIEGE);
    assert.equal(await fenetre.locator("#illustration-titre").textContent(), `Illustration de « ${TITRE_PIEGE} »`);
    assert.equal(await fenetre.locator("#illustration-titre *").count(), 0);
    assert.equal(await fenetre.locator(".illustration__etat").textContent(), "L'article n'existe plus sous ce titre.");
    assert.equal(await fenetre.locator(".illustration__tuile").count(), 0);
    // L'image de la carte se cadre encore, sans Wikipédia.
    assert.ok(await fenetre.getByRole("button", { name: "Cadrer l'image" }).isVisible());
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  });
});
