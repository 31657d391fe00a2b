// Les cartes full-art dans Chromium, contre le vrai serveur, au bureau et au téléphone : chacun des
// douze effets couvre la carte, s'anime (sauf les effets fixes, et rien sous le mouvement réduit)
// et se voit à l'image par rapport à la même carte sans full-art ; les calques passent sur l'image
// de la carte, le gozer sur le zuul, les textes au-dessus de tout, et un cadre zuul borde la carte
// de la même façon dans la grille et agrandie ; l'image PNG et le dos imprimé d'une carte full-art
// portent ses calques dans cet ordre, le dos aussi le logo. Jamais de boîte du navigateur. Une
// capture de chaque effet aux deux largeurs.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { capture, lancer_page_essai, ouvrir_navigateur, ouvrir_page, png } from "./outils.mjs";

const EFFETS = ["holo", "paillettes", "or", "prisme", "aurore", "galaxie", "eclair", "rayons", "braises", "cristal", "chrome", "neon"];
// La partie animée de chaque effet ; le prisme et le cristal sont fixes.
const ANIMEE = {
  holo: "::before",
  paillettes: "i",
  or: "::before",
  aurore: "::before",
  galaxie: "i",
  eclair: "::before",
  rayons: "::before",
  braises: "i",
  chrome: "::before",
  neon: "::before",
};
// La part de l'image de la carte qu'un effet change au moins : les particules sont petites.
const PART_MIN = { paillettes: 0.005, braises: 0.005 };
const ECRANS = [
  { nom: "bureau", largeur: 1280, hauteur: 800 },
  { nom: "telephone", largeur: 390, hauteur: 844 },
];
const REGLAGES = { ICONE_PNG: true, ICONE_PDF: true, LARGEUR_EXPORT: 400, CARTES_PAR_PAGE: 24 };

let navigateur;
let serveur;
let brouillon;
// Les cartes choisies (identifiants) : une par effet, puis celle des deux calques.
let cartes;
// Les images de référence, sans full-art : `${ecran}-${id}` -> { png, bande }.
const references = new Map();
const exports_avant = {};

// Une image de l'essai rangée parmi les captures, pour la regarder.
function ranger(nom, base64) {
  const dossier = process.env.DOSSIER_CAPTURES || path.resolve("captures");
  mkdirSync(dossier, { recursive: true });
  writeFileSync(path.join(dossier, nom), Buffer.from(base64, "base64"));
}

function fichier(nom, octets) {
  const chemin = path.join(brouillon, nom);
  writeFileSync(chemin, octets);
  return chemin;
}

// Les calques d'essai, en 150 × 210 : le zuul est un cadre bleu ciel (bord de 10) et un anneau de
// même couleur autour de (75, 70), transparent ailleurs (une couleur qu'aucun rang n'a) ; le gozer, une bande violette opaque de x = 20 à 60,
// qui couvre la gauche de l'anneau, transparente ailleurs. Sur la ligne y = 70, au milieu de
// l'image de la carte : le cadre (x = 3 et 146), l'anneau sous la bande (35), l'anneau seul (115)
// et l'image de la carte, vue à travers les deux (75).
const CIEL = [40, 200, 230];
const VIOLET = [150, 40, 220];
const dans_anneau = (x, y) => Math.abs(Math.hypot(x - 75, y - 70) - 40) < 9;
const dans_cadre = (x, y) => x < 10 || y < 10 || x >= 140 || y >= 200;
const cadre_et_anneau = () => png(150, 210, (x, y) => (dans_cadre(x, y) || dans_anneau(x, y) ? [...CIEL, 255] : [0, 0, 0, 0]));
const bande = () => png(150, 210, (x) => (x >= 20 && x < 60 ? [...VIOLET, 255] : [0, 0, 0, 0]));
const POINTS = [
  { nom: "cadre à gauche", x: 3, attendu: CIEL },
  { nom: "anneau sous la bande", x: 35, attendu: VIOLET },
  { nom: "image à travers les calques", x: 75, attendu: null },
  { nom: "anneau seul", x: 115, attendu: CIEL },
  { nom: "cadre à droite", x: 146, attendu: CIEL },
];
const logo = () => png(64, 64, () => [0, 200, 0, 255]);

