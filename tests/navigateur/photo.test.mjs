// Une photo de profil SVG dont le script est écrit en entités passe le filtre du contenu : ouverte
// toute seule dans Chromium, sous la politique « sandbox » de sa route, elle n'exécute rien.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { lancer_page_essai, ouvrir_navigateur, ouvrir_page } from "./outils.mjs";

const SVG = `<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE svg [<!ENTITY x "&#60;script&#62;document.documentElement.setAttribute('data-script', 'oui');&#60;/script&#62;">]>
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100" width="200" height="200">&x;<rect width="100" height="100" fill="#c85028"/></svg>
`;

let dossier;
let serveur;
let navigateur;
before(async () => {
  dossier = mkdtempSync(path.join(tmpdir(), "tessilombe-photo-"));
  writeFileSync(path.join(dossier, "photo.svg"), SVG);
  serveur = await lancer_page_essai({}, ["--photo", path.join(dossier, "photo.svg")]);
  navigateur = await ouvrir_navigateur();
});
after(async () => {
  await navigateur?.fermer();
  await serveur?.arreter();
  rmSync(dossier, { recursive: true, force: true });
});

test("le SVG ouvert directement est dessiné sans que son script tourne", async () => {
  const { page } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/profil-photo`);
  const reponse = await page.reload({ waitUntil: "load" });
  assert.equal(reponse.headers()["content-type"], "image/svg+xml");
  assert.equal(
    reponse.headers()["content-security-policy"],
    "default-src 'none'; style-src 'unsafe-inline'; sandbox",
  );
  // Le dessin est bien là (l'entité est développée : le script est un vrai élément)...
  assert.equal(await page.evaluate(() => document.querySelectorAll("rect").length), 1);
  assert.equal(await page.evaluate(() => document.getElementsByTagName("script").length), 1);
  // ... mais son script n'a rien fait.
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute("data-script")), null);
});
