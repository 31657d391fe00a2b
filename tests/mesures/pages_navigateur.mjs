// Mesures des pages dans Chromium sans écran (lancées par « make bench », jamais par les essais) :
//  - la page de la collection sur 60 cartes : premier affichage, premier contenu, page prête
//    (DOMContentLoaded fini, scripts compris) et chargement complet, en médiane sur 15 ouvertures ;
//  - la révélation d'un paquet : images par seconde et image la plus longue, de la première carte
//    posée dans la fenêtre jusqu'à la fin de l'arrivée de la dernière.
import path from "node:path";
import { fileURLToPath } from "node:url";
import { lancer_page_essai, ouvrir_navigateur, ouvrir_page } from "../navigateur/outils.mjs";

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

// Les images de la révélation, comptées par la page elle-même (requestAnimationFrame), de la
// première carte posée dans la fenêtre à 700 ms après la dernière. La trace de performance de
// Chromium sans écran ne compte pas les images des animations menées par le compositeur (elles
// y passent pour « rien à dessiner ») : le compte de la page est celui qui suit l'écran.
async function mesurer_revelation(navigateur) {
  const serveur = await lancer_page_essai(REGLAGES, ["--paquets"]);
  try {
    const { page } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/paquets`);
    const releve = page.evaluate(
      () =>
        new Promise((resoudre) => {
          const grille = document.getElementById("fenetre-paquet-grille");
          const instants = [];
          let fin = Infinity;
          const image = (t) => {
            if (instants.length || grille.querySelector("article.carte")) instants.push(t);
            if (grille.querySelectorAll("article.carte").length === 5 && fin === Infinity) fin = t + 700;
            if (t < fin) requestAnimationFrame(image);
            else resoudre(instants);
          };
          requestAnimationFrame(image);
        }),
    );
    await page.locator("#paquet").click();
    const instants = await releve;
    const ecarts = instants.slice(1).map((t, i) => t - instants[i]);
    const duree = (instants.at(-1) - instants[0]) / 1000;
    return {
      images_par_seconde: ecarts.length / duree,
      image_la_plus_longue_ms: Math.max(0, ...ecarts),
      images_longues: ecarts.filter((e) => e > 50).length,
      duree_s: duree,
    };
  } finally {
    await serveur.arreter();
  }
}

const navigateur = await ouvrir_navigateur();
try {
  const collection = await mesurer_collection(navigateur);
  console.log("Page de la collection, 60 cartes (médiane de %d ouvertures, ms) :", OUVERTURES);
  for (const [cle, valeur] of Object.entries(collection)) console.log(`  ${cle.padEnd(18)} ${valeur.toFixed(1)}`);
  const revelation = await mesurer_revelation(navigateur);
  console.log("Révélation d'un paquet de 5 cartes (images comptées par la page) :");
  console.log(`  images par seconde ${revelation.images_par_seconde.toFixed(1)}`);
  console.log(`  images de plus de 50 ms ${revelation.images_longues}`);
  console.log(`  image la plus longue ${revelation.image_la_plus_longue_ms.toFixed(1)} ms`);
  console.log(`  durée relevée ${revelation.duree_s.toFixed(2)} s`);
} finally {
  await navigateur.fermer();
}