before(async () => {
  navigateur = await ouvrir_navigateur();
  brouillon = mkdtempSync(path.join(tmpdir(), "tessilombe-fullart-"));
  serveur = await lancer_page_essai(REGLAGES, [
    "--cartes", "14",
    "--vitrine",
    "--deposer", `zuul/Anneau céleste.png=${fichier("anneau.png", cadre_et_anneau())}`,
    "--deposer", `gozer/bande.png=${fichier("bande.png", bande())}`,
    "--deposer", `logo/logo.png=${fichier("logo.png", logo())}`,
  ]);
});
after(async () => {
  await serveur?.arreter();
  await navigateur?.fermer();
  if (brouillon) rmSync(brouillon, { recursive: true, force: true });
});

// Une page où toute boîte du navigateur (alert, confirm, prompt) fait échouer l'essai.
async function page_sans_boite(adresse, ecran) {
  const ouverte = await ouvrir_page(navigateur.contexte, adresse, ecran);
  ouverte.natives = [];
  ouverte.page.on("dialog", (d) => {
    ouverte.natives.push(`${d.type()} : ${d.message()}`);
    d.dismiss();
  });
  return ouverte;
}

function bien_finie({ erreurs, echecs, natives }) {
  assert.deepEqual(erreurs, []);
  assert.deepEqual(echecs, []);
  assert.deepEqual(natives, []);
}

const carte_de = (page, id) => page.locator(`#grille article.carte[data-id="${id}"]`);

// Les effets d'une carte s'arrêtent hors de l'écran et pendant un défilement : on attend que la
// carte soit en vue et la page arrêtée (deux images d'abord, le temps que le défilement demandé
// et la vue de la carte soient signalés).
async function effets_repartis(carte) {
  const c = await carte.elementHandle();
  await c.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await carte.page().waitForFunction(
    (c) => !c.classList.contains("carte--hors-vue") && !document.documentElement.classList.contains("fa-defilement"),
    c,
  );
  await c.dispose();
}

// La carte à l'écran, ses images décodées et ses effets dessinés (un effet hors de l'écran n'est
// pas dessiné), figée par Playwright (animations ramenées à leur état de repos), et la bande de
// l'image dans la capture.
async function photo_de(page, id) {
  const carte = carte_de(page, id);
  await carte.scrollIntoViewIfNeeded();
  await carte.evaluate((c) => Promise.all([...c.querySelectorAll("img")].map((i) => i.decode())));
  await carte.evaluate(
    (c) =>
      new Promise((resoudre) => {
        const prets = () => [...c.querySelectorAll(".fa__effet")].every((e) => e.checkVisibility({ contentVisibilityAuto: true }));
        const attendre = () => (prets() ? resoudre() : requestAnimationFrame(attendre));
        attendre();
      }),
  );
  const bande = await carte.evaluate((c) => {
    const r = c.getBoundingClientRect();
    const v = c.querySelector(".carte__visuel").getBoundingClientRect();
    return { haut: Math.round(v.top - r.top), bas: Math.round(v.bottom - r.top) };
  });
  return { png: (await carte.screenshot({ animations: "disabled" })).toString("base64"), bande };
}

