// Les deux scripts de disposition dans Chromium : bascule vers la disposition de téléphone selon
// le mode, retour exact aux valeurs du serveur, et zoom des très grands écrans ; chaque réglage
// de disposition déplace bien ce qu'il règle.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import {
  attributs_racine,
  capture,
  lancer_page_essai,
  ouvrir_navigateur,
  ouvrir_page,
} from "./outils.mjs";

const QUATRE = ["data-menu", "data-barre", "data-menu-pos", "data-logo-align"];
const TELEPHONE = {
  "data-menu": "icones",
  "data-barre": "repliable",
  "data-menu-pos": "centre",
  "data-logo-align": "gauche",
};
const REGLAGES = {
  MENU_STYLE: "complet",
  BARRE_OUTILS: "gauche",
  MENU_POSITION: "droite",
  LOGO_ALIGNEMENT: "centre",
};
const SERVEUR = {
  "data-menu": "complet",
  "data-barre": "gauche",
  "data-menu-pos": "droite",
  "data-logo-align": "centre",
};

function zoom(page) {
  return page.evaluate(() => document.documentElement.style.getPropertyValue("--zoom-ecran"));
}

// Attend que le script ait réagi au changement de taille : l'attribut de la disposition de
// téléphone apparaît ou disparaît.
async function redimensionner(page, largeur, actif) {
  await page.setViewportSize({ width: largeur, height: 800 });
  await page.waitForFunction(
    (voulu) => (document.documentElement.getAttribute("data-mobile-actif") === "1") === voulu,
    actif,
  );
}

let navigateur;
before(async () => {
  navigateur = await ouvrir_navigateur();
});
after(async () => {
  await navigateur?.fermer();
});

for (const [mode, attendu] of [
  ["auto", { large: false, etroit: true }],
  ["toujours", { large: true, etroit: true }],
  ["jamais", { large: false, etroit: false }],
]) {
  describe(`mode ${mode}`, () => {
    let serveur;
    before(async () => {
      serveur = await lancer_page_essai({ ...REGLAGES, MOBILE_MODE: mode });
    });
    after(async () => {
      await serveur?.arreter();
    });

    test("rétrécir puis élargir la fenêtre", async () => {
      const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, serveur.adresse, {
        largeur: 1000,
      });
      const large = attendu.large ? TELEPHONE : SERVEUR;
      assert.deepEqual(await attributs_racine(page, QUATRE), large);
      await capture(page, `disposition-${mode}-1000`);

      if (attendu.etroit !== attendu.large) await redimensionner(page, 700, attendu.etroit);
      else await page.setViewportSize({ width: 700, height: 800 });
      assert.deepEqual(await attributs_racine(page, QUATRE), attendu.etroit ? TELEPHONE : SERVEUR);
      await capture(page, `disposition-${mode}-700`);

      if (attendu.etroit !== attendu.large) await redimensionner(page, 1000, attendu.large);
      assert.deepEqual(await attributs_racine(page, QUATRE), large);
      const actif = await attributs_racine(page, ["data-mobile-actif"]);
      assert.equal(actif["data-mobile-actif"], attendu.large ? "1" : null);
      assert.deepEqual(erreurs, []);
      assert.deepEqual(echecs, []);
      await page.close();
    });
  });
}

describe("zoom des grands écrans", () => {
  let serveur;
  before(async () => {
    serveur = await lancer_page_essai();
  });
  after(async () => {
    await serveur?.arreter();
  });

  test("pas de 0,05 jusqu'à 2,2", async () => {
    const { page, erreurs } = await ouvrir_page(navigateur.contexte, serveur.adresse, {
      largeur: 1799,
    });
    assert.equal(await zoom(page), "1");
    for (const [largeur, valeur] of [
      [1845, "1.05"],
      [2700, "1.5"],
      [3840, "2.15"],
      [3960, "2.2"],
      [4400, "2.2"],
      [1799, "1"],
    ]) {
      await page.setViewportSize({ width: largeur, height: 900 });
      await page.waitForFunction((v) => document.documentElement.style.getPropertyValue("--zoom-ecran") === v, valeur);
    }
    await page.setViewportSize({ width: 2700, height: 900 });
    await page.waitForFunction(() => document.documentElement.style.getPropertyValue("--zoom-ecran") === "1.5");
    await capture(page, "zoom-2700");
    assert.deepEqual(erreurs, []);
    await page.close();
  });

  test("la disposition de téléphone garde le zoom à 1", async () => {
    const toujours = await lancer_page_essai({ MOBILE_MODE: "toujours" });
    try {
      const { page } = await ouvrir_page(navigateur.contexte, toujours.adresse, { largeur: 2560 });
      assert.equal(await zoom(page), "1");
      assert.equal((await attributs_racine(page, ["data-mobile-actif"]))["data-mobile-actif"], "1");
      await page.close();
    } finally {
      await toujours.arreter();
    }
  });
});

