// Le Hall entre deux programmes dans Chromium, chacun dans son dossier et avec sa base, leurs
// nœuds sur la boucle locale : A choisit son pseudo et copie son invitation, B la colle dans son
// Hall et voit A dans sa liste ; B visite le profil puis la collection de A, reçoit la phrase du
// refus quand A éteint sa pastille C, choisit trois cartes et les copie ; une seconde copie dit
// que leurs articles y étaient déjà. Aucune erreur de console ni requête échouée hors le refus attendu ;
// captures du Hall, des deux visites et de la copie au bureau et au téléphone.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { capture, choisir_pseudo, lancer_page_essai, ouvrir_navigateur, ouvrir_page } from "./outils.mjs";

const TELEPHONE = { largeur: 390, hauteur: 844 };

// Deux programmes, chacun dans son dossier et avec sa base, leurs nœuds démarrés sur la boucle
// locale : A a cinq villes d'essai, B la première seulement.
let navigateur;
let serveur_a;
let serveur_b;
const deux = {};
before(async () => {
  navigateur = await ouvrir_navigateur();
  await navigateur.contexte.grantPermissions(["clipboard-read", "clipboard-write"]);
  serveur_a = await lancer_page_essai({ TITRE_SITE: "Les villes d'Alice" }, ["--cartes", "5", "--noeud"]);
  serveur_b = await lancer_page_essai({ TITRE_SITE: "Chez Bruno" }, ["--cartes", "1", "--noeud"]);
  deux.a = serveur_a.adresse;
  deux.b = serveur_b.adresse;
});
after(async () => {
  await navigateur?.fermer();
  await serveur_a?.arreter();
  await serveur_b?.arreter();
});

function sans_erreur(erreurs, echecs, attendus = []) {
  assert.deepEqual(erreurs.filter((e) => !attendus.some((a) => e.includes(a))), []);
  assert.deepEqual(echecs.filter((e) => !attendus.some((a) => e.includes(a))), []);
}

// Le nœud est en ligne quand la pastille d'état le dit (la page relit son état toute seule).
async function en_ligne(page) {
  await page.waitForFunction(() => document.getElementById("hall-noeud").dataset.etat === "en_ligne");
}