// La part des pixels de la zone qui changent nettement entre deux images (PNG ou JPEG en base64),
// décodées par le navigateur lui-même ; `zone` en fractions de la hauteur, toute la largeur.
function part_changee(page, a, b, zone = { haut: 0, bas: 1 }) {
  return page.evaluate(
    async ({ a, b, type, zone }) => {
      const decoder = async (texte) => {
        const octets = Uint8Array.from(atob(texte), (c) => c.charCodeAt(0));
        const image = await createImageBitmap(new Blob([octets], { type }));
        const toile = new OffscreenCanvas(image.width, image.height);
        const contexte = toile.getContext("2d");
        contexte.drawImage(image, 0, 0);
        return contexte.getImageData(0, 0, image.width, image.height);
      };
      const [x, y] = await Promise.all([decoder(a), decoder(b)]);
      const largeur = Math.min(x.width, y.width);
      const hauteur = Math.min(x.height, y.height);
      const debut = Math.floor(zone.haut * hauteur);
      const fin = Math.ceil(zone.bas * hauteur);
      let changes = 0;
      for (let j = debut; j < fin; ++j)
        for (let i = 0; i < largeur; ++i) {
          const p = (j * x.width + i) * 4;
          const q = (j * y.width + i) * 4;
          const ecart = Math.max(...[0, 1, 2].map((k) => Math.abs(x.data[p + k] - y.data[q + k])));
          if (ecart > 24) changes += 1;
        }
      return changes / (largeur * (fin - debut));
    },
    { a, b, type: a.startsWith("/9j/") ? "image/jpeg" : "image/png", zone },
  );
}

// Les couleurs d'une image (PNG ou JPEG en base64) aux points donnés en pixels des calques
// (150 × 210, étirés sur la carte) ; `marge` : la marge blanche autour de la carte, en pixels.
function couleurs_aux(page, image, points, marge = 0) {
  return page.evaluate(
    async ({ texte, points, marge }) => {
      const octets = Uint8Array.from(atob(texte), (c) => c.charCodeAt(0));
      const type = texte.startsWith("/9j/") ? "image/jpeg" : "image/png";
      const bitmap = await createImageBitmap(new Blob([octets], { type }));
      const toile = new OffscreenCanvas(bitmap.width, bitmap.height);
      const contexte = toile.getContext("2d");
      contexte.drawImage(bitmap, 0, 0);
      const largeur = bitmap.width - 2 * marge;
      const hauteur = bitmap.height - 2 * marge;
      return points.map(([x, y]) => {
        const i = Math.floor(marge + ((x + 0.5) / 150) * largeur);
        const j = Math.floor(marge + ((y + 0.5) / 210) * hauteur);
        return [...contexte.getImageData(i, j, 1, 1).data.slice(0, 3)];
      });
    },
    { texte: image, points, marge },
  );
}

// La capture d'un élément une fois qu'il ne change plus : deux captures de suite identiques (sur
// une machine chargée, la carte agrandie peut encore se poser, survol retiré, à la première).
async function capture_posee(element) {
  let photo = null;
  for (let essai = 0; essai < 20; essai += 1) {
    const prise = (await element.screenshot({ animations: "disabled" })).toString("base64");
    if (prise === photo) break;
    photo = prise;
  }
  return photo;
}

const couleurs_aux_points = (page, image) => couleurs_aux(page, image, POINTS.map(({ x }) => [x, 70]));

const ecart_couleur = (a, b) => Math.max(...a.map((v, k) => Math.abs(v - b[k])));

// Chaque point de POINTS a la couleur de la couche qui doit y être dessus : le bleu du zuul là où
// le gozer est transparent, le violet du gozer là où il couvre le zuul, et ailleurs ce que montre
// `dessous` (l'image de la carte sans full-art), ou du moins ni le bleu ni le violet.
function verifier_ordre(couleurs, quoi, { dessous = null, tolerance = 40 } = {}) {
  for (const [i, point] of POINTS.entries()) {
    const vue = couleurs[i];
    const message = `${quoi}, ${point.nom} : ${vue}`;
    if (point.attendu) assert.ok(ecart_couleur(vue, point.attendu) <= tolerance, message);
    else if (dessous) assert.ok(ecart_couleur(vue, dessous[i]) <= 12, `${message} contre ${dessous[i]}`);
    else assert.ok(ecart_couleur(vue, CIEL) > 80 && ecart_couleur(vue, VIOLET) > 80, message);
  }
}

