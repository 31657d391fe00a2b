// Outils des essais dans le navigateur : le Chromium de Debian sans écran piloté par
// playwright-core, un serveur d'essai (page_essai) ou le vrai programme lancé dans un dossier
// temporaire (et le faux Tor qui relie deux programmes), les erreurs de console et les requêtes
// échouées relevées, et les captures d'écran rangées sous build/ (jamais dans le dépôt).
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { after, before } from "node:test";
import { deflateSync } from "node:zlib";
import { chromium } from "playwright-core";

const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";
// La borne de chaque attente d'un évènement (action, élément, état de la page, navigation) : les
// essais attendent l'évènement lui-même, et cette borne ne sert qu'à finir un essai qui ne le
// verra jamais. Large, pour une machine de deux cœurs occupée par d'autres essais ; un fichier
// d'essais reste borné en entier par le délai de CTest.
export const ATTENTE_MAX_MS = 120000;
const CAPTURES = process.env.DOSSIER_CAPTURES || path.resolve("captures");

// Lance un programme qui écrit « port N » quand il sert, et attend cette ligne (pas de pause
// arbitraire : l'évènement est la ligne elle-même). Une ligne « dossier CHEMIN » écrite avant
// donne le dossier du programme.
export async function lancer_serveur(programme, args = []) {
  const enfant = spawn(programme, args, { stdio: ["pipe", "pipe", "inherit"] });
  const lignes = createInterface({ input: enfant.stdout });
  let dossier = null;
  const port = await new Promise((resoudre, rejeter) => {
    enfant.once("exit", (code) => rejeter(new Error(`${programme} s'est arrêté (${code})`)));
    lignes.on("line", (ligne) => {
      const trouve = /^port (\d+)$/.exec(ligne);
      if (trouve) resoudre(Number(trouve[1]));
      if (ligne.startsWith("dossier ")) dossier = ligne.slice("dossier ".length);
    });
  });
  const fin = new Promise((resoudre) => enfant.once("exit", resoudre));
  return {
    adresse: `http://127.0.0.1:${port}`,
    dossier,
    async arreter() {
      enfant.stdin.end();
      await fin;
    },
  };
}

// Un processus dont on attend les lignes de sortie : `attendre(motif)` rend la première ligne
// (passée ou à venir) qui correspond, et échoue si le processus s'arrête avant.
function suivre_lignes(nom, programme, args, options = {}) {
  const enfant = spawn(programme, args, { stdio: ["ignore", "pipe", "inherit"], ...options });
  const lignes = [];
  const attentes = new Set();
  let fini = null;
  const fin = new Promise((resoudre) =>
    enfant.once("exit", (code, signal) => {
      fini = signal || code;
      for (const a of attentes) a.rejeter(new Error(`${nom} s'est arrêté (${fini}) : ${lignes.join(" | ")}`));
      resoudre(fini);
    }),
  );
  createInterface({ input: enfant.stdout }).on("line", (ligne) => {
    lignes.push(ligne);
    for (const a of attentes)
      if (a.motif.test(ligne)) {
        attentes.delete(a);
        a.resoudre(ligne);
      }
  });
  return {
    lignes,
    fin,
    attendre(motif) {
      const deja = lignes.find((l) => motif.test(l));
      if (deja) return Promise.resolve(deja);
      if (fini !== null) return Promise.reject(new Error(`${nom} s'est arrêté (${fini})`));
      return new Promise((resoudre, rejeter) => attentes.add({ motif, resoudre, rejeter }));
    },
    async arreter() {
      if (fini === null) enfant.kill("SIGTERM");
      return fin;
    },
  };
}

// Un dossier de travail des essais sous le build (jamais /tmp : il est effacé en fin d'essai).
export function dossier_essai(prefixe) {
  const racine = process.env.DOSSIER_ESSAIS || path.resolve("essais");
  mkdirSync(racine, { recursive: true });
  return mkdtempSync(path.join(racine, prefixe));
}