describe("deux collectionneurs", () => {
  let id_a;
  let page_a;

  test("A invite B : chacun voit l'autre dans son Hall", async () => {
    const a = await ouvrir_page(navigateur.contexte, `${deux.a}/hall`);
    page_a = a.page;
    await choisir_pseudo(page_a, "Alice");
    await en_ligne(page_a);
    await page_a.click("#hall-copier");
    const invitation = await page_a.evaluate(() => navigator.clipboard.readText());
    // La copie se dit sous l'invitation, sans notice par-dessus la liste.
    assert.equal(await page_a.locator("#hall-copie").innerText(), "Invitation copiée : envoie-la à qui tu veux.");
    assert.equal(await page_a.locator("#notices .notice", { hasText: "Invitation" }).count(), 0);
    await capture(page_a, "hall-copie-bureau");
    assert.match(invitation, /^qxp1:[a-z2-7]{52}@127\.0\.0\.1:\d+$/);
    id_a = invitation.slice(5, 57);

    const b = await ouvrir_page(navigateur.contexte, `${deux.b}/hall`);
    await choisir_pseudo(b.page, "Bruno");
    await en_ligne(b.page);
    await b.page.focus("#hall-contact");
    await b.page.keyboard.press("Control+V");
    assert.equal(await b.page.inputValue("#hall-contact"), invitation);
    await b.page.click("#hall-contact-ajouter");
    await b.page.waitForFunction(() => document.getElementById("hall-contact-message").textContent.startsWith("Alice a rejoint ta liste"));
    await b.page.waitForFunction(() => document.querySelector("#hall-liste").textContent.includes("Alice"));
    const alice = b.page.locator(".hall__pair", { hasText: "Alice" });
    assert.equal(await alice.locator(".hall__badge").first().getAttribute("data-etat"), "vert");
    await capture(b.page, "hall-b-bureau");

    // A ajoute B à son tour par son invitation.
    await b.page.click("#hall-copier");
    const retour = await b.page.evaluate(() => navigator.clipboard.readText());
    await page_a.fill("#hall-contact", retour);
    await page_a.click("#hall-contact-ajouter");
    await page_a.waitForFunction(() => document.querySelector("#hall-liste").textContent.includes("Bruno"));
    sans_erreur(a.erreurs, a.echecs);
    sans_erreur(b.erreurs, b.echecs);
  });

  test("B visite le profil puis la collection de A, et reçoit son refus quand A éteint C", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${deux.b}/hall`);
    await page.waitForFunction(() => document.querySelector("#hall-liste").textContent.includes("Alice"));
    await page.locator(".hall__pair", { hasText: "Alice" }).getByRole("link", { name: "Profil" }).click();
    await page.waitForURL(/\/hall\/profil\?pair=/);
    await page.waitForFunction(() => document.getElementById("visite-resume").textContent.includes("5 cartes"));
    assert.equal(await page.locator("#visite-pseudo").innerText(), `Alice·${id_a.slice(0, 4).toUpperCase()}`);
    assert.ok((await page.locator("#visite-bilan .pastille").count()) > 0);
    await capture(page, "visite-profil-bureau");
    await page.setViewportSize({ width: TELEPHONE.largeur, height: TELEPHONE.hauteur });
    // Au téléphone, le nom de la collection prend toute la largeur et les boutons vont dessous :
    // le libellé de la page tient en deux lignes au plus.
    const entete = await page.evaluate(() => {
      const boite = (s) => document.querySelector(s).getBoundingClientRect();
      const libelle = document.querySelector(".entete__page");
      return {
        marque: boite(".entete__marque"),
        boutons: boite(".visite__actions"),
        lignes: libelle ? Math.round(libelle.getBoundingClientRect().height / parseFloat(getComputedStyle(libelle).lineHeight)) : 0,
      };
    });
    assert.ok(entete.boutons.top >= entete.marque.bottom, JSON.stringify(entete));
    assert.ok(entete.marque.width >= 330, JSON.stringify(entete));
    assert.ok(entete.lignes >= 1 && entete.lignes <= 2, JSON.stringify(entete));
    await capture(page, "visite-profil-telephone");
    await page.setViewportSize({ width: 1280, height: 800 });

    const premiere = page.waitForRequest((r) => r.url().endsWith("/api/hall/collection"));
    await page.click("#visite-autre");
    await page.waitForURL(/\/hall\/collection\?pair=/);
    await page.waitForFunction(() => document.querySelectorAll("#visite-cartes article.carte").length === 5);
    assert.ok(await page.locator("#visite-selection").isVisible());
    // La première liste suit l'ordre que montre la liste des tris.
    assert.equal(JSON.parse((await premiere).postData()).tri, await page.inputValue("#visite-tri"));
    await capture(page, "visite-collection-bureau");
    // Au téléphone, les filtres et les boutons passent à la ligne dans l'écran.
    await page.setViewportSize({ width: TELEPHONE.largeur, height: TELEPHONE.hauteur });
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
    await capture(page, "visite-premiere-liste-telephone");
    await page.setViewportSize({ width: 1280, height: 800 });

    // A éteint C depuis son Hall ; B demande une autre page de sa collection.
    await page_a.bringToFront();
    await page_a.locator("label.hall__interrupteur", { has: page_a.locator("#hall-collection") }).click();
    await page_a.waitForFunction(() => document.getElementById("hall-badge-c").dataset.etat === "rouge");
    await page.bringToFront();
    await page.selectOption("#visite-tri", "titre-asc");
    await page.locator("#visite-message").waitFor();
    assert.equal(
      await page.locator("#visite-message").innerText(),
      "Ce collectionneur n'autorise pas la consultation de son collection (pastille rouge).",
    );
    await capture(page, "visite-refus-bureau");
    await page_a.bringToFront();
    await page_a.locator("label.hall__interrupteur", { has: page_a.locator("#hall-collection") }).click();
    await page_a.waitForFunction(() => document.getElementById("hall-badge-c").dataset.etat === "vert");
    sans_erreur(erreurs, echecs, ["/api/hall/collection : 403", "403 (Forbidden)"]);
  });

  test("B choisit trois cartes de A et les copie, puis une seconde fois", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${deux.b}/hall/collection?pair=${id_a}`);
    await page.waitForFunction(() => document.querySelectorAll("#visite-cartes article.carte").length === 5);
    await page.selectOption("#visite-tri", "titre-desc");
    // La page triée de Z à A est arrivée : la cinquième ville vient en tête.
    await page.waitForFunction(() => (document.querySelector("#visite-cartes article.carte")?.dataset.titre || "").endsWith("5"));
    const cases = page.locator("#visite-cartes .carte__case");
    for (const i of [0, 1, 2]) await cases.nth(i).check();
    assert.equal(await page.locator("#visite-compte").innerText(), "3 cartes sélectionnées");
    await page.click("#visite-rapatrier");
    // La barre de sélection garde le bilan de la copie.
    await page.waitForFunction(() => document.getElementById("visite-compte").textContent === "3 cartes rapatriées dans ta collection.");
    // B avait déjà la première ville : quatre cartes portent maintenant la pastille.
    await page.waitForFunction(() => document.querySelectorAll("#visite-cartes .carte__possede").length === 4);
    // Le bilan est dans la barre, sans notice qui passerait sur les cartes.
    assert.equal(await page.locator("#notices .notice").count(), 0);
    await capture(page, "visite-copie-bureau");
    for (const i of [0, 1, 2]) await cases.nth(i).check();
    await page.click("#visite-rapatrier");
    // Copiées à nouveau, et la copie dit que leurs articles y étaient déjà. La copie finie (un
    // bilan dans la barre, ou une notice d'échec), l'essai dit ce que la page montre.
    await page.waitForFunction(() => {
      const compte = document.getElementById("visite-compte").textContent;
      return compte.startsWith("3 cartes rapatriées") || compte.startsWith("Aucune") || document.querySelector("#notices .notice");
    });
    const bilan = await page.evaluate(() => ({
      compte: document.getElementById("visite-compte").textContent,
      notices: [...document.querySelectorAll("#notices .notice")].map((n) => n.textContent),
    }));
    assert.deepEqual(bilan, { compte: "3 cartes rapatriées dans ta collection · 3 articles y étaient déjà.", notices: [] });
    await page.setViewportSize({ width: TELEPHONE.largeur, height: TELEPHONE.hauteur });
    const largeur = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(largeur <= 390, `la page déborde : ${largeur} px`);
    await capture(page, "visite-collection-telephone");

    // Les trois cartes sont dans la collection de B.
    const collection = await page.evaluate(() => fetch("/").then((r) => r.text()));
    for (const n of [5, 4, 3]) assert.ok(collection.includes(`Ville d&#x27;essai numéro ${n}`), `numéro ${n}`);
    sans_erreur(erreurs, echecs);
  });
});
