// Ce qui doit se lire et se toucher partout : la marque « toi » de sa propre ligne du Hall et
// l'étiquette « avancé » de la configuration atteignent 4,5:1 sur chaque palette (lues dans les
// feuilles de style, sombres comme claires) ; chaque entrée du menu de la configuration se touche
// en son centre, page en haut, musique éteinte ou allumée, au bureau et au téléphone (la barre
// « Enregistrer » n'est jamais dessus).
import assert from "node:assert/strict";
import { test } from "node:test";
import { ECRANS, capture, choisir_pseudo, contraste, couleurs_sous, lancer_page_essai, navigateur_du_fichier, ouvrir_page } from "./outils.mjs";

const fichier = navigateur_du_fichier();

// Toutes les palettes que les feuilles de la page déclarent.
function palettes(page) {
  return page.evaluate(() => {
    const codes = new Set();
    for (const feuille of document.styleSheets)
      for (const regle of feuille.cssRules)
        for (const selecteur of (regle.selectorText || "").split(",")) {
          const code = /^:root\[data-theme="([a-z0-9-]+)"\]$/.exec(selecteur.trim());
          if (code) codes.add(code[1]);
        }
    return [...codes];
  });
}

// Le plus faible contraste du texte de la pastille `selecteur` avec les pixels de son fond.
async function contraste_de_pastille(page, selecteur) {
  const element = page.locator(selecteur).first();
  await element.waitFor();
  const couleur = await element.evaluate((e) => getComputedStyle(e).color);
  const transparent = await page.addStyleTag({ content: `${selecteur} { color: transparent !important; }` });
  const fonds = await couleurs_sous(element, { pastille: true });
  await transparent.evaluate((style) => style.remove());
  return Math.min(...fonds.map((fond) => contraste(couleur, fond)));
}

test("« toi » et « avancé » se lisent sur chaque palette", async () => {
  const serveur = await lancer_page_essai({}, ["--cartes", "2", "--pairs", "--sans-tor"]);
  try {
    const { page } = await ouvrir_page(fichier.navigateur.contexte, `${serveur.adresse}/hall`);
    await choisir_pseudo(page, "Camille");
    await page.locator(".hall__pair--moi .hall__etiquette-moi").waitFor();
    await page.goto(`${serveur.adresse}/configuration`, { waitUntil: "load" });
    const themes = await palettes(page);
    assert.ok(themes.includes("sombre") && themes.includes("clair") && themes.length >= 10, `palettes : ${themes}`);
    const faibles = [];
    for (const theme of themes) {
      await page.evaluate((nom) => Tessilombe.outils.poster("/api/configuration", { valeurs: { THEME_SITE: nom } }), theme);
      for (const [chemin, selecteur] of [
        ["/hall", ".hall__pair--moi .hall__etiquette-moi"],
        ["/configuration", ".panneau__etiquette"],
      ]) {
        await page.goto(`${serveur.adresse}${chemin}`, { waitUntil: "load" });
        assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
        const rapport = await contraste_de_pastille(page, selecteur);
        if (rapport < 4.5) faibles.push(`${theme} ${selecteur} ${rapport.toFixed(2)}`);
        if (["clair", "sombre"].includes(theme)) await page.locator(selecteur).first().screenshot({ path: await capture(page, `pastille-${theme}-${chemin.slice(1)}`) });
      }
    }
    assert.deepEqual(faibles, []);
    await page.close();
  } finally {
    await serveur.arreter();
  }
});

// Les entrées du menu que la page ne laisse pas toucher en leur centre, page tout en haut.
function entrees_couvertes(cadre) {
  return cadre.evaluate(() => {
    window.scrollTo({ top: 0, behavior: "instant" });
    const nom = (e) => (e ? `${e.tagName.toLowerCase()}${e.id ? `#${e.id}` : ""}${[...e.classList].map((c) => `.${c}`).join("")}` : "rien");
    return [...document.querySelectorAll(".config-nav a")].flatMap((entree) => {
      const b = entree.getBoundingClientRect();
      const touchee = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
      return touchee && entree.contains(touchee) ? [] : [`${entree.textContent.trim()} → ${nom(touchee)}`];
    });
  });
}

for (const musique of [false, true])
  test(`chaque entrée du menu de la configuration se touche en son centre (musique ${musique ? "allumée" : "éteinte"})`, async () => {
    const serveur = await lancer_page_essai({}, ["--cartes", "2", ...(musique ? ["--musique"] : [])]);
    try {
      const couvertes = [];
      for (const ecran of ECRANS) {
        const { page, erreurs, echecs } = await ouvrir_page(fichier.navigateur.contexte, `${serveur.adresse}/configuration`, ecran);
        const cadre = musique ? page.frames().find((f) => f !== page.mainFrame()) : page.mainFrame();
        assert.ok(cadre, "la page du lecteur a son cadre");
        await cadre.waitForLoadState("load");
        await cadre.locator(".config-nav a").first().waitFor();
        assert.ok((await cadre.locator(".config-nav a").count()) >= 12);
        couvertes.push(...(await entrees_couvertes(cadre)).map((c) => `${ecran.nom} : ${c}`));
        await capture(page, `configuration-menu-${musique ? "musique" : "silence"}-${ecran.nom}`);
        assert.deepEqual(erreurs, []);
        assert.deepEqual(echecs, []);
        await page.close();
      }
      assert.deepEqual(couvertes, []);
    } finally {
      await serveur.arreter();
    }
  });
