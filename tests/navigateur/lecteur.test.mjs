// La musique allumée, chaque page s'ouvre dans la page du lecteur : le haut-parleur et son volume
// ne couvrent rien, sur aucune page ni dans aucune fenêtre qu'on y ouvre, au bureau comme au
// téléphone. Chaque commande visible (lien, bouton, champ, étiquette, carte), amenée à l'écran, est
// touchée en son centre par elle-même (ou ce qu'elle contient) dans la page du cadre, et par le
// cadre dans la page du lecteur.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import {
  animations_finies,
  capture,
  choisir_pseudo,
  lancer_page_essai,
  ouvrir_navigateur,
  ouvrir_page,
  ouvrir_un_paquet,
} from "./outils.mjs";

const ECRANS = [
  { nom: "large", largeur: 1280, hauteur: 800 },
  { nom: "telephone", largeur: 390, hauteur: 844 },
];

// Un clic dans la page du cadre, sur ce qui est visible seulement.
async function cliquer(cadre, selecteur) {
  await cadre.locator(selecteur).first().click();
}

// Au téléphone, le menu ou les filtres repliés s'ouvrent d'abord quand la page en a.
function deplier(bascule) {
  return async (cadre) => {
    const bouton = cadre.locator(bascule).first();
    if (await bouton.isVisible()) await bouton.click();
  };
}

// Chaque page, puis chaque fenêtre qu'on peut y ouvrir : `ouvrir` la montre, `portee` est ce qui
// reste à portée de main (le reste de la page est sous la fenêtre).
const ETATS = [
  { chemin: "/", nom: "collection", portee: "body" },
  { chemin: "/", nom: "filtres", portee: "body", ouvrir: deplier("#outils-bascule") },
  { chemin: "/", nom: "menu", portee: "#menu-navigation", ouvrir: deplier(".menu-bascule") },
  { chemin: "/", nom: "carte-agrandie", portee: "#apercu", ouvrir: (c) => cliquer(c, "#grille .carte__zoom") },
  {
    chemin: "/",
    nom: "selection",
    portee: "body",
    async ouvrir(cadre) {
      await deplier("#outils-bascule")(cadre);
      await cliquer(cadre, "#selection-mode");
    },
  },
  { chemin: "/paquets", nom: "paquets", portee: "body" },
  { chemin: "/paquets", nom: "paquet-ouvert", portee: "#fenetre-paquet", ouvrir: ouvrir_un_paquet },
  { chemin: "/configuration", nom: "configuration", portee: "body" },
  {
    chemin: "/configuration",
    nom: "tout-reinitialiser",
    portee: "#config-confirmation[open]",
    ouvrir: (c) => cliquer(c, "#config-tout-reinitialiser"),
  },
  { chemin: "/createur", nom: "createur", portee: "body" },
  {
    chemin: "/hall",
    nom: "hall",
    portee: "body",
    async ouvrir(cadre) {
      await choisir_pseudo(cadre, "Alice");
      await cadre.locator("#hall-invitation").waitFor({ state: "visible" });
    },
  },
  { chemin: "/recherche", nom: "recherche", portee: "body" },
  { chemin: "/profil", nom: "profil", portee: "body" },
  {
    chemin: "/profil",
    nom: "choisir-une-carte",
    portee: "#selecteur",
    async ouvrir(cadre) {
      await cliquer(cadre, ".vitrine__ajouter");
      await cadre.locator("#selecteur-grille li").first().waitFor();
    },
  },
  { chemin: "/profil", nom: "photo", portee: "#photo-editeur", ouvrir: (c) => cliquer(c, "#profil-photo-modifier") },
  { chemin: "/corbeille", nom: "corbeille", portee: "body" },
];