// Le faux Tor des essais (port de contrôle et proxy SOCKS5 sur 127.0.0.1), son cookie sûr dans
// `dossier` : rend ses deux adresses et ses lignes (« publié ONION PORT », « retiré ONION »).
export async function lancer_faux_tor(dossier) {
  const programme = process.env.FAUX_TOR;
  if (!programme) throw new Error("FAUX_TOR doit nommer le programme faux_tor");
  const tor = suivre_lignes("faux_tor", programme, ["--cookie", path.join(dossier, "cookie")]);
  const controle = (await tor.attendre(/^controle \d+$/)).split(" ")[1];
  const socks = (await tor.attendre(/^socks \d+$/)).split(" ")[1];
  return { ...tor, controle: `127.0.0.1:${controle}`, socks: `127.0.0.1:${socks}` };
}

// Le vrai programme du build dans son propre dossier : le dossier est préparé par
// dossier_programme (réglages { NOM: valeur } rangés dans la base, `cartes` villes d'essai avec
// leurs images), puis le programme est lancé avec bin/ du dossier pour PATH (un faux xdg-open :
// aucun navigateur ne s'ouvre) et sans accès à Wikipédia ; il sert quand il écrit son adresse.
export async function lancer_programme(dossier, { cartes = 0, reglages = {} } = {}) {
  const preparer = process.env.DOSSIER_PROGRAMME;
  if (!preparer) throw new Error("DOSSIER_PROGRAMME doit nommer le programme dossier_programme");
  const args = [dossier, "--cartes", String(cartes)];
  for (const [nom, valeur] of Object.entries(reglages)) args.push("--reglage", `${nom}=${JSON.stringify(valeur)}`);
  const sortie = execFileSync(preparer, args, { encoding: "utf8" });
  const port = /^port (\d+)$/m.exec(sortie)[1];
  const programme = suivre_lignes(path.basename(dossier), path.join(dossier, "tessilombe"), [], {
    env: { ...process.env, PATH: path.join(dossier, "bin"), TESSILOMBE_CONNECT_TO: "::127.0.0.1:1" },
  });
  await programme.attendre(new RegExp(`^Serveur local : http://127\\.0\\.0\\.1:${port}/$`));
  return { ...programme, adresse: `http://127.0.0.1:${port}` };
}

// La page d'essai du cadre commun, avec des réglages { NOM: valeur } et d'autres options de
// page_essai (« --cartes N » : les vraies pages sur N cartes ; « --photo FICHIER » : un fichier
// déposé comme photo de profil).
export function lancer_page_essai(reglages = {}, options = []) {
  const programme = process.env.PAGE_ESSAI;
  if (!programme) throw new Error("PAGE_ESSAI doit nommer le programme page_essai");
  const args = Object.entries(reglages).flatMap(([nom, valeur]) => [
    "--reglage",
    `${nom}=${JSON.stringify(valeur)}`,
  ]);
  return lancer_serveur(programme, [...options, ...args]);
}

const IMAGE_WIKIMEDIA =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 30"><rect width="40" height="30" fill="#8aa37b"/>' +
  '<circle cx="12" cy="10" r="5" fill="#fff3b0"/><path d="M0 30 L18 14 L40 30 Z" fill="#3f5f3a"/></svg>';

// Un navigateur neuf (profil temporaire, aucun accès au réseau hors 127.0.0.1).
// Les deux écrans des essais des pages : un ordinateur et un téléphone.
export const ECRANS = [
  { nom: "large", largeur: 1280, hauteur: 800 },
  { nom: "telephone", largeur: 390, hauteur: 844 },
];

// Un navigateur pour tout un fichier d'essais, ouvert avant le premier et fermé après le dernier :
// `tenu.navigateur`.
export function navigateur_du_fichier() {
  const tenu = {};
  before(async () => {
    tenu.navigateur = await ouvrir_navigateur();
  });
  after(async () => {
    await tenu.navigateur?.fermer();
  });
  return tenu;
}

