// Ce qui est rangé ne s'exécute jamais dans une page, dans Chromium contre le vrai programme :
// chaque page porte une politique de sécurité du contenu qui laisse tourner ses propres scripts
// et bloque un attribut d'événement glissé dans la page, comme un bloc <script> qu'une valeur a
// porté jusque dans la page (page d'essai) ; une sauvegarde retouchée (le dessin du
// QR code d'une carte remplacé par une image à « onerror ») est importée et restaurée par les
// routes, puis la carte est exportée en PDF sans que rien ne s'exécute.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, readFileSync, rmSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { capture, dossier_essai, lancer_page_essai, lancer_programme, ouvrir_navigateur, ouvrir_page } from "./outils.mjs";

const PAGES = ["/", "/paquets", "/configuration", "/profil", "/corbeille", "/createur", "/recherche", "/hall"];
const HOSTILE = `<svg><image href="x" onerror="window.__perce = document.querySelector('meta[name=jeton]')?.content || 1"/></svg>`;

let navigateur;
let dossier;
let programme;

before(async () => {
  dossier = dossier_essai("securite-");
  navigateur = await ouvrir_navigateur();
  programme = await lancer_programme(path.join(dossier, "p"), {
    cartes: 3,
    reglages: { ICONE_PNG: true, ICONE_PDF: true, ICONE_WORD: true },
  });
});

after(async () => {
  await navigateur?.fermer();
  await programme?.arreter();
  if (dossier) rmSync(dossier, { recursive: true, force: true });
});

// Le jeton de la page, pour parler aux routes depuis l'essai comme le ferait un client.
async function jeton_de(page) {
  return page.evaluate(() => document.querySelector('meta[name="jeton"]')?.content || document.body.dataset.jeton);
}

async function poster(jeton, route, corps, type = "application/json") {
  const reponse = await fetch(`${programme.adresse}${route}`, {
    method: "POST",
    headers: { "X-Jeton": jeton, "Content-Type": type },
    body: type === "application/json" ? JSON.stringify(corps) : corps,
  });
  return { statut: reponse.status, corps: await reponse.json() };
}

// Les violations de la politique que la page signale, recueillies dès son ouverture.
async function suivre_violations(page) {
  await page.evaluate(() => {
    window.__violations = [];
    document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(`${e.effectiveDirective} ${e.sourceFile}:${e.lineNumber} ${e.sample}`));
  });
}

