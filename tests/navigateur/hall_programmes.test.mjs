// Le Hall entre deux vrais programmes dans Chromium, chacun dans son dossier sous le build, qui
// se joignent par le faux Tor des essais (port de contrôle à cookie sûr, proxy SOCKS5 qui mène
// chaque oignon publié au port du nœud sur la boucle locale). Leur base garde le mode « local »,
// que le programme remet à « tor » au démarrage. B colle l'invitation de A, visite son profil et
// sa collection, copie trois cartes avec leurs images (venues du magasin de A par le relais) et
// les voit dans sa collection ; A éteint sa pastille C et B reçoit la phrase du refus ; A
// s'arrête, B dit qu'il est injoignable et ses copies gardent leurs images. Captures du Hall et des visites des deux côtés, au
// bureau et au téléphone.
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { capture, choisir_pseudo, dossier_essai, lancer_faux_tor, lancer_programme, ouvrir_navigateur, ouvrir_page } from "./outils.mjs";

const TELEPHONE = { width: 390, height: 844 };
const BUREAU = { width: 1280, height: 800 };

let navigateur;
let tor;
let dossier;
const programmes = {};

function reglages(titre) {
  return {
    TITRE_SITE: titre,
    P2P_ACTIF: true,
    P2P_TRANSPORT: "local",
    P2P_PROFIL_PUBLIC: true,
    P2P_COLLECTION_PUBLIQUE: true,
    P2P_TOR_SOCKS: tor.socks,
    P2P_TOR_CONTROLE: tor.controle,
  };
}

before(async () => {
  dossier = dossier_essai("hall-programmes-");
  tor = await lancer_faux_tor(dossier);
  navigateur = await ouvrir_navigateur();
  await navigateur.contexte.grantPermissions(["clipboard-read", "clipboard-write"]);
  [programmes.a, programmes.b] = await Promise.all([
    lancer_programme(path.join(dossier, "a"), { cartes: 5, reglages: reglages("Les villes d'Alice") }),
    lancer_programme(path.join(dossier, "b"), { cartes: 1, reglages: reglages("Chez Bruno") }),
  ]);
});

after(async () => {
  await navigateur?.fermer();
  await Promise.all(Object.values(programmes).map((p) => p.arreter()));
  await tor?.arreter();
  if (dossier) rmSync(dossier, { recursive: true, force: true });
});

function sans_erreur({ erreurs, echecs }, attendus = []) {
  const inattendu = (e) => !attendus.some((a) => e.includes(a));
  assert.deepEqual(erreurs.filter(inattendu), []);
  assert.deepEqual(echecs.filter(inattendu), []);
}

// Publié : la pastille d'état attend que le service soit visible des autres (le délai qu'il faut
// au vrai Tor), mais le faux Tor le mène déjà au nœud.
async function publie(page) {
  await page.waitForFunction(() => {
    const etat = document.getElementById("hall-noeud").dataset.etat;
    return etat === "en_ligne" || (etat === "attente" && document.body.innerText.includes("Ton service Tor vient d'être publié"));
  });
}

async function deux_captures(page, nom) {
  await page.setViewportSize(BUREAU);
  await capture(page, `${nom}-bureau`);
  await page.setViewportSize(TELEPHONE);
  // Les scripts de disposition suivent le changement de taille : la page tient dans la largeur
  // une fois qu'ils l'ont fait.
  await page
    .waitForFunction((l) => document.documentElement.scrollWidth <= l, TELEPHONE.width)
    .catch(async () => {
      const largeur = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.fail(`${nom} déborde au téléphone : ${largeur} px`);
    });
  await capture(page, `${nom}-telephone`);
  await page.setViewportSize(BUREAU);
}

// Les images des cartes visibles, toutes chargées (largeur naturelle) : leurs adresses.
async function images_chargees(page, selecteur, nombre) {
  await page.waitForFunction(
    ([s, n]) => {
      const images = [...document.querySelectorAll(s)];
      return images.length === n && images.every((i) => i.complete && i.naturalWidth > 0);
    },
    [selecteur, nombre],
  );
  return page.$$eval(selecteur, (images) => images.map((i) => new URL(i.src).pathname + new URL(i.src).search));
}