export async function ouvrir_navigateur() {
  const profil = mkdtempSync(path.join(tmpdir(), "tessilombe-chromium-"));
  const contexte = await chromium.launchPersistentContext(profil, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  contexte.setDefaultTimeout(ATTENTE_MAX_MS);
  // Les images des cartes viennent d'upload.wikimedia.org : le navigateur reçoit ici une image
  // d'essai, sans jamais sortir de la machine, lisible par la page comme le vrai hôte (CORS).
  await contexte.route(/^https:\/\/upload\.wikimedia\.org\//, (route) =>
    route.fulfill({
      status: 200,
      contentType: "image/svg+xml",
      headers: { "Access-Control-Allow-Origin": "*" },
      body: IMAGE_WIKIMEDIA,
    }),
  );
  return {
    contexte,
    async fermer() {
      await contexte.close();
      rmSync(profil, { recursive: true, force: true });
    },
  };
}

// Le navigateur demande /favicon.ico de lui-même quand la page n'a pas d'icône : ce n'est pas une
// requête de la page.
function icone_implicite(adresse) {
  return new URL(adresse).pathname === "/favicon.ico";
}

// Chromium signale « ERR_ABORTED » à la fin d'une réponse NDJSON sans longueur lue par un lecteur
// de flux, même lue jusqu'au bout : une réponse arrivée en 200 n'est pas un échec.
function flux_lu_jusqu_au_bout(requete) {
  return requete.failure()?.errorText === "net::ERR_ABORTED" && flux_repondus.has(requete);
}
const flux_repondus = new WeakSet();

// Une image que la page retire ou remplace avant la fin de son chargement (la grille redessinée
// sous une machine chargée) est abandonnée par Chromium : ce n'est pas une réponse manquée. Une
// image que le serveur refuse se voit toujours à son statut.
function image_abandonnee(requete) {
  return requete.resourceType() === "image" && requete.failure()?.errorText === "net::ERR_ABORTED";
}

// Un appel de la page encore en vol quand elle part ailleurs (page.goto de l'essai, ou la page qui
// se recharge elle-même) est abandonné par Chromium avec elle : ce n'est pas une réponse manquée.
// Chromium peut dire l'abandon avant ou après la requête de la navigation : un appel abandonné
// après une navigation venue depuis son départ est écarté aussitôt, un appel abandonné avant est
// retiré des échecs quand la navigation arrive.
const navigations_avant = new WeakMap();
function appel_abandonne(requete) {
  return requete.failure()?.errorText === "net::ERR_ABORTED" && ["fetch", "xhr"].includes(requete.resourceType());
}

// Ouvre `adresse` dans un nouvel onglet de la taille donnée ; `erreurs` recueille les erreurs de
// console et de script, `echecs` les requêtes qui n'ont pas abouti ou ont répondu 400 ou plus.
export async function ouvrir_page(contexte, adresse, { largeur = 1280, hauteur = 800 } = {}) {
  const page = await contexte.newPage();
  const erreurs = [];
  const echecs = [];
  page.on("console", (message) => {
    const source = message.location()?.url;
    if (message.type() === "error" && !(source && icone_implicite(source))) erreurs.push(message.text());
  });
  page.on("pageerror", (erreur) => erreurs.push(String(erreur)));
  let navigations = 0;
  let abandons = [];  // les appels abandonnés du document en cours, dits avant sa navigation
  // Une navigation compte deux fois : à sa requête, puis quand le nouveau document prend la place
  // de l'ancien ; un appel que l'ancien document lance entre les deux part avec lui.
  const nouvelle_navigation = () => {
    navigations += 1;
    for (const echec of abandons) {
      const i = echecs.lastIndexOf(echec);
      if (i >= 0) echecs.splice(i, 1);
    }
    abandons = [];
  };
  page.on("request", (requete) => {
    if (!(requete.isNavigationRequest() && requete.frame() === page.mainFrame())) {
      navigations_avant.set(requete, navigations);
      return;
    }
    nouvelle_navigation();
  });
  page.on("framenavigated", (cadre) => {
    if (cadre === page.mainFrame()) nouvelle_navigation();
  });
  page.on("requestfailed", (requete) => {
    if (icone_implicite(requete.url()) || flux_lu_jusqu_au_bout(requete) || image_abandonnee(requete)) return;
    const abandonne = appel_abandonne(requete);
    if (abandonne && navigations_avant.has(requete) && navigations_avant.get(requete) < navigations) return;
    const echec = `${requete.url()} : ${requete.failure()?.errorText}`;
    echecs.push(echec);
    if (abandonne) abandons.push(echec);
  });
  page.on("response", (reponse) => {
    if (reponse.status() === 200 && reponse.headers()["content-type"]?.startsWith("application/x-ndjson"))
      flux_repondus.add(reponse.request());
    if (reponse.status() >= 400 && !icone_implicite(reponse.url()))
      echecs.push(`${reponse.url()} : ${reponse.status()}`);
  });
  await page.setViewportSize({ width: largeur, height: hauteur });
  await page.goto(adresse, { waitUntil: "load" });
  return { page, erreurs, echecs };
}

// Attend la fin des animations qui finissent (les reflets qui tournent sans fin n'en sont pas).
export function animations_finies(page) {
  return page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a.effect && a.effect.getComputedTiming().iterations !== Infinity)
        .map((a) => a.finished.catch(() => {})),
    ),
  );
}