// La part des pixels d'une image dont la couleur vérifie `genre` (« vert » : le logo d'essai).
function part_verte(page, image) {
  return page.evaluate(async (texte) => {
    const octets = Uint8Array.from(atob(texte), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([octets], { type: "image/jpeg" }));
    const toile = new OffscreenCanvas(bitmap.width, bitmap.height);
    const contexte = toile.getContext("2d");
    contexte.drawImage(bitmap, 0, 0);
    const { data } = contexte.getImageData(0, 0, bitmap.width, bitmap.height);
    let verts = 0;
    for (let p = 0; p < data.length; p += 4) if (data[p + 1] > 150 && data[p] < 80 && data[p + 2] < 80) verts += 1;
    return verts / (data.length / 4);
  }, image);
}

// Un JPEG en PNG, pour le regarder.
function en_png(page, jpeg) {
  return page.evaluate(async (texte) => {
    const octets = Uint8Array.from(atob(texte), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([octets], { type: "image/jpeg" }));
    const hauteur = Math.round((400 * bitmap.height) / bitmap.width);
    const toile = new OffscreenCanvas(400, hauteur);
    toile.getContext("2d").drawImage(bitmap, 0, 0, 400, hauteur);
    const blob = await toile.convertToBlob({ type: "image/png" });
    const binaire = new Uint8Array(await blob.arrayBuffer());
    let texte_png = "";
    for (const o of binaire) texte_png += String.fromCharCode(o);
    return btoa(texte_png);
  }, jpeg);
}

// Exporte la carte : l'image PNG écrite dans Export, et le dos du document PDF tel que la page
// l'envoie (après la taille du recto sur quatre octets et le recto).
async function exporter(page, id) {
  const carte = carte_de(page, id);
  let corps = null;
  await page.route(/\/export-document\?/, async (route) => {
    corps = route.request().postDataBuffer();
    await route.continue();
  });
  const resultat = {};
  for (const classe of ["carte__sauver", "carte__pdf"]) {
    const reponse = page.waitForResponse((r) => /\/export(-document)?\?/.test(r.url()) && r.request().method() === "POST");
    await carte.hover();
    await carte.locator(`button.${classe}`).click();
    const reponse_lue = await reponse;
    const donnees = await reponse_lue.json();
    assert.equal(reponse_lue.status(), 200, JSON.stringify(donnees));
    if (classe === "carte__sauver") resultat.png = readFileSync(path.join(serveur.dossier, donnees.fichier)).toString("base64");
  }
  await page.unroute(/\/export-document\?/);
  const taille = corps.readUInt32BE(0);
  resultat.dos = corps.subarray(4 + taille).toString("base64");
  return resultat;
}

