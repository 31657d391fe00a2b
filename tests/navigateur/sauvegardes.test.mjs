// La liste des sauvegardes de la configuration dans Chromium, contre le vrai programme : ce
// qu'elle dit est ce qui est. Une sauvegarde importée de nouveau est un fichier de plus ; la
// copie faite avant une restauration se nomme comme telle ; un manifeste retouché (« hier »,
// -1 carte) ne montre que ce qui a passé sa règle ; le résumé d'une restauration se montre une
// fois la page rechargée. Captures au bureau et au téléphone.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { dossier_essai, lancer_programme, ouvrir_navigateur, ouvrir_page } from "./outils.mjs";

let navigateur;
let dossier;
let programme;

before(async () => {
  dossier = dossier_essai("sauvegardes-");
  navigateur = await ouvrir_navigateur();
  programme = await lancer_programme(path.join(dossier, "p"), { cartes: 2 });
});

after(async () => {
  await navigateur?.fermer();
  await programme?.arreter();
  if (dossier) rmSync(dossier, { recursive: true, force: true });
});

const archives = () => path.join(dossier, "p", "data", "sauvegardes", "archives");

async function lignes(page) {
  return page.locator("#sauvegardes-liste .sauvegardes__description").allTextContents();
}

async function etat_apres(page, action) {
  const etat = page.locator("#sauvegardes-etat");
  const avant = await etat.textContent();
  await action();
  await page.waitForFunction(
    (texte) => {
      const t = document.getElementById("sauvegardes-etat").textContent;
      return t !== texte && !t.endsWith("…");
    },
    avant,
  );
  return etat.textContent();
}