// Ouvre un paquet d'un clic sur la page des paquets (ou dans son cadre) et attend que chaque carte
// de sa fenêtre se soit montrée, animations finies.
export async function ouvrir_un_paquet(page) {
  await page.locator("#paquet").click();
  await page.locator("#fenetre-paquet").waitFor({ state: "visible" });
  await page.waitForFunction(() => {
    const grille = document.getElementById("fenetre-paquet-grille");
    return grille.querySelector(".carte-cadre") && !grille.querySelector(".carte-cadre--attente");
  });
  await animations_finies(page);
}

export async function capture(page, nom) {
  mkdirSync(CAPTURES, { recursive: true });
  const fichier = path.join(CAPTURES, `${nom}.png`);
  await page.screenshot({ path: fichier, fullPage: true });
  return fichier;
}

// Les attributs de l'élément html (absent : null).
export function attributs_racine(page, noms) {
  return page.evaluate((liste) => {
    const racine = document.documentElement;
    return Object.fromEntries(liste.map((nom) => [nom, racine.getAttribute(nom)]));
  }, noms);
}

// Le pseudo du Hall choisi et enregistré : l'étiquette du collectionneur le porte.
export async function choisir_pseudo(page, pseudo) {
  await page.locator("#hall-moi-corps").waitFor();
  await page.fill("#hall-pseudo", pseudo);
  await page.click("#hall-pseudo-enregistrer");
  await page.waitForFunction((p) => document.getElementById("hall-etiquette").textContent.startsWith(`${p}·`), pseudo);
}

// Une image PNG en couleurs vraies, dessinée pixel par pixel par `couleur(x, y)` -> [r, g, b, a].
export function png(largeur, hauteur, couleur) {
  const table = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (octets) => {
    let c = 0xffffffff;
    for (const o of octets) c = table[(c ^ o) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const morceau = (genre, donnees) => {
    const tete = Buffer.alloc(8);
    tete.writeUInt32BE(donnees.length, 0);
    tete.write(genre, 4, "ascii");
    const fin = Buffer.alloc(4);
    fin.writeUInt32BE(crc(Buffer.concat([tete.subarray(4), donnees])), 0);
    return Buffer.concat([tete, donnees, fin]);
  };
  const entete = Buffer.alloc(13);
  entete.writeUInt32BE(largeur, 0);
  entete.writeUInt32BE(hauteur, 4);
  entete.set([8, 6, 0, 0, 0], 8);
  const lignes = Buffer.alloc((largeur * 4 + 1) * hauteur);
  for (let y = 0; y < hauteur; ++y)
    for (let x = 0; x < largeur; ++x) lignes.set(couleur(x, y), y * (largeur * 4 + 1) + 1 + x * 4);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    morceau("IHDR", entete),
    morceau("IDAT", deflateSync(lignes)),
    morceau("IEND", Buffer.alloc(0)),
  ]);
}