test("deux programmes se trouvent, se visitent et copient des cartes par le faux Tor", async () => {
  const a = await ouvrir_page(navigateur.contexte, `${programmes.a.adresse}/hall`);
  await choisir_pseudo(a.page, "Alice");
  await publie(a.page);
  await a.page.click("#hall-copier");
  const invitation = await a.page.evaluate(() => navigator.clipboard.readText());
  // En mode Tor, l'invitation n'est que l'identifiant : l'oignon se tire de la même clé.
  assert.match(invitation, /^qxp1:[a-z2-7]{52}$/);
  const id_a = invitation.slice(5);
  // Le mode « local » de la base a été remis à « tor » : A a publié son oignon, dont les 51
  // premiers caractères sont ceux de son identifiant (la même clé publique en Base32).
  const publication = tor.lignes.find((l) => l.startsWith(`publié ${id_a.slice(0, 51)}`));
  assert.ok(publication, tor.lignes.join("\n"));
  const onion_a = publication.split(" ")[1];

  // B colle l'invitation de A dans son Hall : A est joint par son oignon et entre dans la liste.
  const b = await ouvrir_page(navigateur.contexte, `${programmes.b.adresse}/hall`);
  await choisir_pseudo(b.page, "Bruno");
  await publie(b.page);
  await b.page.focus("#hall-contact");
  await b.page.keyboard.press("Control+V");
  await b.page.click("#hall-contact-ajouter");
  await b.page.waitForFunction(() => document.getElementById("hall-contact-message").textContent.startsWith("Alice a rejoint ta liste"));
  await b.page.waitForFunction(() => document.querySelector("#hall-liste").textContent.includes("Alice"));
  const alice = b.page.locator(".hall__pair", { hasText: "Alice" });
  assert.equal(await alice.locator(".hall__badge").nth(1).getAttribute("data-etat"), "vert");
  await deux_captures(b.page, "programmes-hall-b");

  // A ajoute B à son tour et visite son profil : les deux sens passent par Tor.
  await b.page.click("#hall-copier");
  const retour = await b.page.evaluate(() => navigator.clipboard.readText());
  await a.page.fill("#hall-contact", retour);
  await a.page.click("#hall-contact-ajouter");
  await a.page.waitForFunction(() => document.querySelector("#hall-liste").textContent.includes("Bruno"));
  await deux_captures(a.page, "programmes-hall-a");
  const visite_a = await ouvrir_page(navigateur.contexte, `${programmes.a.adresse}/hall/profil?pair=${retour.slice(5)}`);
  await visite_a.page.waitForFunction(() => document.getElementById("visite-resume").textContent.includes("1 carte"));
  assert.equal(await visite_a.page.locator("#visite-titre").innerText(), "Chez Bruno");
  await deux_captures(visite_a.page, "programmes-visite-a-profil");
  sans_erreur(visite_a);
  await visite_a.page.close();

  // B visite le profil puis la collection de A ; les images viennent du magasin de A.
  await alice.getByRole("link", { name: "Profil" }).click();
  await b.page.waitForURL(/\/hall\/profil\?pair=/);
  await b.page.waitForFunction(() => document.getElementById("visite-resume").textContent.includes("5 cartes"));
  assert.equal(await b.page.locator("#visite-pseudo").innerText(), `Alice·${id_a.slice(0, 4).toUpperCase()}`);
  assert.equal(await b.page.locator("#visite-titre").innerText(), "Les villes d'Alice");
  await deux_captures(b.page, "programmes-visite-b-profil");
  await b.page.click("#visite-autre");
  await b.page.waitForURL(/\/hall\/collection\?pair=/);
  await b.page.waitForFunction(() => document.querySelectorAll("#visite-cartes article.carte").length === 5);
  const relayees = await images_chargees(b.page, "#visite-cartes article.carte img.carte__image", 5);
  assert.ok(relayees.every((s) => s.startsWith(`/hall/image?pair=${id_a}&nom=`)), relayees.join("\n"));
  await deux_captures(b.page, "programmes-visite-b-collection");

  // Trois cartes copiées : leurs images sont copiées dans le magasin de B.
  await b.page.selectOption("#visite-tri", "titre-desc");
  await b.page.waitForFunction(() => (document.querySelector("#visite-cartes article.carte")?.dataset.titre || "").endsWith("5"));
  const cases = b.page.locator("#visite-cartes .carte__case");
  for (const i of [0, 1, 2]) await cases.nth(i).check();
  await b.page.click("#visite-rapatrier");
  await b.page.waitForFunction(() => document.getElementById("visite-compte").textContent === "3 cartes rapatriées dans ta collection.");
  await capture(b.page, "programmes-visite-b-copie-bureau");
  const collection = await ouvrir_page(navigateur.contexte, `${programmes.b.adresse}/`);
  const titres = await collection.page.$$eval("article.carte", (cartes) => cartes.map((c) => c.dataset.titre));
  for (const n of [5, 4, 3]) assert.ok(titres.includes(`Ville d'essai numéro ${n}`), titres.join(", "));
  const copiees = await images_chargees(collection.page, "article.carte img.carte__image", 4);
  assert.ok(copiees.every((s) => s.startsWith("/image/")), copiees.join("\n"));
  await deux_captures(collection.page, "programmes-collection-b");
  sans_erreur(collection);
  await collection.page.close();

  // A éteint sa pastille C : la page suivante de B reçoit la phrase du refus.
  await a.page.bringToFront();
  await a.page.locator("label.hall__interrupteur", { has: a.page.locator("#hall-collection") }).click();
  await a.page.waitForFunction(() => document.getElementById("hall-badge-c").dataset.etat === "rouge");
  await b.page.bringToFront();
  await b.page.selectOption("#visite-tri", "titre-asc");
  await b.page.locator("#visite-message").waitFor();
  assert.equal(
    await b.page.locator("#visite-message").innerText(),
    "Ce collectionneur n'autorise pas la consultation de son collection (pastille rouge).",
  );
  await deux_captures(b.page, "programmes-visite-b-refus");
  // A rallume C : B rouvre sa collection.
  await a.page.bringToFront();
  await a.page.locator("label.hall__interrupteur", { has: a.page.locator("#hall-collection") }).click();
  await a.page.waitForFunction(() => document.getElementById("hall-badge-c").dataset.etat === "vert");
  await b.page.bringToFront();
  await b.page.goto(`${programmes.b.adresse}/hall/collection?pair=${id_a}`);
  await b.page.waitForFunction(() => document.querySelectorAll("#visite-cartes article.carte").length === 5);
  sans_erreur(a);
  sans_erreur(b, ["/api/hall/collection : 403", "403 (Forbidden)"]);

  // A s'arrête : son oignon disparaît avec sa connexion de contrôle. La page suivante de sa
  // collection (une recherche : rien de déjà reçu) dit que A est injoignable, et le Hall de B le
  // dit aussi quand B recolle son invitation.
  await a.page.close();
  assert.equal(await programmes.a.arreter(), 0);
  await tor.attendre(new RegExp(`^retiré ${onion_a}$`));
  await b.page.fill("#visite-q", "numéro");
  await b.page.waitForFunction(() => document.getElementById("visite-message").textContent.startsWith("collectionneur injoignable : "));
  assert.equal(await b.page.locator("#visite-resume").innerText(), "Le nœud de ce collectionneur n'a pas pu être lu.");
  await deux_captures(b.page, "programmes-visite-b-injoignable");
  sans_erreur(b, ["/api/hall/collection : 403", "403 (Forbidden)", "/api/hall/collection : 502", "502 (Bad Gateway)"]);

  const hall = await ouvrir_page(navigateur.contexte, `${programmes.b.adresse}/hall`);
  await hall.page.fill("#hall-contact", invitation);
  await hall.page.click("#hall-contact-ajouter");
  await hall.page.waitForFunction(() => document.getElementById("hall-contact-message").textContent.startsWith("collectionneur injoignable : "));
  await deux_captures(hall.page, "programmes-hall-b-injoignable");
  sans_erreur(hall, ["/api/hall/contact : 502", "502 (Bad Gateway)"]);

  // Les cartes copiées ne dépendent pas de A : leurs images se chargent, A arrêté.
  const apres = await ouvrir_page(navigateur.contexte, `${programmes.b.adresse}/`);
  await images_chargees(apres.page, "article.carte img.carte__image", 4);
  sans_erreur(apres);
});
