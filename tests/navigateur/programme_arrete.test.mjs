// Les pages restées ouvertes quand le programme s'arrête : chaque action qui ne peut plus le
// joindre le dit en français, dans la notice ou la ligne d'état où elle répond d'habitude, jamais
// par le texte du navigateur (« Failed to fetch »). Au bureau et au téléphone.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { capture, lancer_page_essai, ouvrir_navigateur, ouvrir_page, png } from "./outils.mjs";

const NE_REPOND_PAS = "Le programme ne répond pas : vérifie qu'il tourne toujours.";
// Ce qu'un navigateur dit d'une requête qui n'aboutit pas, en anglais (Chromium, Firefox, Safari).
const TEXTES_DU_NAVIGATEUR = /Failed to fetch|NetworkError|Load failed|TypeError|fetch/i;

let navigateur;
let brouillon;
before(async () => {
  navigateur = await ouvrir_navigateur();
  brouillon = mkdtempSync(path.join(tmpdir(), "tessilombe-arrete-"));
});
after(async () => {
  await navigateur?.fermer();
  if (brouillon) rmSync(brouillon, { recursive: true, force: true });
});

// La dernière notice d'erreur de la page.
const NOTICE = "#notices .notice--erreur";

// Chaque action : sa page, ce qui se prépare quand le programme tourne encore, le geste fait
// une fois qu'il est arrêté, et l'élément où la page répond.
const ACTIONS = [
  {
    nom: "l'étoile des favoris",
    chemin: "/",
    agir: (page) => page.locator("#grille article.carte .carte__favori").first().click(),
    reponse: NOTICE,
  },
  {
    nom: "la sélection, puis « Supprimer »",
    chemin: "/",
    async preparer(page) {
      // Au téléphone, les outils de la collection se replient derrière leur bouton.
      if (await page.locator("#outils-bascule").isVisible()) await page.click("#outils-bascule");
      await page.locator("#selection-mode").click();
      await page.locator("#barre-selection").waitFor({ state: "visible" });
      await page.locator("#grille article.carte .carte__case").first().check();
    },
    agir: (page) => page.locator("#selection-supprimer").click(),
    reponse: NOTICE,
  },
  {
    nom: "« Restaurer tout » de la fenêtre de la corbeille",
    chemin: "/",
    async preparer(page) {
      // Au téléphone, la corbeille est dans le menu.
      const menu = page.locator("label.menu-bascule");
      if (await menu.isVisible()) await menu.click();
      await page.locator("#corbeille-bouton").click();
      await page.locator("#corbeille-info").waitFor({ state: "visible" });
    },
    agir: (page) => page.locator("#corbeille-restaurer").click(),
    reponse: "#corbeille-erreur",
  },
  {
    nom: "« Restaurer » d'une carte de la page de la corbeille",
    chemin: "/corbeille",
    agir: (page) => page.locator("#grille .corbeille-actions__restaurer").first().click(),
    reponse: NOTICE,
  },
  {
    nom: "l'ajout d'une carte du créateur",
    chemin: "/createur",
    async preparer(page) {
      await page.fill("#createur-titre", "Carte du soir");
      await page.locator("#createur-apercu .carte__titre", { hasText: "Carte du soir" }).waitFor();
    },
    agir: (page) => page.locator("#createur-ajouter").click(),
    reponse: "#createur-etat",
  },
  {
    nom: "un effet full-art choisi",
    chemin: "/createur",
    async preparer(page) {
      await page.locator("#fa-grille button").first().click();
      await page.locator("#fa-apercu article.carte").waitFor();
    },
    agir: (page) => page.locator('#fa-effets input[value="holo"]').check(),
    reponse: "#fa-message",
  },
  {
    nom: "une photo de profil envoyée",
    chemin: "/profil",
    async preparer(page) {
      await page.locator("#profil-photo-modifier").click();
      await page.locator("#photo-editeur").waitFor({ state: "visible" });
    },
    agir: (page) => page.setInputFiles("#photo-fichier", path.join(brouillon, "photo.png")),
    reponse: "#photo-etat",
  },
  {
    nom: "le choix d'une carte pour une vitrine",
    chemin: "/profil",
    agir: (page) => page.locator(".vitrine__ajouter").first().click(),
    reponse: "#selecteur-etat",
  },
];

// Les erreurs de la page hors des requêtes refusées que Chromium relève de lui-même.
function erreurs_de_script(erreurs) {
  return erreurs.filter((e) => !/^Failed to load resource: net::ERR_/.test(e));
}

for (const ecran of [{ largeur: 1280, hauteur: 800 }, { largeur: 390, hauteur: 844 }]) {
  test(`programme arrêté : chaque action le dit en français (${ecran.largeur} px)`, async () => {
    writeFileSync(path.join(brouillon, "photo.png"), png(60, 40, (x) => [40 + x, 120, 200, 255]));
    const serveur = await lancer_page_essai({ PROFIL_VITRINES: 1, PROFIL_EMPLACEMENTS: 3 }, [
      "--cartes",
      "8",
      "--corbeille",
      "3",
      "--vitrine",
    ]);
    const ouvertes = [];
    try {
      for (const action of ACTIONS) {
        const ouverte = await ouvrir_page(navigateur.contexte, `${serveur.adresse}${action.chemin}`, ecran);
        await action.preparer?.(ouverte.page);
        ouvertes.push(ouverte);
      }
    } finally {
      await serveur.arreter();
    }
    for (const [i, action] of ACTIONS.entries()) {
      const { page, erreurs } = ouvertes[i];
      await action.agir(page);
      // La zone peut déjà porter un texte (la carte choisie, un chargement en cours) : on attend
      // l'échec, dit en français ou par le navigateur.
      const reponse = page.locator(action.reponse).last();
      await page.waitForFunction(
        ({ selecteur, phrase, navigateur }) => {
          const liste = document.querySelectorAll(selecteur);
          const texte = liste.length ? liste[liste.length - 1].textContent.trim() : "";
          return texte === phrase || new RegExp(navigateur, "i").test(texte);
        },
        { selecteur: action.reponse, phrase: NE_REPOND_PAS, navigateur: TEXTES_DU_NAVIGATEUR.source },
      );
      assert.equal((await reponse.textContent()).trim(), NE_REPOND_PAS, action.nom);
      assert.equal(await reponse.isVisible(), true, action.nom);
      const texte = await page.locator("body").innerText();
      assert.doesNotMatch(texte, TEXTES_DU_NAVIGATEUR, action.nom);
      assert.deepEqual(erreurs_de_script(erreurs), [], action.nom);
      await capture(page, `programme-arrete-${i + 1}-${ecran.largeur}`);
      await page.close();
    }
  });
}