test("chaque import est une ligne de plus et la copie faite avant une restauration se nomme", async () => {
  const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${programme.adresse}/configuration`);
  const liste = page.locator("#sauvegardes-liste");
  await liste.scrollIntoViewIfNeeded();
  await page.check('input[name="sauvegarde-type"][value="collection"]');
  assert.equal(await etat_apres(page, () => page.click("#sauvegarde-creer")), "Sauvegarde créée.");
  await page.waitForFunction(() => document.querySelectorAll("#sauvegardes-liste .sauvegardes__ligne").length === 1);
  const [creee] = await lignes(page);
  assert.match(creee, /^Uniquement la collection · .+ · 2 cartes$/);

  // La sauvegarde téléchargée puis importée de nouveau : un second fichier, décrit de même.
  const [nom] = readdirSync(archives()).filter((n) => n.endsWith(".zip"));
  const copie = path.join(dossier, "copie.zip");
  copyFileSync(path.join(archives(), nom), copie);
  const importee = await etat_apres(page, () => page.setInputFiles("#sauvegarde-fichier", copie));
  assert.equal(importee, "Sauvegarde importée.");
  await page.waitForFunction(() => document.querySelectorAll("#sauvegardes-liste .sauvegardes__ligne").length === 2);
  assert.deepEqual(await lignes(page), [creee, creee]);

  // Un manifeste retouché : la date du fichier, aucun nombre de cartes.
  const travail = dossier_essai("sauvegardes-manifeste-");
  execFileSync("unzip", ["-q", copie, "manifest.json", "-d", travail]);
  const manifeste = JSON.parse(readFileSync(path.join(travail, "manifest.json"), "utf8"));
  writeFileSync(path.join(travail, "manifest.json"), JSON.stringify({ ...manifeste, cree_le: "hier", nb_cartes: -1 }));
  execFileSync("zip", ["-q", "-j", copie, path.join(travail, "manifest.json")]);
  rmSync(travail, { recursive: true, force: true });
  // Le second import dit la même phrase que le premier : l'état se vide d'abord pour la voir venir.
  await page.evaluate(() => (document.getElementById("sauvegardes-etat").textContent = ""));
  assert.equal(await etat_apres(page, () => page.setInputFiles("#sauvegarde-fichier", copie)), "Sauvegarde importée.");
  await page.waitForFunction(() => document.querySelectorAll("#sauvegardes-liste .sauvegardes__ligne").length === 3);
  const retouchee = (await lignes(page)).find((l) => l !== creee);
  assert.match(retouchee, /^Uniquement la collection · \d{1,2} \S+ \d{4} à \d{2}:\d{2}$/);

  // La restauration, confirmée dans la boîte de la page, recharge la page.
  const ligne = page.locator("#sauvegardes-liste .sauvegardes__ligne", { hasText: creee }).first();
  await ligne.locator("button", { hasText: "Restaurer" }).click();
  const rechargee = page.waitForEvent("load");
  await page.click("#sauvegarde-confirmer");
  await rechargee;
  await page.waitForFunction(() => document.querySelectorAll("#sauvegardes-liste .sauvegardes__ligne").length === 4);
  const apres = await lignes(page);
  assert.equal(apres.filter((l) => l.startsWith("Copie faite avant une restauration · ")).length, 1, apres.join("\n"));
  assert.deepEqual(erreurs, []);
  assert.deepEqual(echecs, []);
  await page.locator("#sauvegardes").scrollIntoViewIfNeeded();
  await page.locator("#sauvegardes").screenshot({ path: await capture_chemin("sauvegardes-liste-bureau") });
  await page.setViewportSize({ width: 390, height: 844 });
  await page.locator("#sauvegardes").scrollIntoViewIfNeeded();
  await page.locator("#sauvegardes").screenshot({ path: await capture_chemin("sauvegardes-liste-telephone") });
  await page.close();
});

// Le résumé rendu par la restauration se montre une fois la page revenue, corrections comprises,
// puis plus jamais : un nouveau chargement ne le redit pas.
test("le résumé d'une restauration se montre après le rechargement, avec ses corrections", async () => {
  const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${programme.adresse}/configuration`);
  await page.locator("#sauvegardes-liste").scrollIntoViewIfNeeded();
  await page.check('input[name="sauvegarde-type"][value="complete"]');
  const existantes = new Set(readdirSync(archives()));
  assert.equal(await etat_apres(page, () => page.click("#sauvegarde-creer")), "Sauvegarde créée.");
  const [nom] = readdirSync(archives()).filter((n) => n.endsWith(".zip") && !existantes.has(n));

  // La base de la sauvegarde retouchée : une adresse d'image qui n'est pas permise.
  const travail = dossier_essai("sauvegardes-resume-");
  const retouchee = path.join(archives(), "retouchee.zip");
  copyFileSync(path.join(archives(), nom), retouchee);
  execFileSync("unzip", ["-q", retouchee, "collection.db", "-d", travail]);
  execFileSync("sqlite3", [path.join(travail, "collection.db"), "UPDATE cartes SET url_image = 'javascript:alert(1)'"]);
  execFileSync("zip", ["-q", "-j", retouchee, path.join(travail, "collection.db")]);
  rmSync(travail, { recursive: true, force: true });
  await page.reload();
  const ligne = page.locator("#sauvegardes-liste .sauvegardes__ligne", {
    has: page.locator('a[href*="nom=retouchee.zip"]'),
  });
  await ligne.locator("button", { hasText: "Restaurer" }).click();
  const rechargee = page.waitForEvent("load");
  await page.click("#sauvegarde-confirmer");
  await rechargee;

  const resume = page.locator("#sauvegardes-resume");
  await resume.waitFor();
  const textes = await resume.locator("p").allTextContents();
  assert.equal(textes[0], "Restauration faite : Complète.");
  assert.match(textes[1], /^L'état d'avant est gardé dans « avant-restauration-complete-\d{8}-\d{6}(-\d+)?\.zip »\.$/);
  assert.equal(textes[2], "2 cartes dans la collection.");
  assert.match(textes[3], /^\d+ réglages appliqués\.$/);
  assert.equal(textes.at(-1), "Corrections faites en chemin :");
  const corrections = await resume.locator("li").allTextContents();
  assert.equal(corrections.length, 2, corrections.join("\n"));
  for (const c of corrections) assert.match(c, /^carte « .+ » : adresse d'image non permise retirée$/);
  assert.deepEqual(erreurs, []);
  assert.deepEqual(echecs, []);
  await resume.screenshot({ path: await capture_chemin("sauvegardes-resume-bureau") });
  await page.setViewportSize({ width: 390, height: 844 });
  await resume.scrollIntoViewIfNeeded();
  await resume.screenshot({ path: await capture_chemin("sauvegardes-resume-telephone") });

  await page.reload();
  await page.waitForFunction(() => document.querySelectorAll("#sauvegardes-liste .sauvegardes__ligne").length > 0);
  assert.equal(await page.locator("#sauvegardes-resume").count(), 0);
  await page.close();
});

// Une capture du seul bloc des sauvegardes, rangée avec les autres.
async function capture_chemin(nom) {
  const dossier_captures = process.env.DOSSIER_CAPTURES || path.resolve("captures");
  mkdirSync(dossier_captures, { recursive: true });
  return path.join(dossier_captures, `${nom}.png`);
}
