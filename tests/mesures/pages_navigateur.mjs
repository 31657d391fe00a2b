// Mesures des pages dans Chromium sans écran (lancées par « make bench », jamais par les essais) :
//  - la page de la collection sur 60 cartes : premier affichage, premier contenu, page prête
//    (DOMContentLoaded fini, scripts compris) et chargement complet, en médiane sur 15 ouvertures ;
//  - la révélation d'un paquet : images par seconde et image la plus longue, de l'ouverture de la
//    fenêtre jusqu'à la fin de l'arrivée de la dernière carte, celles de la gerbe de particules,
//    et le bilan de la trace de Chromium sur la révélation ;
//  - le défilement de la collection de 60 cartes, toutes full-art (trois effets chacune, calques
//    sur la moitié), sans full-art, puis avec chaque effet seul : images par seconde et image la
//    plus longue, en médiane de TOURS défilements, avec leur étendue ;
//  - le changement de page (page 2) et le choix d'un rang (pastille L) : du clic à la grille
//    remplacée, à l'image qui suit, puis à la grille complète, et la tâche la plus longue du fil
//    principal, rapportée tour par tour à celle de la même page aux cartes réduites à des boîtes.
// Avec AVANT=<révision git>, chaque mesure de défilement et de changement de page passe aussi
// la feuille et les scripts de cette révision, en alternance avec ceux d'aujourd'hui.
// SEULEMENT=defilement, effets ou pages n'en fait qu'une partie ; EFFETS_MESURES=a,b les effets
// choisis ; CARTES_PAGES=N la taille de la collection des changements de page (200 sinon).
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { lancer_page_essai, ouvrir_navigateur, ouvrir_page, png } from "../navigateur/outils.mjs";

const ICI = path.dirname(fileURLToPath(import.meta.url));
process.env.PAGE_ESSAI ||= path.resolve(ICI, "../../build/bench/tests/navigateur/page_essai");
const OUVERTURES = Number(process.env.OUVERTURES) || 15;
const REGLAGES = { STATS_CARTES: false, GODPACK_UN_SUR: 0 };

function mediane(valeurs) {
  const triees = [...valeurs].sort((a, b) => a - b);
  return triees[Math.floor(triees.length / 2)];
}

async function mesurer_collection(navigateur) {
  const serveur = await lancer_page_essai({ ...REGLAGES, CARTES_PAR_PAGE: 60 }, ["--cartes", "60"]);
  const releves = [];
  try {
    for (let i = 0; i < OUVERTURES; i += 1) {
      const { page } = await ouvrir_page(navigateur.contexte, serveur.adresse);
      releves.push(
        await page.evaluate(() => {
          const peinture = Object.fromEntries(performance.getEntriesByType("paint").map((e) => [e.name, e.startTime]));
          const navigation = performance.getEntriesByType("navigation")[0];
          return {
            premier_affichage: peinture["first-paint"],
            premier_contenu: peinture["first-contentful-paint"],
            prete: navigation.domContentLoadedEventEnd,
            chargee: navigation.loadEventEnd,
            cartes: document.querySelectorAll("#grille article.carte").length,
          };
        }),
      );
      await page.close();
    }
  } finally {
    await serveur.arreter();
  }
  return Object.fromEntries(
    ["premier_affichage", "premier_contenu", "prete", "chargee"].map((cle) => [cle, mediane(releves.map((r) => r[cle]))]),
  );
}

// Les images de la révélation, comptées par la page elle-même (requestAnimationFrame), de
// l'ouverture de la fenêtre du paquet à 700 ms après que la dernière carte s'y est montrée, et
// celles de la gerbe (phase « sortie » du sachet). La trace de performance de Chromium sans écran
// ne compte pas les images des animations menées par le compositeur (elles y passent pour « rien
// à dessiner ») : le compte de la page est celui qui suit l'écran. La trace donne, sur la même
// durée, ce qui coûte : styles recalculés, mises en page (forcées par un script ou non), peintures,
// tâches longues du fil principal, dessin des tuiles et composition des images.
const CATEGORIES_TRACE = [
  "devtools.timeline",
  "disabled-by-default-devtools.timeline",
  "blink.user_timing",
  "viz",
  "cc",
].join(",");