test("un attribut que le serveur n'a pas écrit disparaît de nouveau", async () => {
  const serveur = await lancer_page_essai();
  try {
    const { page, erreurs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/sans-attributs`, {
      largeur: 1000,
    });
    assert.deepEqual(await attributs_racine(page, QUATRE), {
      "data-menu": null,
      "data-barre": null,
      "data-menu-pos": null,
      "data-logo-align": null,
    });
    await redimensionner(page, 700, true);
    assert.deepEqual(await attributs_racine(page, QUATRE), TELEPHONE);
    await redimensionner(page, 1000, false);
    assert.deepEqual(await attributs_racine(page, QUATRE), {
      "data-menu": null,
      "data-barre": null,
      "data-menu-pos": null,
      "data-logo-align": null,
    });
    assert.deepEqual(erreurs, []);
    await page.close();
  } finally {
    await serveur.arreter();
  }
});

// Ce que règle un réglage : la boîte d'un élément, celle de son texte (un alignement ne déplace que
// le texte), ou une propriété de son style calculé.
function mesure(page, { selecteur, texte, propriete }) {
  return page.locator(selecteur).first().evaluate(
    (element, [du_texte, nom]) => {
      if (nom) return getComputedStyle(element).getPropertyValue(nom);
      let cible = element;
      if (du_texte) {
        cible = document.createRange();
        cible.selectNodeContents(element);
      }
      const { x, y, width, height } = cible.getBoundingClientRect();
      return [x, y, width, height].map(Math.round);
    },
    [Boolean(texte), propriete],
  );
}

describe("réglages de disposition", () => {
  const SENSIBLE = { FLOU_MOTS: "numéro 1" };
  const CAS = [
    { reglages: { MENU_STYLE: "icones" }, attribut: "data-menu", chemin: "/", selecteur: ".actions-site" },
    { reglages: { MENU_POSITION: "lateral" }, attribut: "data-menu-pos", chemin: "/", selecteur: ".actions-site" },
    { reglages: { BARRE_OUTILS: "gauche" }, attribut: "data-barre", chemin: "/", selecteur: "#outils-contenu" },
    { reglages: { PAQUET_POSITION: "compact" }, attribut: "data-paquet", chemin: "/paquets", selecteur: "#paquet" },
    { reglages: { LOGO_ALIGNEMENT: "gauche-centre" }, attribut: "data-logo-align", chemin: "/", selecteur: ".entete__titre", texte: true },
    { reglages: { TITRE_ALIGNEMENT: "droite" }, attribut: "data-titre-align", chemin: "/", selecteur: ".entete__titre", texte: true },
    { reglages: { INFOS_ALIGNEMENT: "centre" }, attribut: "data-infos-align", chemin: "/", selecteur: "#infos", texte: true },
    {
      depart: SENSIBLE,
      reglages: { ...SENSIBLE, FLOU_FORCE: 30 },
      chemin: "/",
      selecteur: 'article.carte[data-flou="1"] .carte__image',
      propriete: "filter",
    },
  ];
  const mesurer = async (reglages, cas) => {
    const serveur = await lancer_page_essai(reglages, ["--cartes", "3"]);
    try {
      const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}${cas.chemin}`);
      const releve = {
        attribut: cas.attribut && (await attributs_racine(page, [cas.attribut]))[cas.attribut],
        mesure: await mesure(page, cas),
      };
      assert.deepEqual(erreurs, []);
      assert.deepEqual(echecs, []);
      await page.close();
      return releve;
    } finally {
      await serveur.arreter();
    }
  };

  test("chaque réglage déplace ou change ce qu'il règle", async () => {
    for (const cas of CAS) {
      const defaut = await mesurer(cas.depart || {}, cas);
      const change = await mesurer(cas.reglages, cas);
      if (cas.attribut) assert.equal(change.attribut, Object.values(cas.reglages)[0]);
      assert.notDeepEqual(change.mesure, defaut.mesure, `${JSON.stringify(cas.reglages)} ne change rien`);
    }
  });
});