// Les commandes visibles de `portee` que la page du cadre ou le lecteur couvrent en leur centre,
// une fois chacune amenée à l'écran, décrites « commande → ce qui est touché ».
function commandes_couvertes(cadre, portee) {
  return cadre.evaluate((portee) => {
    const COMMANDES =
      "a[href], button, input:not([type=hidden]), select, textarea, label, summary, article.carte, [tabindex]:not([tabindex='-1'])";
    const nom = (e) => (e ? `${e.tagName.toLowerCase()}${e.id ? `#${e.id}` : ""}${[...e.classList].map((c) => `.${c}`).join("")}` : "rien");
    const lecteur = window.parent.document;
    const boite_du_cadre = window.frameElement.getBoundingClientRect();
    const couvertes = [];
    let vues = 0;
    for (const racine of document.querySelectorAll(portee))
      for (const commande of [racine, ...racine.querySelectorAll(COMMANDES)]) {
        if (!commande.matches(COMMANDES)) continue;
        if (!commande.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) continue;
        if (commande.matches("input") && commande.closest("label")) continue;
        if (getComputedStyle(commande).pointerEvents === "none") continue;
        // Amenée au plus près (au bord de l'écran, là où se tient le lecteur), puis au milieu :
        // le lecteur ne la couvre à aucune des deux places, et la page la laisse toucher à l'une
        // d'elles au moins (une barre collée de la page peut couvrir le bord).
        let touchable = null;
        let vue = false;
        for (const block of ["nearest", "center"]) {
          commande.scrollIntoView({ block, inline: "nearest" });
          // Un lien coupé sur deux lignes se touche sur l'une d'elles, pas entre les deux.
          const b = commande.getClientRects()[0] ?? commande.getBoundingClientRect();
          const x = b.left + b.width / 2;
          const y = b.top + b.height / 2;
          // Ce qui reste hors de l'écran une fois amené (le lien d'évitement, montré au seul
          // clavier) ne se touche pas.
          if (b.width < 2 || b.height < 2 || x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) continue;
          vue = true;
          const dessus = lecteur.elementFromPoint(x + boite_du_cadre.left, y + boite_du_cadre.top);
          if (dessus !== window.frameElement) couvertes.push(`${nom(commande)} (${block}) → lecteur ${nom(dessus)}`);
          const touchee = document.elementFromPoint(x, y);
          if (touchee && (touchee === commande || commande.contains(touchee))) touchable = true;
          else touchable ??= nom(touchee);
        }
        if (!vue) continue;
        vues += 1;
        if (touchable !== true) couvertes.push(`${nom(commande)} → ${touchable}`);
      }
    return { couvertes, vues };
  }, portee);
}

let navigateur;
let serveur;
before(async () => {
  navigateur = await ouvrir_navigateur();
  serveur = await lancer_page_essai({ STATS_CARTES: false, GODPACK_UN_SUR: 0, BOOSTER_ANIMATION: "aucune" }, [
    "--cartes",
    "6",
    "--corbeille",
    "2",
    "--vitrine",
    "--categories",
    "--paquets",
    "--noeud",
    "--musique",
  ]);
});
after(async () => {
  await navigateur?.fermer();
  await serveur?.arreter();
});

for (const ecran of ECRANS)
  test(`le haut-parleur ne couvre aucune commande d'aucune page ni fenêtre (${ecran.nom})`, async () => {
    const couvertes = [];
    for (const { chemin, nom, portee, ouvrir } of ETATS) {
      const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}${chemin}`, ecran);
      assert.equal(await page.locator("body.lecteur .musique .musique__haut-parleur").count(), 1, nom);
      const cadre = page.frames().find((f) => f !== page.mainFrame());
      await cadre.waitForLoadState("load");
      await ouvrir?.(cadre);
      await cadre.locator(portee).first().waitFor({ state: "visible" });
      await animations_finies(cadre);
      const { couvertes: ici, vues } = await commandes_couvertes(cadre, portee);
      assert.ok(vues > 0, `${nom} : aucune commande vue dans ${portee}`);
      if (ici.length) {
        couvertes.push(...ici.map((c) => `${nom} : ${c}`));
        await capture(page, `lecteur-couvre-${nom}-${ecran.nom}`);
      }
      if (["collection", "configuration", "createur", "paquet-ouvert"].includes(nom)) await capture(page, `lecteur-${nom}-${ecran.nom}`);
      assert.deepEqual(erreurs, [], nom);
      assert.deepEqual(echecs, [], nom);
      await page.close();
    }
    assert.deepEqual(couvertes, []);
  });