function releve_de_la_page() {
  return new Promise((resoudre) => {
    const fenetre = document.getElementById("fenetre-paquet");
    const bouton = document.getElementById("paquet");
    const montrees = () =>
      document.querySelectorAll("#fenetre-paquet-grille .carte-cadre:not(.carte-cadre--attente) article.carte").length;
    const instants = [];
    const gerbe = [];
    let fin = Infinity;
    const image = (t) => {
      if (bouton.dataset.phase === "sortie") gerbe.push(t);
      if (instants.length || !fenetre.hidden) {
        if (!instants.length) performance.mark("revelation-debut");
        instants.push(t);
      }
      if (montrees() === 5 && fin === Infinity) fin = t + 700;
      if (t < fin) requestAnimationFrame(image);
      else {
        performance.mark("revelation-fin");
        resoudre({ instants, gerbe });
      }
    };
    requestAnimationFrame(image);
  });
}

function images(instants) {
  const ecarts = instants.slice(1).map((t, i) => t - instants[i]);
  const duree = (instants.at(-1) - instants[0]) / 1000;
  return {
    images_par_seconde: ecarts.length / duree,
    image_la_plus_longue_ms: Math.max(0, ...ecarts),
    images_longues: ecarts.filter((e) => e > 50).length,
    duree_s: duree,
  };
}

// Ce que la trace dit de la révélation, entre ses deux marques.
function bilan_trace(evenements) {
  const marque = (nom) => evenements.find((e) => e.name === nom)?.ts;
  const debut = marque("revelation-debut");
  const fin = marque("revelation-fin");
  const fils = {};
  for (const e of evenements) if (e.name === "thread_name") fils[`${e.pid}:${e.tid}`] = e.args.name;
  const dedans = evenements.filter((e) => e.ph === "X" && e.ts >= debut && e.ts <= fin);
  const principal = (e) => fils[`${e.pid}:${e.tid}`] === "CrRendererMain";
  const somme = (liste) => liste.reduce((s, e) => s + (e.dur || 0) / 1000, 0);
  const nommes = (nom, filtre = () => true) => dedans.filter((e) => e.name === nom && filtre(e));
  const mises_en_page = nommes("Layout", principal);
  const dessins = nommes("DirectRenderer::DrawFrame");
  return {
    styles: nommes("UpdateLayoutTree", principal).length,
    styles_ms: somme(nommes("UpdateLayoutTree", principal)),
    mises_en_page: mises_en_page.length,
    mises_en_page_forcees: mises_en_page.filter((e) => e.args?.beginData?.stackTrace).length,
    peintures: nommes("Paint", principal).length,
    taches_longues: nommes("RunTask", principal).filter((e) => e.dur > 50000).length,
    tuiles_ms: somme(nommes("RasterTask")),
    compositions: dessins.length,
    composition_ms: dessins.length ? somme(dessins) / dessins.length : 0,
    passes_par_image: dessins.length ? nommes("DirectRenderer::DrawRenderPass").length / dessins.length : 0,
  };
}

