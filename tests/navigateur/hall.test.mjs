// La page du Hall des collections dans Chromium, utilisée comme une personne le ferait : choisir
// son pseudo, copier son invitation, allumer les pastilles, chercher un collectionneur, en oublier
// un ; l'aide pour installer Tor quand il manque ; un titre de collection fait de balises se lit
// comme du texte. Aucune erreur de console ni requête échouée ; captures au bureau et au téléphone.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { capture, lancer_page_essai, ouvrir_navigateur, ouvrir_page } from "./outils.mjs";

const TELEPHONE = { largeur: 390, hauteur: 844 };

let navigateur;
before(async () => {
  navigateur = await ouvrir_navigateur();
  await navigateur.contexte.grantPermissions(["clipboard-read", "clipboard-write"]);
});
after(async () => {
  await navigateur?.fermer();
});

function sans_erreur(erreurs, echecs) {
  assert.deepEqual(erreurs, []);
  assert.deepEqual(echecs, []);
}

const texte = (page, selecteur) => page.locator(selecteur).innerText();

describe("Hall des collections", () => {
  let serveur;
  before(async () => {
    serveur = await lancer_page_essai({ TITRE_SITE: "Ma collection" }, ["--cartes", "6", "--pairs", "--sans-tor"]);
  });
  after(async () => {
    await serveur?.arreter();
  });

  test("mon pseudo, mon invitation, mes pastilles et l'aide de Tor", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/hall`);
    page.on("dialog", (d) => d.accept());
    await page.locator("#hall-moi-corps").waitFor();
    assert.equal(await texte(page, ".entete__page"), "HALL DES COLLECTIONS");
    assert.equal(await texte(page, "#hall-moi-message"), "Choisis un pseudo : ton identité de collectionneur sera créée avec lui.");
    assert.equal(await texte(page, "#hall-tor-etat"), "Tor est introuvable sur cet ordinateur.");
    assert.ok(await page.locator("#hall-tor-aide").isVisible());
    assert.equal(await page.locator("#hall-tor-navigateur").getAttribute("href"), "https://www.torproject.org/download/");
    await page.waitForFunction(() => document.querySelectorAll("#hall-liste .hall__pair").length === 3);

    await page.fill("#hall-pseudo", "Camille");
    await page.click("#hall-pseudo-enregistrer");
    await page.waitForFunction(() => document.getElementById("hall-etiquette").textContent.startsWith("Camille·"));
    const invitation = await page.inputValue("#hall-invitation");
    assert.match(invitation, /^qxp1:[a-z2-7]{52}$/);
    await page.click("#hall-copier");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), invitation);
    // Le nœud s'est rangé dans son propre annuaire : il est dans la liste, marqué « toi ».
    await page.waitForFunction(() => document.querySelectorAll("#hall-liste .hall__pair").length === 4);
    assert.equal(await page.locator(".hall__pair--moi .hall__nom").innerText(), "Camille");

    assert.equal(await page.locator("#hall-badge-p").getAttribute("data-etat"), "rouge");
    await page.locator("label.hall__interrupteur", { has: page.locator("#hall-profil") }).click();
    await page.waitForFunction(() => document.getElementById("hall-badge-p").dataset.etat === "vert");
    assert.ok(await page.isChecked("#hall-profil"));
    // Un autre programme ne montre rien de la page : ce qu'elle sait, elle le relit au rechargement.
    await page.reload({ waitUntil: "load" });
    await page.waitForFunction(() => document.getElementById("hall-badge-p").dataset.etat === "vert");
    assert.equal(await page.inputValue("#hall-pseudo"), "Camille");
    await capture(page, "hall-bureau");
    sans_erreur(erreurs, echecs);
  });

  test("chercher, filtrer et oublier un collectionneur ; les balises d'un autre restent du texte", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/hall`);
    page.on("dialog", (d) => d.accept());
    await page.waitForFunction(() => document.querySelectorAll("#hall-liste .hall__pair").length >= 3);
    const malin = page.locator(".hall__pair", { hasText: "Malin" });
    assert.equal(await malin.locator(".hall__collection").innerText(), "<img src=x onerror=alert(1)><b>gras</b>");
    assert.equal(await page.locator("#hall-liste img, #hall-liste b").count(), 0);

    await page.fill("#hall-q", "zoe");
    await page.waitForFunction(() => document.querySelectorAll("#hall-liste .hall__pair").length === 1);
    assert.equal(await page.locator("#hall-liste .hall__nom").innerText(), "Zoé");
    assert.equal(await page.locator("#hall-liste .hall__pair a").first().getAttribute("href"), `/hall/profil?pair=${await page.locator("#hall-liste .hall__pair").getAttribute("data-id")}`);
    await page.fill("#hall-q", "");
    await page.check("#hall-filtre-p");
    await page.waitForFunction(() => !document.querySelector("#hall-liste").textContent.includes("Léon"));
    await page.uncheck("#hall-filtre-p");
    await page.waitForFunction(() => document.querySelector("#hall-liste").textContent.includes("Léon"));

    await page.locator(".hall__pair", { hasText: "Léon" }).locator(".hall__oublier").click();
    await page.waitForFunction(() => !document.querySelector("#hall-liste").textContent.includes("Léon"));
    sans_erreur(erreurs, echecs);
  });

  test("au téléphone", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/hall`, TELEPHONE);
    await page.locator("#hall-moi-corps").waitFor();
    await page.waitForFunction(() => document.querySelectorAll("#hall-liste .hall__pair").length >= 2);
    const largeur = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(largeur <= 390, `la page déborde : ${largeur} px`);
    for (const bouton of await page.locator(".hall__pair-actions .bouton-site").all()) {
      const boite = await bouton.boundingBox();
      assert.ok(boite.height >= 44, "cible trop petite");
    }
    await capture(page, "hall-telephone");
    sans_erreur(erreurs, echecs);
  });
});