test("chaque page porte sa politique et tourne sous elle ; un attribut d'événement injecté est bloqué", async () => {
  for (const chemin of PAGES) {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${programme.adresse}${chemin}`);
    const reponse = await page.request.get(`${programme.adresse}${chemin}`);
    const politique = reponse.headers()["content-security-policy"] || "";
    const scripts = /script-src ([^;]*)/.exec(politique)?.[1] || "";
    assert.match(scripts, /'sha256-[A-Za-z0-9+/]{43}='/, chemin);
    assert.doesNotMatch(scripts, /unsafe-inline|unsafe-eval|unsafe-hashes|\*/, chemin);
    assert.match(politique, /connect-src 'self'/, chemin);
    assert.match(politique, /object-src 'none'/, chemin);
    assert.deepEqual(erreurs, [], chemin);
    assert.deepEqual(echecs, [], chemin);
    await page.close();
  }

  const { page } = await ouvrir_page(navigateur.contexte, programme.adresse);
  const bloque = await page.evaluate(
    () =>
      new Promise((resoudre) => {
        document.addEventListener("securitypolicyviolation", (e) => resoudre(e.effectiveDirective), { once: true });
        const boite = document.createElement("div");
        boite.innerHTML = '<img src="/rien" onerror="window.__perce = 1">';
        document.body.append(boite);
      }),
  );
  assert.equal(bloque, "script-src-attr");
  assert.equal(await page.evaluate(() => window.__perce), undefined);
  await page.close();
});

test("un QR code retouché dans une sauvegarde restaurée ne s'exécute ni dans la page ni à l'export PDF", async () => {
  const { page, erreurs } = await ouvrir_page(navigateur.contexte, programme.adresse);
  const jeton = await jeton_de(page);

  // La sauvegarde faite par le programme, retouchée comme le ferait un attaquant.
  const creee = await poster(jeton, "/api/sauvegardes/creer", { type: "collection" });
  assert.equal(creee.statut, 200, JSON.stringify(creee.corps));
  const archive = path.join(dossier, "p", "data", "sauvegardes", "archives", creee.corps.sauvegarde.nom);
  const travail = dossier_essai("securite-retouche-");
  const retouchee = path.join(travail, "retouchee.zip");
  copyFileSync(archive, retouchee);
  execFileSync("unzip", ["-q", retouchee, "collection.db", "-d", travail]);
  execFileSync("sqlite3", [path.join(travail, "collection.db"), `UPDATE cartes SET qr_svg = '${HOSTILE.replaceAll("'", "''")}'`]);
  execFileSync("zip", ["-q", "-j", retouchee, path.join(travail, "collection.db")]);
  const importee = await poster(jeton, "/api/sauvegardes/importer", readFileSync(retouchee), "application/zip");
  rmSync(travail, { recursive: true, force: true });
  assert.equal(importee.statut, 200, JSON.stringify(importee.corps));
  const restauree = await poster(jeton, "/api/sauvegardes/restaurer", { nom: importee.corps.sauvegarde.nom, confirmation: true });
  assert.equal(restauree.statut, 200, JSON.stringify(restauree.corps));
  assert.equal(restauree.corps.resume.nb_cartes, 3);

  await page.reload({ waitUntil: "load" });
  await suivre_violations(page);
  const dessins = await page.locator("#grille article.carte").evaluateAll((cartes) => cartes.map((c) => c.dataset.qr));
  assert.equal(dessins.length, 3);
  for (const dessin of dessins) {
    assert.match(dessin, /^<svg class="carte__qr-image" viewBox="0 0 \d+ \d+"/);
    assert.doesNotMatch(dessin, /onerror|<image/);
  }

  // Même un dessin hostile arrivé jusqu'à la page n'entre pas dans le dos du PDF.
  const carte = page.locator("#grille article.carte:has(img.carte__image)").first();
  await carte.evaluate((c, hostile) => (c.dataset.qr = hostile), HOSTILE);
  const avant = await page.locator("#notices .notice").count();
  await carte.hover();
  await carte.locator("button.carte__pdf").click();
  const notice = page.locator("#notices .notice").nth(avant);
  await notice.waitFor();
  assert.match(await notice.textContent(), /^Carte enregistrée : Export\/\S+\.pdf$/);
  assert.equal(await page.evaluate(() => window.__perce), undefined);
  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  assert.deepEqual(erreurs, []);
  await capture(page, "securite-apres-restauration");
  await page.close();
});

test("un bloc <script> venu d'une valeur ne tourne pas, les scripts du cadre et du modèle si", async () => {
  const essai = await lancer_page_essai();
  try {
    for (const ecran of [{ largeur: 1280, hauteur: 800 }, { largeur: 390, hauteur: 844 }]) {
      const page = await navigateur.contexte.newPage();
      await page.setViewportSize({ width: ecran.largeur, height: ecran.hauteur });
      const erreurs = [];
      page.on("pageerror", (erreur) => erreurs.push(String(erreur)));
      // Le relevé commence avant le premier octet de la page : le bloc refusé est dans l'en-tête.
      await page.addInitScript(() => {
        window.__violations = [];
        document.addEventListener("securitypolicyviolation", (e) => window.__violations.push(e.effectiveDirective));
      });
      const reponse = await page.goto(`${essai.adresse}/valeur-script`, { waitUntil: "load" });
      assert.equal(reponse.status(), 200);
      assert.match(await reponse.text(), /<p class="entete__bio">Bio<script>window.__perce = 1;<\/script><\/p>/);
      assert.equal(await page.evaluate(() => window.__perce), undefined);
      // Un seul refus, celui du bloc venu de la valeur : le bloc du modèle a tourné.
      assert.deepEqual(await page.evaluate(() => window.__violations), ["script-src-elem"]);
      assert.deepEqual(erreurs, []);
      // Le script de disposition du cadre a tourné.
      assert.notEqual(await page.evaluate(() => document.documentElement.style.getPropertyValue("--zoom-ecran")), "");
      const mobile = await page.evaluate(() => document.documentElement.getAttribute("data-mobile-actif"));
      assert.equal(mobile, ecran.largeur < 720 ? "1" : null);
      await capture(page, `securite-valeur-script-${ecran.largeur}`);
      await page.close();
    }
  } finally {
    await essai.arreter();
  }
});