async function mesurer_revelation(navigateur) {
  const serveur = await lancer_page_essai(REGLAGES, ["--paquets"]);
  try {
    const { page } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/paquets`);
    const cdp = await page.context().newCDPSession(page);
    const evenements = [];
    cdp.on("Tracing.dataCollected", (donnees) => evenements.push(...donnees.value));
    const trace_finie = new Promise((resoudre) => cdp.once("Tracing.tracingComplete", resoudre));
    await cdp.send("Tracing.start", { categories: CATEGORIES_TRACE, transferMode: "ReportEvents" });
    const releve = page.evaluate(releve_de_la_page);
    await page.locator("#paquet").click();
    const { instants, gerbe } = await releve;
    await cdp.send("Tracing.end");
    await trace_finie;
    return { fenetre: images(instants), gerbe: images(gerbe), trace: bilan_trace(evenements) };
  } finally {
    await serveur.arreter();
  }
}

const EFFETS = ["holo", "paillettes", "or", "prisme", "aurore", "galaxie", "eclair", "rayons", "braises", "cristal", "chrome", "neon"];

// Les fichiers du site dont la page peut prendre, le temps d'une mesure, le texte d'une version
// antérieure (AVANT=<révision git>) : la feuille et les scripts sont écrits dans la page, la
// version d'avant y remplace donc celle d'aujourd'hui mot pour mot, sur le même serveur et les
// mêmes cartes, et chaque mesure compare les deux côte à côte.
const SOURCES = path.resolve(ICI, "../..");
const FICHIERS_COMPARES = ["static/cartes.css", "static/fullart.css", "static/collection.js", "static/survol.js"];
const AVANT = process.env.AVANT || "";
const TOURS = Number(process.env.TOURS) || 3;
const CARTES_PAGES = Number(process.env.CARTES_PAGES) || 200;

function textes_d_avant() {
  if (!AVANT) return null;
  return FICHIERS_COMPARES.map((fichier) => ({
    apres: readFileSync(path.join(SOURCES, fichier), "utf8"),
    avant: execFileSync("git", ["-C", SOURCES, "show", `${AVANT}:${fichier}`], { encoding: "utf8" }),
  })).filter((f) => f.apres !== f.avant);
}
const REMPLACEMENTS = textes_d_avant();

const VERSIONS = AVANT ? ["avant", "après"] : ["après"];

// La politique de la page n'admet que ses scripts, par leur empreinte : celle des scripts d'avant
// y prend la place de celle d'aujourd'hui.
function empreintes_des_scripts(html) {
  return [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => `'sha256-${createHash("sha256").update(m[1]).digest("base64")}'`);
}

function politique_d_avant(entetes, origine, corps) {
  const avant = empreintes_des_scripts(corps);
  let politique = entetes["content-security-policy"] || "";
  empreintes_des_scripts(origine).forEach((empreinte, i) => (politique = politique.replace(empreinte, () => avant[i])));
  return { ...entetes, "content-security-policy": politique };
}

async function ouvrir_version(navigateur, adresse, version) {
  const { page } = await ouvrir_page(navigateur.contexte, "about:blank");
  if (version === "avant") {
    await page.route(
      (url) => url.origin === new URL(adresse).origin && (url.pathname === "/" || url.pathname === "/index.html"),
      async (route) => {
        const reponse = await route.fetch();
        const origine = await reponse.text();
        let corps = origine;
        for (const { apres, avant } of REMPLACEMENTS) {
          if (!corps.includes(apres)) throw new Error("la page ne contient pas le fichier d'aujourd'hui tel quel");
          corps = corps.replace(apres, () => avant);
        }
        await route.fulfill({ response: reponse, body: corps, headers: politique_d_avant(reponse.headers(), origine, corps) });
      },
    );
  }
  await page.goto(adresse, { waitUntil: "load" });
  return page;
}

// La page descend d'un pas à chaque image, du haut jusqu'en bas (quatre secondes au plus), et
// compte ses images.
function defiler() {
  return new Promise((resoudre) => {
    window.scrollTo(0, 0);
    const instants = [];
    const image = (t) => {
      instants.push(t);
      window.scrollBy(0, 14);
      const au_bout = window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 1;
      if (au_bout || t - instants[0] > 4000) resoudre(instants);
      else requestAnimationFrame(image);
    };
    requestAnimationFrame(image);
  });
}

// Le full-art de la i-ième carte : `effets(i)` ses effets, des calques sur une carte sur deux
// quand `calques` le dit.
async function lancer_defilement(choix) {
  const brouillon = mkdtempSync(path.join(tmpdir(), "tessilombe-mesure-fullart-"));
  const calque = path.join(brouillon, "calque.png");
  writeFileSync(calque, png(150, 210, (x, y) => (Math.abs(Math.hypot(x - 75, y - 70) - 40) < 9 ? [255, 205, 40, 255] : [0, 0, 0, 0])));
  const serveur = await lancer_page_essai({ ...REGLAGES, CARTES_PAR_PAGE: 60 }, [
    "--cartes", "60", "--deposer", `zuul/anneau.png=${calque}`, "--deposer", `gozer/fond.png=${calque}`,
  ]);
  rmSync(brouillon, { recursive: true, force: true });
  if (choix) {
    const page = await ouvrir_version(navigateur, serveur.adresse, "après");
    await page.evaluate(async (liste) => {
      const ids = [...document.querySelectorAll("#grille article.carte")].map((c) => c.dataset.id);
      for (const [i, id] of ids.entries()) {
        await window.Tessilombe.outils.poster("/api/fullart/appliquer", { id: Number(id), ...liste[i % liste.length], confirme: true });
      }
    }, choix);
    await page.close();
  }
  return serveur;
}

function etendue(valeurs) {
  const triees = [...valeurs].sort((a, b) => a - b);
  return { mediane: mediane(triees), min: triees[0], max: triees.at(-1) };
}

// Chaque version défile TOURS fois, les versions en alternance pour que la charge de la machine
// pèse autant sur l'une que sur l'autre.
async function mesurer_defilement(titre, choix) {
  const serveur = await lancer_defilement(choix);
  const releves = Object.fromEntries(VERSIONS.map((v) => [v, []]));
  try {
    for (let tour = 0; tour < TOURS; tour += 1) {
      for (const version of VERSIONS) {
        const page = await ouvrir_version(navigateur, serveur.adresse, version);
        releves[version].push(images(await page.evaluate(defiler)));
        await page.close();
      }
    }
  } finally {
    await serveur.arreter();
  }
  const bilan = Object.fromEntries(
    VERSIONS.map((v) => [v, { ips: etendue(releves[v].map((r) => r.images_par_seconde)), longue: etendue(releves[v].map((r) => r.image_la_plus_longue_ms)) }]),
  );
  console.log(titre);
  for (const v of VERSIONS) {
    const { ips, longue } = bilan[v];
    console.log(
      `  ${v.padEnd(6)} ${ips.mediane.toFixed(1)} images/s (${ips.min.toFixed(1)}–${ips.max.toFixed(1)}), ` +
        `image la plus longue ${longue.mediane.toFixed(0)} ms (${longue.min.toFixed(0)}–${longue.max.toFixed(0)})`,
    );
  }
  return bilan;
}

// Le changement de page : du clic sur la page 2 à la grille remplacée, puis à l'image suivante
// (les cartes de l'écran peintes), puis à la grille complète (la page n'est plus « occupée ») et à
// l'image qui la suit ; de même pour le clic sur la pastille du rang L.
function chronometrer_clic(selecteur) {
  return new Promise((resoudre) => {
    const grille = document.getElementById("grille");
    const page = document.querySelector("main.page");
    const cible = document.querySelector(selecteur);
    const apres_image = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    let clic = 0;
    const releve = {};
    const premiere = new Promise((r) => {
      const observateur = new MutationObserver(() => {
        releve.remplacee = performance.now() - clic;
        observateur.disconnect();
        apres_image().then(() => r((releve.peinte = performance.now() - clic)));
      });
      observateur.observe(grille, { childList: true });
    });
    const complete = new Promise((r) => {
      const observateur = new MutationObserver(() => {
        if (page.hasAttribute("aria-busy")) return;
        observateur.disconnect();
        apres_image().then(() => r((releve.complete = performance.now() - clic)));
      });
      observateur.observe(page, { attributes: true, attributeFilter: ["aria-busy"] });
    });
    Promise.all([premiere, complete]).then(() => {
      performance.mark("changement-fin");
      resoudre({ ...releve, cartes: grille.querySelectorAll("article.carte").length });
    });
    performance.mark("changement-debut");
    clic = performance.now();
    cible.click();
  });
}

// La grille maigre : la même page, les mêmes scripts et la même grille posée, chaque carte réduite
// à une boîte unie de sa taille ; son changement de page est le plancher auquel se compare celui
// des vraies cartes.
const GRILLE_MAIGRE = `#grille .carte-cadre { height: 380px; border-radius: 18px; background: #5b6070; }
#grille .carte-cadre > * { display: none !important; }`;

// Ce que coûte la tâche la plus longue du fil principal entre le clic et la grille complète (en
// général une image entière : styles, mise en page, peinture) : sa durée et ce qu'elle contient.
const CATEGORIES_CHANGEMENT = ["toplevel", "devtools.timeline", "blink.user_timing"].join(",");

function tache_la_plus_longue(evenements) {
  const marque = (nom) => evenements.find((e) => e.name === nom)?.ts;
  const debut = marque("changement-debut");
  const fin = marque("changement-fin");
  const fils = {};
  for (const e of evenements) if (e.name === "thread_name") fils[`${e.pid}:${e.tid}`] = e.args.name;
  const principal = (e) => fils[`${e.pid}:${e.tid}`] === "CrRendererMain";
  const taches = evenements.filter((e) => e.ph === "X" && ["RunTask", "ThreadControllerImpl::RunTask"].includes(e.name) && principal(e) && e.ts + e.dur >= debut && e.ts <= fin);
  const tache = taches.reduce((a, b) => (b.dur > (a?.dur ?? -1) ? b : a), null);
  if (!tache) return { duree: 0, mise_en_page: 0, peinture: 0, script: 0 };
  const dedans = (noms) =>
    evenements
      .filter((e) => e.ph === "X" && noms.includes(e.name) && e.pid === tache.pid && e.tid === tache.tid && e.ts >= tache.ts && e.ts + e.dur <= tache.ts + tache.dur)
      .reduce((somme, e) => somme + e.dur / 1000, 0);
  return {
    duree: tache.dur / 1000,
    mise_en_page: dedans(["Layout"]),
    peinture: dedans(["Paint", "PrePaint"]),
    script: dedans(["FunctionCall", "EvaluateScript", "RunMicrotasks"]),
  };
}

async function chronometrer_sous_trace(page, selecteur) {
  const cdp = await page.context().newCDPSession(page);
  const evenements = [];
  cdp.on("Tracing.dataCollected", (donnees) => evenements.push(...donnees.value));
  const trace_finie = new Promise((resoudre) => cdp.once("Tracing.tracingComplete", resoudre));
  await cdp.send("Tracing.start", { categories: CATEGORIES_CHANGEMENT, transferMode: "ReportEvents" });
  const releve = await page.evaluate(chronometrer_clic, selecteur);
  await cdp.send("Tracing.end");
  await trace_finie;
  await cdp.detach();
  return { ...releve, tache: tache_la_plus_longue(evenements) };
}

async function mesurer_changements(titre, selecteur, reglages) {
  const serveur = await lancer_page_essai({ ...REGLAGES, CARTES_PAR_PAGE: 60, ...reglages }, ["--cartes", String(CARTES_PAGES)]);
  const mesurees = [...VERSIONS, "maigre"];
  const releves = Object.fromEntries(mesurees.map((v) => [v, []]));
  try {
    for (let tour = 0; tour < TOURS * 2; tour += 1) {
      for (const version of mesurees) {
        const page = await ouvrir_version(navigateur, serveur.adresse, version === "maigre" ? "après" : version);
        if (version === "maigre") await page.addStyleTag({ content: GRILLE_MAIGRE });
        releves[version].push(await chronometrer_sous_trace(page, selecteur));
        // La pastille garde son choix dans les préférences : chaque mesure repart sans filtre.
        await page.evaluate(() => window.Tessilombe.outils.poster("/api/preferences", { "ui.filtre_rangs": [] }));
        await page.close();
      }
    }
  } finally {
    await serveur.arreter();
  }
  console.log(titre);
  const texte = (liste) => {
    const e = etendue(liste);
    return `${e.mediane.toFixed(0)} ms (${e.min.toFixed(0)}–${e.max.toFixed(0)})`;
  };
  for (const v of VERSIONS) {
    const r = releves[v];
    console.log(
      `  ${v.padEnd(6)} grille remplacée ${texte(r.map((x) => x.remplacee))}, image suivante ${texte(r.map((x) => x.peinte))}, ` +
        `grille complète (${mediane(r.map((x) => x.cartes))} cartes) ${texte(r.map((x) => x.complete))}`,
    );
  }
  // Tour par tour, la tâche la plus longue de chaque version rapportée à celle de la grille maigre
  // du même tour.
  for (const v of mesurees) {
    const t = releves[v].map((x) => x.tache);
    const rapports = releves[v].map((x, i) => x.tache.duree / releves.maigre[i].tache.duree);
    console.log(
      `  ${v.padEnd(6)} tâche la plus longue ${texte(t.map((x) => x.duree))} : mise en page ${texte(t.map((x) => x.mise_en_page))}, ` +
        `peinture ${texte(t.map((x) => x.peinture))}, script ${texte(t.map((x) => x.script))}` +
        (v === "maigre" ? "" : ` ; rapport à la grille maigre ${rapports.map((x) => x.toFixed(1)).join(" ")} (pire ${Math.max(...rapports).toFixed(1)})`),
    );
  }
}

function afficher_images(titre, mesure) {
  console.log(titre);
  console.log(`  images par seconde ${mesure.images_par_seconde.toFixed(1)}`);
  console.log(`  images de plus de 50 ms ${mesure.images_longues}`);
  console.log(`  image la plus longue ${mesure.image_la_plus_longue_ms.toFixed(1)} ms`);
  console.log(`  durée relevée ${mesure.duree_s.toFixed(2)} s`);
}

const navigateur = await ouvrir_navigateur();
const SEULEMENT = process.env.SEULEMENT || "";
try {
  if (!SEULEMENT) {
    const collection = await mesurer_collection(navigateur);
    console.log("Page de la collection, 60 cartes (médiane de %d ouvertures, ms) :", OUVERTURES);
    for (const [cle, valeur] of Object.entries(collection)) console.log(`  ${cle.padEnd(18)} ${valeur.toFixed(1)}`);
    const revelation = await mesurer_revelation(navigateur);
    afficher_images("Révélation d'un paquet de 5 cartes (images comptées par la page) :", revelation.fenetre);
    afficher_images("Gerbe de particules à l'ouverture du sachet :", revelation.gerbe);
    const t = revelation.trace;
    console.log("Trace de la révélation :");
    console.log(`  styles recalculés ${t.styles} (${t.styles_ms.toFixed(1)} ms)`);
    console.log(`  mises en page ${t.mises_en_page}, dont forcées par un script ${t.mises_en_page_forcees}`);
    console.log(`  peintures ${t.peintures}, tâches longues ${t.taches_longues}`);
    console.log(`  dessin des tuiles ${t.tuiles_ms.toFixed(1)} ms`);
    console.log(
      `  compositions ${t.compositions}, ${t.composition_ms.toFixed(1)} ms chacune, ${t.passes_par_image.toFixed(1)} passes par image`,
    );
  }
  console.log(`Défilement et changements de page, ${TOURS} tours par version${AVANT ? ` (avant : ${AVANT})` : ""} :`);
  if (!SEULEMENT || SEULEMENT === "defilement") {
    const ordinaires = await mesurer_defilement("Sans full-art :", null);
    const melange = EFFETS.map((_, i) => ({
      effets: [EFFETS[i % 12], EFFETS[(i + 4) % 12], EFFETS[(i + 8) % 12]],
      ...(i % 2 ? { zuul: "anneau", gozer: "fond" } : {}),
    }));
    const fullart = await mesurer_defilement("Full-art, trois effets chacune, calques sur la moitié :", melange);
    for (const v of VERSIONS)
      console.log(`  rapport ${v} ${(fullart[v].ips.mediane / ordinaires[v].ips.mediane).toFixed(2)}`);
  }
  if (!SEULEMENT || SEULEMENT === "effets")
    for (const effet of EFFETS.filter((e) => !process.env.EFFETS_MESURES || process.env.EFFETS_MESURES.split(",").includes(e)))
      await mesurer_defilement(`Effet « ${effet} » seul :`, [{ effets: [effet] }]);
  if (!SEULEMENT || SEULEMENT === "pages") {
    await mesurer_changements(`Page 2 (clic → grille remplacée), ${CARTES_PAGES} cartes :`, 'a.pagination__lien[href*="page=2"]', {});
    await mesurer_changements("Pastille du rang L (clic → grille remplacée) :", '.pastille[data-filtre="L"]', {});
  }
} finally {
  await navigateur.fermer();
}
