// Ce que rencontre un nouvel utilisateur, sur grand écran et sur téléphone : aucune page n'est
// plus large que l'écran d'un téléphone (même avec de longs choix dans les listes), les liens des
// palettes claires se lisent, le message de bienvenue propose de ne plus s'afficher, et un vieil
// onglet (jeton d'un lancement passé) dit en français de recharger la page. Le haut-parleur de
// la musique : lecteur.test.mjs.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { ECRANS, capture, contraste, couleurs_sous, lancer_page_essai, navigateur_du_fichier, ouvrir_page } from "./outils.mjs";

const fichier = navigateur_du_fichier();

// Les listes de la collection reçoivent un choix très long, comme une catégorie au long nom : la
// liste se resserre dans l'écran au lieu de l'élargir.
const CHOIX_LONG = "Personnalités de la Révolution française et du Premier Empire (12)";

describe("sur un téléphone, rien n'est plus large que l'écran", () => {
  // « jamais » garde la disposition d'un grand écran, resserrée dans 390 px.
  for (const disposition of ["auto", "jamais"]) {
    test(`chaque page tient dans 390 px (disposition de téléphone « ${disposition} »)`, async () => {
      const serveur = await lancer_page_essai({ CARTES_PAR_PAGE: 5, MOBILE_MODE: disposition }, ["--cartes", "12", "--categories"]);
      const larges = [];
      try {
        for (const chemin of ["/", "/paquets", "/configuration", "/createur", "/hall", "/recherche", "/profil", "/corbeille"]) {
          const { page, erreurs } = await ouvrir_page(fichier.navigateur.contexte, `${serveur.adresse}${chemin}`, {
            largeur: 390,
            hauteur: 844,
          });
          const bascule = page.locator("#outils-bascule");
          if (await bascule.isVisible()) await bascule.click();
          await page.evaluate((texte) => {
            for (const liste of document.querySelectorAll("main select")) liste.append(new Option(texte, "@long"));
          }, CHOIX_LONG);
          const largeur = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
          if (largeur > 0) {
            larges.push(`${chemin} +${largeur}`);
            await capture(page, `trop-large${chemin.replace(/\//g, "-")}-${disposition}`);
          }
          if (chemin === "/") await capture(page, `collection-filtres-telephone-${disposition}`);
          assert.deepEqual(erreurs, [], chemin);
          await page.close();
        }
      } finally {
        await serveur.arreter();
      }
      assert.deepEqual(larges, []);
    });
  }
});

describe("le message de bienvenue et un vieil onglet", () => {
  test("le message propose de ne plus s'afficher, et la case éteint son réglage", async () => {
    const serveur = await lancer_page_essai({ ACCUEIL_AFFICHER: true }, ["--cartes", "3"]);
    try {
      const accueil = await ouvrir_page(fichier.navigateur.contexte, serveur.adresse);
      await accueil.page.locator(".accueil[role=dialog]").waitFor({ state: "visible" });
      for (const ecran of ECRANS) {
        await accueil.page.setViewportSize({ width: ecran.largeur, height: ecran.hauteur });
        await capture(accueil.page, `accueil-choix-${ecran.nom}`);
      }
      await accueil.page.getByLabel("Ne plus afficher ce message").check();
      const envoi = accueil.page.waitForRequest((r) => r.url().endsWith("/api/configuration"));
      await accueil.page.getByRole("button", { name: "C'est parti !" }).click();
      assert.deepEqual(JSON.parse((await envoi).postData()), { valeurs: { ACCUEIL_AFFICHER: false } });
      await accueil.page.locator("#notices .notice", { hasText: "ne s'affichera plus" }).waitFor();
      assert.deepEqual(accueil.erreurs, []);
      await accueil.page.close();
      const { page, erreurs, echecs } = await ouvrir_page(fichier.navigateur.contexte, `${serveur.adresse}/configuration`);
      assert.equal(await page.locator("#p-ACCUEIL_AFFICHER").isChecked(), false);
      assert.deepEqual(erreurs, []);
      assert.deepEqual(echecs, []);
      await page.close();
    } finally {
      await serveur.arreter();
    }
  });

  test("une action d'un onglet d'un lancement passé dit de recharger la page", async () => {
    const serveur = await lancer_page_essai({}, ["--cartes", "3"]);
    try {
      for (const ecran of ECRANS) {
        const { page } = await ouvrir_page(fichier.navigateur.contexte, serveur.adresse, ecran);
        // Le jeton de la page n'est plus celui du programme, comme après un redémarrage.
        await page.evaluate(() => (document.querySelector('meta[name="jeton"]').content = "jeton-du-lancement-passe"));
        await page.locator("article.carte .carte__favori").first().click();
        const notice = page.locator("#notices .notice--erreur");
        await notice.waitFor();
        assert.equal(
          await notice.innerText(),
          "Le programme a redémarré depuis l'ouverture de cette page : recharge-la (touche F5) pour continuer.",
        );
        await capture(page, `vieil-onglet-${ecran.nom}`);
        await page.close();
      }
    } finally {
      await serveur.arreter();
    }
  });
});

