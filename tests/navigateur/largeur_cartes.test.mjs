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

// Une vitrine de 1 à 5 emplacements, tous remplis par la vraie route : au bureau, chaque carte a
// la largeur choisie ; au téléphone, celle des cartes de la collection (deux colonnes qui se
// partagent la rangée, jamais plus larges que la taille choisie), et une carte seule est au milieu.
test("une vitrine de 1 à 5 emplacements est dessinée comme les cartes de la page", async () => {
  const { page: reglage } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/`);
  const ids = await reglage.evaluate(() => [...document.querySelectorAll("#grille article.carte")].map((c) => Number(c.dataset.id)));
  const poster = (chemin, corps) => reglage.evaluate(([c, v]) => window.Tessilombe.outils.poster(c, v), [chemin, corps]);
  const ecarts = [];
  try {
    for (const largeur of [120, 220])
      for (let k = 1; k <= 5; k++) {
        await poster("/api/configuration", { valeurs: { PROFIL_EMPLACEMENTS: k } });
        await poster("/api/preferences", { LARGEUR_CARTE: largeur });
        for (let n = 1; n <= k; n++) await poster("/api/profil/carte", { vitrine: 1, emplacement: n, carte_id: ids[n - 1] });
        for (const ecran of ECRANS) {
          const { page } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/profil`, ecran);
          await page.locator(".vitrine__emplacement article.carte").first().waitFor();
          const mesure = await page.evaluate(() => {
            const ligne = document.querySelector('.vitrine[data-vitrine="1"] .vitrine__ligne');
            const boite = ligne.getBoundingClientRect();
            // Les deux colonnes se partagent la place que la vitrine donne à sa rangée.
            const vitrine = getComputedStyle(ligne.parentElement);
            const interieur = ligne.parentElement.clientWidth - parseFloat(vitrine.paddingLeft) - parseFloat(vitrine.paddingRight);
            const style = getComputedStyle(ligne);
            return {
              cartes: [...ligne.querySelectorAll("article.carte")].map((c) => {
                const r = c.getBoundingClientRect();
                return { largeur: r.width, milieu: r.left + r.width / 2 };
              }),
              milieu: boite.left + boite.width / 2,
              colonne: (interieur - parseFloat(style.columnGap)) / 2,
            };
          });
          const attendue = ecran.nom === "large" ? largeur : Math.min(largeur, mesure.colonne);
          const cas = `${k} emplacement(s), ${largeur} px, ${ecran.nom}`;
          if (mesure.cartes.length !== k) ecarts.push(`${cas} : ${mesure.cartes.length} cartes`);
          for (const carte of mesure.cartes)
            if (Math.abs(carte.largeur - attendue) > 0.5) ecarts.push(`${cas} : carte de ${carte.largeur} px au lieu de ${attendue}`);
          if (k === 1 && Math.abs(mesure.cartes[0].milieu - mesure.milieu) > 1)
            ecarts.push(`${cas} : carte seule à ${mesure.cartes[0].milieu - mesure.milieu} px du milieu`);
          if (largeur === 120 && [1, 3].includes(k)) await capture(page, `vitrine-${k}-${largeur}-${ecran.nom}`);
          await page.close();
        }
      }
  } finally {
    await poster("/api/configuration", { valeurs: { PROFIL_EMPLACEMENTS: 4 } });
    await reglage.close();
  }
  assert.deepEqual(ecarts, []);
});

// Sous des cartes de 120 px : les boutons de la corbeille gardent leur libellé dans leur bord,
// et un titre passe à la ligne entre ses mots (des mots courants, qui tiennent sur une ligne de
// la carte ; un mot plus long qu'elle se coupe forcément). Au téléphone, le curseur « Taille » n'est pas offert : il récrirait la largeur de
// l'ordinateur sans rien changer de visible.
test("des cartes étroites gardent leurs libellés, et le téléphone n'offre pas le curseur de taille", async () => {
  const TITRES = ["Napoléon Ier", "Révolution française", "Bataille d'Austerlitz", "Château de Versailles"];
  const { page: reglage } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/`);
  await reglage.evaluate(() => window.Tessilombe.outils.poster("/api/preferences", { LARGEUR_CARTE: 120 }));
  await reglage.close();
  const ecarts = [];
  for (const ecran of ECRANS) {
    const collection = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/`, ecran);
    await collection.page.locator("#grille article.carte").first().waitFor();
    // Au téléphone, les filtres sont repliés derrière leur bouton : on les ouvre.
    if (ecran.nom === "telephone") {
      await collection.page.locator("#outils-bascule").click();
      await collection.page.locator("#outils-contenu").waitFor();
    }
    const curseur = await collection.page.locator("#largeur-cartes").isVisible();
    if (curseur !== (ecran.nom === "large")) ecarts.push(`${ecran.nom} : curseur ${curseur ? "offert" : "absent"}`);
    await collection.page.close();

    const { page } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/corbeille`, ecran);
    await page.locator(".corbeille-actions button").first().waitFor();
    const mesure = await page.evaluate((titres) => {
      const debordes = [...document.querySelectorAll(".corbeille-actions button")]
        .filter((b) => b.scrollWidth > b.clientWidth)
        .map((b) => `${b.textContent} ${b.scrollWidth} > ${b.clientWidth}`);
      // Chaque mot d'un titre dans sa propre boîte : un mot coupé en fin de ligne en a deux.
      const titre = document.querySelector("#grille .carte__titre");
      const coupes = [];
      for (const texte of titres) {
        titre.replaceChildren(...texte.split(" ").flatMap((mot, i) => [i ? " " : "", Object.assign(document.createElement("span"), { textContent: mot })]));
        for (const mot of titre.querySelectorAll("span")) if (mot.getClientRects().length > 1) coupes.push(`${texte} : ${mot.textContent}`);
      }
      return { debordes, coupes };
    }, TITRES);
    for (const d of [...mesure.debordes, ...mesure.coupes]) ecarts.push(`${ecran.nom} : ${d}`);
    await capture(page, `corbeille-120-${ecran.nom}`);
    await page.close();
  }
  assert.deepEqual(ecarts, []);
});
