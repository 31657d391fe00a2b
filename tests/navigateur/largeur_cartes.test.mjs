// La largeur des cartes choisie (LARGEUR_CARTE, écrite par la vraie route des préférences) est
// celle des cartes dessinées sur chaque page qui en montre une grille : collection, corbeille,
// vitrines du profil et fenêtre d'un paquet ouvert. Au bureau, exactement ; au téléphone, une
// carte se resserre pour tenir dans l'écran, jamais plus large que la taille choisie.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { capture, lancer_page_essai, ouvrir_navigateur, ouvrir_page, ouvrir_un_paquet } from "./outils.mjs";

const LARGEURS = [120, 220, 300, 400, 650];
const ECRANS = [
  { nom: "large", largeur: 1280, hauteur: 800 },
  { nom: "telephone", largeur: 390, hauteur: 844 },
];

// Chaque page et ce qu'il faut y faire pour que ses cartes se montrent.
const PAGES = [
  { nom: "collection", chemin: "/", cartes: "#grille article.carte" },
  { nom: "corbeille", chemin: "/corbeille", cartes: "#grille article.carte" },
  { nom: "vitrine", chemin: "/profil", cartes: ".vitrine__emplacement article.carte" },
  {
    nom: "paquet",
    chemin: "/paquets",
    cartes: "#fenetre-paquet-grille .carte-cadre:not(.carte-cadre--attente) article.carte",
    montrer: ouvrir_un_paquet,
  },
];

let navigateur;
let serveur;
before(async () => {
  navigateur = await ouvrir_navigateur();
  serveur = await lancer_page_essai({ STATS_CARTES: false, GODPACK_UN_SUR: 0, BOOSTER_ANIMATION: "aucune" }, [
    "--cartes",
    "8",
    "--corbeille",
    "3",
    "--vitrine",
    "--paquets",
  ]);
});
after(async () => {
  await navigateur?.fermer();
  await serveur?.arreter();
});

// Les largeurs distinctes (au pixel près) des cartes `selecteur` de la page, et celle de l'écran.
async function largeurs_des_cartes(page, selecteur) {
  await page.locator(selecteur).first().waitFor();
  return page.evaluate((s) => {
    const largeurs = [...document.querySelectorAll(s)].map((carte) => Math.round(carte.getBoundingClientRect().width * 10) / 10);
    return { largeurs: [...new Set(largeurs)], ecran: document.documentElement.clientWidth };
  }, selecteur);
}

test("les cartes de chaque page ont la largeur choisie, au téléphone jamais plus", async () => {
  const ecarts = [];
  for (const largeur of LARGEURS) {
    // La largeur choisie passe par la route que le curseur de la collection emploie.
    const reglage = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/`);
    const reponse = await reglage.page.evaluate(
      (n) => window.Tessilombe.outils.poster("/api/preferences", { LARGEUR_CARTE: n }),
      largeur,
    );
    assert.equal(reponse.LARGEUR_CARTE, largeur);
    await reglage.page.close();
    for (const ecran of ECRANS)
      for (const { nom, chemin, cartes, montrer } of PAGES) {
        const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}${chemin}`, ecran);
        await montrer?.(page);
        const mesure = await largeurs_des_cartes(page, cartes);
        const juste =
          ecran.nom === "large"
            ? mesure.largeurs.length === 1 && mesure.largeurs[0] === largeur
            : mesure.largeurs.every((l) => l <= largeur && l <= mesure.ecran) && (largeur > mesure.ecran / 2 || mesure.largeurs[0] === largeur);
        if (!juste) ecarts.push(`${nom} ${ecran.nom} ${largeur} px : ${mesure.largeurs.join(", ")} (écran ${mesure.ecran})`);
        if ([120, 400].includes(largeur)) await capture(page, `largeur-${largeur}-${nom}-${ecran.nom}`);
        assert.deepEqual(erreurs, [], `${nom} ${ecran.nom}`);
        assert.deepEqual(echecs, [], `${nom} ${ecran.nom}`);
        await page.close();
      }
  }
  assert.deepEqual(ecarts, []);
});