// Les palettes claires, lues dans les feuilles de la page (toute règle d'une palette qui dit
// « color-scheme: light ») : une palette ajoutée est mesurée sans qu'on pense à la nommer ici.
function palettes_claires(page) {
  return page.evaluate(() => {
    const codes = new Set();
    for (const feuille of document.styleSheets)
      for (const regle of feuille.cssRules) {
        const code = /^:root\[data-theme="([a-z0-9-]+)"\]$/.exec(regle.selectorText || "");
        if (code && regle.style.getPropertyValue("color-scheme").trim() === "light") codes.add(code[1]);
      }
    return [...codes];
  });
}

// Le plus faible contraste de chaque lien de texte (hors cartes) avec les pixels qui sont sous
// lui : le fond de la page, ses lueurs et son motif, le fond d'une barre qui le porte. Le texte
// des liens rendu transparent, la capture de la boîte d'un lien ne montre que son fond.
async function contrastes_des_liens(page) {
  const liens = await page.evaluate(() =>
    [...document.querySelectorAll("a")]
      .filter((a) => {
        const style = getComputedStyle(a);
        const boite = a.getBoundingClientRect();
        return (
          !a.closest(".carte") &&
          boite.width > 0 &&
          boite.bottom + window.scrollY > 0 &&
          style.backgroundColor === "rgba(0, 0, 0, 0)" &&
          style.backgroundImage === "none"
        );
      })
      .map((a, rang) => {
        a.dataset.essaiLien = String(rang);
        return { rang, texte: a.textContent.trim(), couleur: getComputedStyle(a).color };
      }),
  );
  const transparent = await page.addStyleTag({
    content: "a { color: transparent !important; text-decoration-color: transparent !important; outline: none !important; }",
  });
  const mesures = [];
  for (const lien of liens) {
    const fonds = await couleurs_sous(page.locator(`[data-essai-lien="${lien.rang}"]`));
    const pire = fonds.reduce((a, b) => (contraste(lien.couleur, b) < contraste(lien.couleur, a) ? b : a));
    mesures.push({ texte: lien.texte, couleur: lien.couleur, fond: pire, rapport: contraste(lien.couleur, pire) });
  }
  await transparent.evaluate((style) => style.remove());
  await page.evaluate(() => document.querySelectorAll("[data-essai-lien]").forEach((a) => delete a.dataset.essaiLien));
  return mesures;
}

test("les liens se lisent sur chaque palette claire, sur tous les fonds où ils sont posés", async () => {
  const serveur = await lancer_page_essai({ THEME_SITE: "clair" }, ["--cartes", "2"]);
  try {
    // Une page ne porte que la règle de sa palette ; celle de la configuration les porte toutes.
    const { page } = await ouvrir_page(fichier.navigateur.contexte, `${serveur.adresse}/configuration`);
    const themes = await palettes_claires(page);
    assert.ok(themes.includes("clair") && themes.length >= 7, `palettes claires : ${themes}`);
    const faibles = [];
    for (const theme of themes) {
      await page.evaluate((nom) => Tessilombe.outils.poster("/api/configuration", { valeurs: { THEME_SITE: nom } }), theme);
      await page.goto(serveur.adresse, { waitUntil: "load" });
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
      // La liste des catégories de la barre de sélection, ouverte sur les cartes, porte un lien
      // vers la configuration.
      await page.locator("#selection-mode").click();
      await page.locator("#selection-categories summary").click();
      await page.locator(".barre-selection__vide a").waitFor();
      const mesures = await contrastes_des_liens(page);
      // Les cinq liens du pied et celui de la barre.
      assert.ok(mesures.length >= 6, `${theme} : ${mesures.length} liens mesurés`);
      for (const m of mesures)
        if (m.rapport < 4.5) faibles.push(`${theme} « ${m.texte} » ${m.rapport.toFixed(2)} (${m.couleur} sur ${m.fond})`);
      if (theme === "jeu-societe") {
        await page.locator(".pied-page").scrollIntoViewIfNeeded();
        await page.locator(".pied-page").screenshot({ path: await capture(page, "pied-jeu-societe-large") });
      }
    }
    assert.deepEqual(faibles, []);
    await page.close();
  } finally {
    await serveur.arreter();
  }
});