describe("cartes full-art", () => {
  test("sans full-art : les images de référence et les exports de la carte aux calques", async () => {
    for (const ecran of ECRANS) {
      const ouverte = await page_sans_boite(serveur.adresse, ecran);
      const { page } = ouverte;
      // La carte aux deux calques est une carte illustrée exposée en vitrine.
      cartes ??= await page.evaluate(async () => {
        const profil = new DOMParser().parseFromString(await (await fetch("/profil")).text(), "text/html");
        const exposees = [...profil.querySelectorAll(".vitrine__emplacement article.carte")].map((c) => c.dataset.id);
        const illustrees = [...document.querySelectorAll("#grille article.carte")]
          .filter((c) => c.querySelector("img.carte__image"))
          .map((c) => c.dataset.id);
        const exposee = illustrees.find((id) => exposees.includes(id));
        return [...illustrees.filter((id) => id !== exposee).slice(0, 12), exposee];
      });
      assert.equal(cartes.filter(Boolean).length, 13);
      for (const id of cartes) references.set(`${ecran.nom}-${id}`, await photo_de(page, id));
      if (ecran.nom === "bureau") Object.assign(exports_avant, await exporter(page, cartes[12]));
      bien_finie(ouverte);
      await page.close();
    }
  });

  test("le full-art s'applique : un effet par carte, les deux calques sur la dernière", async () => {
    const ouverte = await page_sans_boite(serveur.adresse, ECRANS[0]);
    const choix = [...EFFETS.map((code) => ({ effets: [code] })), { zuul: "Anneau céleste", gozer: "bande" }];
    await ouverte.page.evaluate(
      async ({ cartes, choix }) => {
        for (let i = 0; i < cartes.length; ++i)
          await window.Tessilombe.outils.poster("/api/fullart/appliquer", { id: Number(cartes[i]), ...choix[i], confirme: true });
      },
      { cartes, choix },
    );
    bien_finie(ouverte);
    await ouverte.page.close();
  });

  for (const ecran of ECRANS) {
    test(`chaque effet couvre la carte, s'anime et se voit (${ecran.nom})`, async () => {
      const ouverte = await page_sans_boite(serveur.adresse, ecran);
      const { page } = ouverte;
      for (const [i, code] of EFFETS.entries()) {
        const id = cartes[i];
        const carte = carte_de(page, id);
        await carte.scrollIntoViewIfNeeded();
        await effets_repartis(carte);
        const mesure = await carte.evaluate((c, { code, animee }) => {
          const effet = c.querySelector(`.carte__fullart .fa__effet--${code}`);
          const r = c.getBoundingClientRect();
          const e = effet.getBoundingClientRect();
          const partie = animee === "::before" ? getComputedStyle(effet, "::before") : animee ? getComputedStyle(effet.querySelector(animee)) : null;
          const titre = c.querySelector(".carte__titre").getBoundingClientRect();
          // Les couches full-art laissent passer le pointeur : on les rend touchables le temps
          // de demander ce qui est dessus au milieu du titre.
          for (const couche of c.querySelectorAll(".carte__fullart > *")) couche.style.pointerEvents = "auto";
          const dessus = document.elementFromPoint(titre.left + titre.width / 2, titre.top + titre.height / 2);
          for (const couche of c.querySelectorAll(".carte__fullart > *")) couche.style.pointerEvents = "";
          return {
            ecarts: [e.left - r.left, e.top - r.top, e.width - r.width, e.height - r.height].map((v) => Math.abs(Math.round(v))),
            largeur: e.width,
            animation: partie ? partie.animationName : "none",
            particules: effet.querySelectorAll("i, b").length,
            titre_dessus: c.querySelector(".carte__titre").contains(dessus),
          };
        }, { code, animee: ANIMEE[code] });
        assert.ok(mesure.largeur > 100, `${code} : ${mesure.largeur}`);
        assert.deepEqual(mesure.ecarts, [0, 0, 0, 0], code);
        if (ANIMEE[code]) assert.notEqual(mesure.animation, "none", code);
        assert.equal(mesure.particules, { paillettes: 52, galaxie: 81, braises: 34 }[code] ?? 0, code);
        assert.ok(mesure.titre_dessus, `${code} : le titre est couvert`);

        const reference = references.get(`${ecran.nom}-${id}`);
        const photo = await photo_de(page, id);
        const hauteur = (await carte.boundingBox()).height;
        const part = await part_changee(page, reference.png, photo.png, {
          haut: reference.bande.haut / hauteur,
          bas: reference.bande.bas / hauteur,
        });
        assert.ok(part > (PART_MIN[code] ?? 0.05), `${code} : ${(part * 100).toFixed(1)} % de l'image changée`);
        ranger(`fullart-${code}-${ecran.nom}.png`, photo.png);
      }
      await capture(page, `fullart-collection-${ecran.nom}`);
      bien_finie(ouverte);
      await page.close();
    });
  }

  test("le gozer passe sur le zuul, les deux sur l'image, les textes sur tout", async () => {
    for (const ecran of ECRANS) {
      const ouverte = await page_sans_boite(serveur.adresse, ecran);
      const carte = carte_de(ouverte.page, cartes[12]);
      await carte.scrollIntoViewIfNeeded();
      // Les couches full-art laissent passer le pointeur : touchables le temps de demander, au
      // point de l'anneau sous la bande, ce qui est dessus, puis dessous une fois retiré.
      const ordre = await carte.evaluate((c, [fx, fy]) => {
        const r = c.getBoundingClientRect();
        const couches = [...c.querySelectorAll(".carte__fullart > *")];
        for (const couche of couches) couche.style.pointerEvents = "auto";
        const vus = [];
        for (let n = 0; n < 3; ++n) {
          const dessus = document.elementFromPoint(r.left + fx * r.width, r.top + fy * r.height);
          vus.push(dessus.className);
          dessus.style.visibility = "hidden";
        }
        for (const e of c.querySelectorAll("[style*='visibility']")) e.style.visibility = "";
        const titre = c.querySelector(".carte__titre").getBoundingClientRect();
        const sur_titre = document.elementFromPoint(titre.left + 8, titre.top + titre.height / 2);
        for (const couche of couches) couche.style.pointerEvents = "";
        return { vus, titre: sur_titre.className, calques: couches.map((e) => e.className) };
      }, [35.5 / 150, 70.5 / 210]);
      assert.deepEqual(ordre.calques, ["fa__calque fa__zuul", "fa__calque fa__gozer"]);
      assert.deepEqual(ordre.vus, ["fa__calque fa__gozer", "fa__calque fa__zuul", "carte__image"]);
      assert.equal(ordre.titre, "carte__titre");
      // Ce qui se voit : la bande sur l'anneau, l'anneau et le cadre sur l'image, l'image elle-même
      // là où les deux calques sont transparents.
      const reference = references.get(`${ecran.nom}-${cartes[12]}`);
      const photo = await photo_de(ouverte.page, cartes[12]);
      const dessous = await couleurs_aux_points(ouverte.page, reference.png);
      ranger(`fullart-calques-${ecran.nom}.png`, photo.png);
      verifier_ordre(await couleurs_aux_points(ouverte.page, photo.png), `grille (${ecran.nom})`, { dessous });
      bien_finie(ouverte);
      await ouverte.page.close();
    }
  });

  // La carte agrandie n'a pas la forme de celle de la grille (ses textes sont plus grands) : le
  // cadre s'étire à chacune, ses bords restent ceux de la carte, et les points lus dans la grille
  // (essai précédent) ont ici les mêmes couleurs.
  test("un cadre zuul borde la carte de la même façon dans la grille et agrandie", async () => {
    for (const ecran of ECRANS) {
      const ouverte = await page_sans_boite(serveur.adresse, ecran);
      const { page } = ouverte;
      const carte = carte_de(page, cartes[12]);
      await carte.scrollIntoViewIfNeeded();
      await carte.hover();
      await carte.locator("button.carte__zoom").click();
      const agrandie = page.locator("#apercu-scene article.carte");
      await agrandie.waitFor();
      // Le pointeur hors de la carte : ni brillance de survol ni inclinaison sur la capture.
      await page.mouse.move(1, 1);
      await agrandie.evaluate((c) => Promise.all([...c.querySelectorAll("img")].map((i) => i.decode())));
      // Ni flottement ni transition en cours : sur une machine chargée, la carte pouvait encore
      // bouger entre deux captures identiques, et un point tomber sur le bord de l'anneau.
      await page.evaluate(() => {
        for (const animation of document.getAnimations()) animation.cancel();
      });
      const photo = await capture_posee(agrandie);
      ranger(`fullart-agrandie-${ecran.nom}.png`, photo);
      // Le reflet du rang passe par-dessus tout, calques compris.
      verifier_ordre(await couleurs_aux_points(page, photo), `carte agrandie (${ecran.nom})`, { tolerance: 60 });
      await page.keyboard.press("Escape");
      bien_finie(ouverte);
      await page.close();
    }
  });

  test("l'image PNG et le dos imprimé portent le full-art, le dos aussi le logo", async () => {
    const ouverte = await page_sans_boite(serveur.adresse, ECRANS[0]);
    const { page } = ouverte;
    const apres = await exporter(page, cartes[12]);
    ranger("fullart-export.png", apres.png);
    ranger("fullart-dos.png", await en_png(page, apres.dos));
    verifier_ordre(await couleurs_aux_points(page, apres.png), "image PNG", { dessous: await couleurs_aux_points(page, exports_avant.png) });
    // Le dos n'a pas d'image : les calques y passent sous la plaque teintée du centre, et ses
    // repères de coupe sont dans la marge de 5 mm (à 300 points par pouce). La bande y cache
    // l'anneau (elle a la même couleur sur lui qu'à côté), et l'anneau se voit hors de la bande.
    const [bande_sur_anneau, bande_seule, rien, anneau] = await couleurs_aux(
      page,
      apres.dos,
      [[35, 70], [40, 130], [75, 70], [115, 70]],
      Math.round((5 * 300) / 25.4),
    );
    assert.ok(ecart_couleur(bande_sur_anneau, bande_seule) <= 30, `dos : ${bande_sur_anneau} contre ${bande_seule}`);
    assert.ok(ecart_couleur(anneau, rien) > 60, `dos : ${anneau} contre ${rien}`);
    for (const dos of [exports_avant.dos, apres.dos]) assert.ok((await part_verte(page, dos)) > 0.005, "pas de logo au dos");
    bien_finie(ouverte);
    await page.close();
  });

  test("sous le mouvement réduit, aucun effet ne bouge, et chacun se voit encore", async () => {
    const ouverte = await page_sans_boite(serveur.adresse, ECRANS[1]);
    const { page } = ouverte;
    await page.emulateMedia({ reducedMotion: "reduce" });
    const animes = await page.evaluate(() => {
      const parties = [];
      for (const effet of document.querySelectorAll(".fa__effet")) {
        for (const pseudo of ["::before", "::after"]) parties.push([effet.className + pseudo, getComputedStyle(effet, pseudo).animationName]);
        for (const particule of effet.querySelectorAll("i, b")) parties.push([effet.className + " " + particule.tagName, getComputedStyle(particule).animationName]);
      }
      return parties.filter(([, nom]) => nom !== "none").map(([quoi]) => quoi);
    });
    assert.deepEqual(animes, []);
    const galaxie = await photo_de(page, cartes[EFFETS.indexOf("galaxie")]);
    ranger("fullart-galaxie-reduit.png", galaxie.png);
    bien_finie(ouverte);
    await page.close();
  });

  // Au téléphone, les cartes du bas sont hors de l'écran au départ.
  test("hors de l'écran et pendant un défilement les effets gardent leur image fixe, puis repartent", async () => {
    const ouverte = await page_sans_boite(serveur.adresse, ECRANS[1]);
    const { page } = ouverte;
    // L'animation d'une carte qui a l'un des effets ci-dessous (ses éclats ou son film), lue tout de
    // suite ou, avec `defiler`, au premier défilement de quelques pixels, la carte restant à l'écran.
    const anime = (c, defiler) => {
      const lire = () => {
        const effet = c.querySelector(".fa__effet--paillettes, .fa__effet--galaxie, .fa__effet--braises");
        return effet ? getComputedStyle(effet.querySelector("i")).animationName : getComputedStyle(c.querySelector(".fa__effet--holo"), "::before").animationName;
      };
      if (!defiler) return lire();
      return new Promise((resoudre) => {
        document.addEventListener("scroll", () => resoudre(lire()), { once: true, capture: true });
        window.scrollBy(0, 6);
      });
    };
    const animees = ["holo", "paillettes", "galaxie", "braises"].map((code) => carte_de(page, cartes[EFFETS.indexOf(code)]));
    const [haut, bas] = await page.evaluate(() => {
      const fullart = [...document.querySelectorAll("#grille article.carte")].filter((c) =>
        c.querySelector(".fa__effet--holo, .fa__effet--paillettes, .fa__effet--galaxie, .fa__effet--braises"),
      );
      return [fullart[0].dataset.id, fullart.at(-1).dataset.id];
    });
    const carte_haut = page.locator(`#grille article.carte[data-id="${haut}"]`);
    const carte_bas = page.locator(`#grille article.carte[data-id="${bas}"]`);
    await page.waitForFunction((id) => document.querySelector(`article.carte[data-id="${id}"]`).classList.contains("carte--hors-vue"), bas);
    assert.equal(await carte_bas.evaluate(anime), "none", "une carte hors de l'écran s'anime");
    await effets_repartis(carte_haut);
    assert.notEqual(await carte_haut.evaluate(anime), "none");

    await carte_bas.evaluate((c) => c.scrollIntoView({ block: "center" }));
    await effets_repartis(carte_bas);
    assert.notEqual(await carte_bas.evaluate(anime), "none");
    // Pendant un défilement, même une carte qui reste à l'écran garde son image fixe, puis repart.
    assert.equal(await carte_bas.evaluate(anime, true), "none", "les effets bougent pendant le défilement");
    await effets_repartis(carte_bas);
    assert.notEqual(await carte_bas.evaluate(anime), "none");
    await page.waitForFunction((id) => document.querySelector(`article.carte[data-id="${id}"]`).classList.contains("carte--hors-vue"), haut);

    // Une carte ajoutée plus tard (grille remplacée) est suivie comme les autres.
    await carte_bas.evaluate((c) => {
      const copie = c.cloneNode(true);
      copie.classList.remove("carte--hors-vue");
      copie.dataset.id = "copie";
      document.getElementById("grille").prepend(copie);
    });
    await page.waitForFunction(() => document.querySelector('article.carte[data-id="copie"]').classList.contains("carte--hors-vue"));

    // Le survol suit toujours le pointeur, sur chaque carte animée.
    for (const carte of animees) {
      await carte.scrollIntoViewIfNeeded();
      await effets_repartis(carte);
      await carte.hover();
      await page.waitForFunction((c) => c.dataset.survol === "1" && c.style.getPropertyValue("--mx") !== "", await carte.elementHandle());
      assert.notEqual(await carte.evaluate(anime), "none");
    }
    bien_finie(ouverte);
    await page.close();
  });

  // La vitrine d'essai expose la plus ancienne carte : celle des deux calques.
  test("une vitrine du profil montre le full-art de ses cartes", async () => {
    const ouverte = await page_sans_boite(`${serveur.adresse}/profil`, ECRANS[0]);
    const { page } = ouverte;
    const calques = await page.evaluate(() =>
      [...document.querySelectorAll(".vitrine__emplacement article.carte .fa__calque")].map((e) => {
        const r = e.getBoundingClientRect();
        const c = e.closest("article").getBoundingClientRect();
        return { classe: e.className, largeur: r.width, pareille: Math.round(r.width) === Math.round(c.width) && Math.round(r.height) === Math.round(c.height) };
      }),
    );
    assert.equal(calques.length, 2, "les deux calques en vitrine");
    for (const e of calques) assert.ok(e.largeur > 50 && e.pareille, JSON.stringify(e));
    await capture(page, "fullart-vitrine");
    bien_finie(ouverte);
    await page.close();
  });
});
