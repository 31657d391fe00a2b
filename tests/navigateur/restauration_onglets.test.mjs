// Un onglet de la collection ouvert avant une restauration, dans Chromium, contre le vrai
// programme : ses cartes 9 et 2 sont, après elle, « Autre 9 » et « Autre 2 ». Son étoile et sa
// corbeille ne les touchent pas : la page dit de la recharger. L'onglet des sauvegardes qui a
// demandé la restauration, lui, revient avec son résumé et continue de servir. Captures au bureau
// et au téléphone.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, readdirSync, rmSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { capture, dossier_essai, lancer_programme, ouvrir_navigateur, ouvrir_page } from "./outils.mjs";

const RECHARGER = "Le programme a redémarré depuis l'ouverture de cette page : recharge-la (touche F5) pour continuer.";

let navigateur;
let dossier;
let programme;

before(async () => {
  dossier = dossier_essai("restauration-onglets-");
  navigateur = await ouvrir_navigateur();
  programme = await lancer_programme(path.join(dossier, "p"), { cartes: 9 });
});

after(async () => {
  await navigateur?.fermer();
  await programme?.arreter();
  if (dossier) rmSync(dossier, { recursive: true, force: true });
});

const archives = () => path.join(dossier, "p", "data", "sauvegardes", "archives");
const base = () => path.join(dossier, "p", "data", "collection.db");
const lire = (sql) => execFileSync("sqlite3", [base(), sql], { encoding: "utf8" }).trim();

// Une sauvegarde de la collection dont chaque carte est un autre article : « Autre <id> ».
async function sauvegarde_des_autres(page) {
  await page.check('input[name="sauvegarde-type"][value="collection"]');
  await page.click("#sauvegarde-creer");
  await page.waitForFunction(() => document.getElementById("sauvegardes-etat").textContent === "Sauvegarde créée.");
  const [nom] = readdirSync(archives()).filter((n) => n.endsWith(".zip"));
  const travail = dossier_essai("restauration-onglets-base-");
  const autres = path.join(archives(), "autres.zip");
  copyFileSync(path.join(archives(), nom), autres);
  execFileSync("unzip", ["-q", autres, "collection.db", "-d", travail]);
  execFileSync("sqlite3", [path.join(travail, "collection.db"), "UPDATE cartes SET titre = 'Autre ' || id"]);
  execFileSync("zip", ["-q", "-j", autres, path.join(travail, "collection.db")]);
  rmSync(travail, { recursive: true, force: true });
  await page.reload();
  return page.locator("#sauvegardes-liste .sauvegardes__ligne", { has: page.locator('a[href*="nom=autres.zip"]') });
}

async function derniere_notice(page) {
  const notice = page.locator("#notices .notice--erreur").last();
  await notice.waitFor();
  return notice.textContent();
}

test("un onglet d'avant la restauration ne touche pas les cartes restaurées ; celui qui l'a demandée continue", async () => {
  const sauvegardes = await ouvrir_page(navigateur.contexte, `${programme.adresse}/configuration`);
  const ligne = await sauvegarde_des_autres(sauvegardes.page);

  const collection = await ouvrir_page(navigateur.contexte, `${programme.adresse}/`);
  const carte = (id) => collection.page.locator(`#grille article.carte[data-id="${id}"]`);
  assert.notEqual(await carte(9).getAttribute("data-titre"), "Autre 9");

  await ligne.locator("button", { hasText: "Restaurer" }).click();
  const rechargee = sauvegardes.page.waitForEvent("load");
  await sauvegardes.page.click("#sauvegarde-confirmer");
  await rechargee;
  const resume = sauvegardes.page.locator("#sauvegardes-resume");
  await resume.waitFor();
  assert.equal(await resume.locator("p").first().textContent(), "Restauration faite : Uniquement la collection.");
  assert.equal(lire("SELECT titre FROM cartes WHERE id IN (2, 9) ORDER BY id"), "Autre 2\nAutre 9");

  // L'étoile de la carte 9, puis la corbeille de la carte 2, depuis la page d'avant.
  await carte(9).locator(".carte__favori").click();
  assert.equal(await derniere_notice(collection.page), RECHARGER);
  await capture(collection.page, "restauration-onglet-perime-bureau");
  await collection.page.locator("#selection-mode").click();
  await carte(2).locator(".carte__case").check();
  await collection.page.locator("#selection-supprimer").click();
  await collection.page.waitForFunction(
    (phrase) => document.querySelectorAll("#notices .notice--erreur").length === 2 &&
      document.querySelector("#notices .notice--erreur:last-child").textContent === phrase,
    RECHARGER,
  );
  await collection.page.setViewportSize({ width: 390, height: 844 });
  await capture(collection.page, "restauration-onglet-perime-telephone");
  assert.equal(lire("SELECT favori, supprime_le IS NULL FROM cartes WHERE id IN (2, 9) ORDER BY id"), "0|1\n0|1");
  // Les deux refus sont les seuls échecs de la page, et ce que la console en dit.
  assert.deepEqual(collection.echecs.map((e) => e.replace(programme.adresse, "")), [
    "/api/favori?id=9&valeur=1 : 403",
    "/api/corbeille/mettre : 403",
  ]);
  for (const erreur of collection.erreurs) assert.match(erreur, /status of 403 \(Forbidden\)$/);

  // L'onglet des sauvegardes a son jeton neuf : une sauvegarde de plus se crée.
  await sauvegardes.page.locator("#sauvegardes-etat").evaluate((etat) => (etat.textContent = ""));
  await sauvegardes.page.click("#sauvegarde-creer");
  await sauvegardes.page.waitForFunction(() => document.getElementById("sauvegardes-etat").textContent === "Sauvegarde créée.");
  await sauvegardes.page.locator("#sauvegardes").screenshot({
    path: path.join(process.env.DOSSIER_CAPTURES || path.resolve("captures"), "restauration-demandeur-bureau.png"),
  });
  assert.deepEqual(sauvegardes.erreurs, []);
  assert.deepEqual(sauvegardes.echecs, []);
  await sauvegardes.page.close();
  await collection.page.close();
});