// Les commandes qu'un doigt peut toucher dans les éléments de `portees` (sélecteurs) dont un côté
// fait moins de 44 px, décrites « nom largeur×hauteur ». Une case dans son étiquette compte par
// l'étiquette ; ce qui ne se voit pas (caché, transparent, hors du document) ne compte pas.
export function cibles_trop_petites(page, portees) {
  return page.evaluate((portees) => {
    const COMMANDES = "a[href], button, summary, select, input:not([type=hidden]), label:has(input)";
    const petites = new Set();
    for (const racine of document.querySelectorAll(portees.join(", ")))
      for (const el of [racine, ...racine.querySelectorAll(COMMANDES)]) {
        if (!el.matches(COMMANDES) || (el.matches("input") && el.closest("label"))) continue;
        const b = el.getBoundingClientRect();
        const style = getComputedStyle(el);
        if (!b.width || !b.height || style.visibility === "hidden" || style.opacity === "0") continue;
        if (b.bottom + window.scrollY <= 0) continue;
        if (b.width + 0.01 < 44 || b.height + 0.01 < 44) {
          const nom = `${el.tagName.toLowerCase()}${el.id ? `#${el.id}` : ""}.${[...el.classList].join(".")}`;
          petites.add(`${nom} ${Math.round(b.width)}×${Math.round(b.height)}`);
        }
      }
    return [...petites];
  }, portees);
}

// Note chaque texte que l'élément `id` montre, au fil de ses mutations (texte, attributs, enfants) :
// son texte rendu, espaces resserrés, ou "" quand il est caché ; deux textes égaux de suite ne
// comptent qu'une fois. La liste se lit dans window.textesVus[id].
export function suivre_textes(page, id) {
  return page.evaluate((id) => {
    window.textesVus ??= {};
    const vus = (window.textesVus[id] = []);
    const element = document.getElementById(id);
    const noter = () => {
      const texte = element.hidden ? "" : element.innerText.replace(/\s+/g, " ").trim();
      if (vus.at(-1) !== texte) vus.push(texte);
    };
    noter();
    new MutationObserver(noter).observe(element, {
      attributes: true,
      childList: true,
      characterData: true,
      subtree: true,
    });
  }, id);
}

// Le contraste WCAG de deux couleurs calculées (« rgb(...) » ou « color(srgb ...) »).
export function contraste(premier, second) {
  const luminance = (texte) => {
    const nombres = texte.match(/[\d.]+/g).map(Number);
    const canaux = texte.startsWith("color(") ? nombres.slice(0, 3) : nombres.slice(0, 3).map((n) => n / 255);
    const [r, g, b] = canaux.map((c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [a, b] = [luminance(premier), luminance(second)].sort((x, y) => y - x);
  return (a + 0.05) / (b + 0.05);
}

// Les couleurs distinctes des pixels qu'une capture de l'élément montre (son texte rendu
// transparent par l'appelant, il ne reste que son fond). `pastille` : l'élément est une pastille
// aux bouts ronds, on n'en prend que le milieu, où le texte est posé (ses coins montrent la page).
export async function couleurs_sous(element, { pastille = false } = {}) {
  let capture_de = () => element.screenshot({ animations: "disabled" });
  if (pastille) {
    await element.scrollIntoViewIfNeeded();
    const b = await element.boundingBox();
    const clip = { x: b.x + b.height / 2, y: b.y + b.height / 4, width: b.width - b.height, height: b.height / 2 };
    capture_de = () => element.page().screenshot({ animations: "disabled", clip });
  }
  const image = (await capture_de()).toString("base64");
  return element.page().evaluate(async (texte) => {
    const octets = Uint8Array.from(atob(texte), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([octets], { type: "image/png" }));
    const toile = new OffscreenCanvas(bitmap.width, bitmap.height);
    const contexte = toile.getContext("2d");
    contexte.drawImage(bitmap, 0, 0);
    const { data } = contexte.getImageData(0, 0, bitmap.width, bitmap.height);
    const vus = new Set();
    for (let p = 0; p < data.length; p += 4) vus.add(`rgb(${data[p]}, ${data[p + 1]}, ${data[p + 2]})`);
    return [...vus];
  }, image);
}
