// Ce que les pages montrent est branché et dessiné, au bureau et au téléphone : l'image du paquet
// téléversée par son bouton et montrée dans l'aperçu du sachet, qui suit chaque réglage du paquet
// sans recharger ; la maquette de la disposition, dont chaque réglage déplace sa partie ; la date
// du dernier remplissage de la réserve relue sur place ; l'adresse et le titre du lecteur de
// musique qui suivent la page de son cadre ; la date des cartes qui se replie pas à pas ; la carte
// agrandie qui suit la souris ; et aucun bouton mort (étoile, agrandissement, exports) sur les
// pages qui n'en ont pas le script. Aucune boîte du navigateur (alert, confirm) ne s'ouvre.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, afterEach, before, beforeEach, describe, test } from "node:test";
import { animations_finies, capture, dossier_essai, lancer_page_essai, ouvrir_navigateur, ouvrir_page, png } from "./outils.mjs";

const ECRANS = [
  { nom: "bureau", largeur: 1280, hauteur: 800 },
  { nom: "telephone", largeur: 390, hauteur: 844 },
];

let navigateur;
let dossier;
before(async () => {
  navigateur = await ouvrir_navigateur();
  dossier = dossier_essai("branchements-");
});
after(async () => {
  await navigateur?.fermer();
});

// Une page ouverte dont toute boîte du navigateur fait échouer l'essai.
async function ouvrir(adresse, ecran) {
  const ouverte = await ouvrir_page(navigateur.contexte, adresse, ecran);
  ouverte.boites = [];
  ouverte.page.on("dialog", (boite) => {
    ouverte.boites.push(`${boite.type()} : ${boite.message()}`);
    boite.dismiss().catch(() => {});
  });
  return ouverte;
}

async function fermer({ page, erreurs, echecs, boites }) {
  assert.deepEqual(erreurs, []);
  assert.deepEqual(echecs, []);
  assert.deepEqual(boites, []);
  await page.close();
}

// Une image PNG en dégradé.
function degrade(largeur, hauteur) {
  return png(largeur, hauteur, (x, y) => [(x * 255) / largeur, (y * 255) / hauteur, 170, 255]);
}

// La boîte d'un élément et ce que la feuille de style en dit.
function boite(page, selecteur) {
  return page.locator(selecteur).first().evaluate((e) => {
    const r = e.getBoundingClientRect();
    const s = getComputedStyle(e);
    return {
      gauche: r.left, droite: r.right, haut: r.top, bas: r.bottom, largeur: r.width, hauteur: r.height,
      milieu: r.left + r.width / 2, display: s.display, direction: s.flexDirection, justifier: s.justifyContent,
      enroulement: s.flexWrap, ajustement: s.objectFit, rayon: s.borderRadius,
    };
  });
}

// Le fichier d'une capture d'un élément ou d'une zone, rangé avec les autres captures.
function fichier_capture(nom) {
  const dossier_captures = process.env.DOSSIER_CAPTURES || path.resolve("captures");
  mkdirSync(dossier_captures, { recursive: true });
  return path.join(dossier_captures, `${nom}.png`);
}

// Une capture de la zone qui couvre ces éléments, dans le dossier des captures (sans la barre
// d'enregistrement, qui flotte au bas de l'écran).
async function capture_zone(page, nom, selecteurs) {
  await page.locator(selecteurs[0]).evaluate((e) => e.scrollIntoView({ block: "start" }));
  const boites = await Promise.all(selecteurs.map((s) => page.locator(s).first().boundingBox()));
  const gauche = Math.max(0, Math.min(...boites.map((b) => b.x)) - 8);
  const haut = Math.max(0, Math.min(...boites.map((b) => b.y)) - 8);
  const droite = Math.max(...boites.map((b) => b.x + b.width)) + 8;
  const bas = Math.max(...boites.map((b) => b.y + b.height)) + 8;
  const fichier = fichier_capture(nom);
  await page.evaluate(() => document.getElementById("config-barre")?.style.setProperty("visibility", "hidden"));
  const taille = page.viewportSize();
  await page.screenshot({
    path: fichier,
    clip: { x: gauche, y: haut, width: Math.min(droite, taille.width) - gauche, height: Math.min(bas, taille.height) - haut },
  });
  await page.evaluate(() => document.getElementById("config-barre")?.style.removeProperty("visibility"));
}

describe("la configuration", () => {
  let serveur;
  before(async () => {
    serveur = await lancer_page_essai({}, ["--cartes", "3"]);
  });
  after(async () => {
    await serveur?.arreter();
  });
  const adresse = () => `${serveur.adresse}/configuration`;

  for (const ecran of ECRANS) {
    describe(`écran ${ecran.nom}`, () => {
      test("l'image du paquet se téléverse, se montre dans l'aperçu, se retire et se garde", async () => {
        const fichier = path.join(dossier, `paquet-${ecran.nom}.png`);
        writeFileSync(fichier, degrade(300, 200));
        const refuse = path.join(dossier, "pas-une-image.png");
        writeFileSync(refuse, "ceci n'est pas une image");
        const ouverte = await ouvrir(adresse(), ecran);
        const { page } = ouverte;
        const apercu = page.locator("#booster-apercu-paquet");
        const classique = apercu.locator('[data-variante="classique"]');
        const image = apercu.locator('[data-variante="image"]');
        assert.equal(await page.locator("#paquet-image-retirer").isVisible(), false);
        assert.ok(await classique.isVisible());

        // Un fichier refusé par le programme : sa phrase, et rien ne change.
        const refus = page.waitForResponse((r) => r.url().endsWith("/api/booster/image"));
        await page.setInputFiles("#paquet-image-fichier", refuse);
        assert.equal((await refus).status(), 400);
        await page.waitForFunction(() => document.getElementById("paquet-image-etat").dataset.genre === "erreur");
        // Le refus attendu, que Chromium écrit aussi dans sa console.
        ouverte.echecs.splice(0);
        ouverte.erreurs.splice(0);
        assert.match(await page.locator("#paquet-image-etat").innerText(), /^Image refusée : .+\.$/);
        assert.equal(await page.inputValue("#p-BOOSTER_IMAGE"), "");
        assert.equal(await page.inputValue("#p-BOOSTER_THEME"), "classique");

        // Plus de 5 Mo : refusé sur place, sans rien envoyer.
        const lourd = path.join(dossier, "lourd.png");
        writeFileSync(lourd, Buffer.alloc(5 * 1024 * 1024 + 1));
        let envois = 0;
        const compter = (r) => (envois += r.url().endsWith("/api/booster/image") ? 1 : 0);
        page.on("request", compter);
        await page.setInputFiles("#paquet-image-fichier", lourd);
        await page.waitForFunction(() => document.getElementById("paquet-image-etat").textContent.includes("5 Mo"));
        assert.equal(await page.locator("#paquet-image-etat").innerText(), "Image refusée : image vide ou trop lourde (5 Mo au maximum).");
        page.off("request", compter);
        assert.equal(envois, 0);

        await page.setInputFiles("#paquet-image-fichier", fichier);
        await page.waitForFunction(() => document.getElementById("paquet-image-etat").textContent.startsWith("Image reçue"));
        assert.equal(
          await page.locator("#paquet-image-etat").innerText(),
          "Image reçue (300 × 200 px) : le style « Image personnalisée » est choisi. Enregistre pour la garder.",
        );
        const url = await page.inputValue("#p-BOOSTER_IMAGE");
        assert.match(url, /^\/image\/[0-9a-f]+\.png$/);
        assert.equal(await page.inputValue("#p-BOOSTER_THEME"), "image");
        assert.ok(await page.locator("#paquet-image-retirer").isVisible());
        assert.equal(await classique.isVisible(), false);
        assert.ok(await image.isVisible());
        const fond = image.locator("[data-booster-fond]");
        assert.equal(await fond.getAttribute("src"), url);
        await page.waitForFunction(() => document.querySelector("[data-booster-fond]").naturalWidth === 300);
        // La forme « proportions de l'image » prend celles de l'image : 3 / 2.
        const corps = await boite(page, '#booster-apercu-paquet [data-variante="image"]');
        assert.ok(Math.abs(corps.largeur / corps.hauteur - 1.5) < 0.02, JSON.stringify(corps));
        await capture_zone(page, `branchements-paquet-image-${ecran.nom}`, ["#paquet-image", "#booster-apercu"]);

        // Retirer : le sachet classique revient ; puis l'image de nouveau, et enregistrée.
        await page.click("#paquet-image-retirer");
        assert.equal(await page.inputValue("#p-BOOSTER_IMAGE"), "");
        assert.equal(await page.inputValue("#p-BOOSTER_THEME"), "classique");
        assert.ok(await classique.isVisible());
        assert.equal(await image.isVisible(), false);
        assert.equal(await page.locator("#paquet-image-retirer").isVisible(), false);
        assert.equal(await page.locator("#paquet-image-etat").innerText(), "Image retirée : enregistre pour confirmer.");

        await page.setInputFiles("#paquet-image-fichier", fichier);
        await page.waitForFunction(() => document.getElementById("p-BOOSTER_IMAGE").value !== "");
        const enregistre = page.waitForResponse((r) => r.url().endsWith("/api/configuration"));
        await page.click("#config-enregistrer");
        assert.equal((await enregistre).status(), 200);
        await page.reload();
        assert.equal(await page.inputValue("#p-BOOSTER_IMAGE"), url);
        assert.ok(await image.isVisible());
        assert.equal(await classique.isVisible(), false);
        assert.ok(await page.locator("#paquet-image-retirer").isVisible());
        // Remis comme avant pour l'essai suivant.
        await page.click("#paquet-image-retirer");
        const remis = page.waitForResponse((r) => r.url().endsWith("/api/configuration"));
        await page.click("#config-enregistrer");
        assert.equal((await remis).status(), 200);
        await fermer(ouverte);
      });

      test("l'aperçu du sachet suit chaque réglage du paquet sans recharger", async () => {
        const ouverte = await ouvrir(adresse(), ecran);
        const { page } = ouverte;
        const P = "#booster-apercu-paquet";
        const sachet = `${P} [data-variante="classique"] .booster`;
        await page.selectOption("#p-BOOSTER_THEME", "cosmos");
        assert.equal(await page.getAttribute(sachet, "data-booster"), "cosmos");
        // Sans image, le style « Image personnalisée » montre le sachet classique violet.
        await page.selectOption("#p-BOOSTER_THEME", "image");
        assert.equal(await page.getAttribute(sachet, "data-booster"), "classique");
        assert.ok(await page.locator(`${P} [data-variante="classique"]`).isVisible());
        await page.selectOption("#p-BOOSTER_THEME", "or");
        for (const [texte, classe] of [
          ["Court", "booster__texte--xl"],
          ["Seize caractères", "booster__texte--l"],
          ["Un texte de dix-sept ou plus", "booster__texte--m"],
          ["Un texte bien plus long que vingt-neuf", "booster__texte--s"],
        ]) {
          await page.fill("#p-BOOSTER_TEXTE", texte);
          const marque = page.locator(`${P} [data-booster-texte]`);
          assert.equal(await marque.textContent(), texte);
          assert.ok((await marque.getAttribute("class")).split(" ").includes(classe), `${texte} : ${classe}`);
          assert.equal(await page.locator(`${P} [data-booster-texte-image]`).textContent(), texte);
        }
        await page.fill("#p-BOOSTER_TEXTE", "Mon paquet");
        for (const animation of ["rotation", "battement", "aucune", "explosion"]) {
          await page.selectOption("#p-BOOSTER_ANIMATION", animation);
          assert.equal(await page.getAttribute(P, "data-animation"), animation);
        }
        // Les effets de la souris sur le sachet sont ceux de la page.
        await page.selectOption("#p-BOOSTER_SURVOL", "zoom");
        await page.selectOption("#p-BOOSTER_REPOS", "respiration");
        assert.equal(await page.getAttribute("html", "data-paquet-survol"), "zoom");
        assert.equal(await page.getAttribute("html", "data-paquet-repos"), "respiration");

        // « Tester l'animation » joue l'ouverture : le sachet part puis revient.
        const phases = page.evaluate(
          (selecteur) =>
            new Promise((resoudre) => {
              const vues = [];
              const paquet = document.querySelector(selecteur);
              new MutationObserver(() => {
                vues.push(paquet.dataset.phase || "");
                if (!paquet.dataset.phase) resoudre(vues);
              }).observe(paquet, { attributes: true, attributeFilter: ["data-phase"] });
            }),
          P,
        );
        await page.click("#booster-tester");
        assert.deepEqual(await phases, ["attente", "sortie", "parti", "retour", ""]);
        assert.equal(await page.locator("#booster-tester").isEnabled(), true);

        // L'image : forme, cadrage et ce qu'on place dessus.
        writeFileSync(path.join(dossier, `apercu-${ecran.nom}.png`), degrade(300, 200));
        await page.setInputFiles("#paquet-image-fichier", path.join(dossier, `apercu-${ecran.nom}.png`));
        await page.waitForFunction(() => document.getElementById("p-BOOSTER_THEME").value === "image");
        const corps = `${P} [data-variante="image"]`;
        for (const [forme, rapport] of [["carre", 1], ["horizontal", 7 / 5], ["vertical", 5 / 7], ["rond", 1]]) {
          await page.selectOption("#p-BOOSTER_FORME", forme);
          assert.equal(await page.getAttribute(corps, "data-forme"), forme);
          const b = await boite(page, corps);
          assert.ok(Math.abs(b.largeur / b.hauteur - rapport) < 0.02, `${forme} : ${JSON.stringify(b)}`);
        }
        assert.notEqual((await boite(page, `${corps} .booster`)).rayon, "0px");
        for (const [ajustement, attendu] of [["entier", "contain"], ["recadrer", "cover"]]) {
          await page.selectOption("#p-BOOSTER_AJUSTEMENT", ajustement);
          assert.equal(await page.getAttribute(corps, "data-ajustement"), ajustement);
          assert.equal((await boite(page, `${corps} [data-booster-fond]`)).ajustement, attendu);
        }
        const texte_image = page.locator(`${P} [data-booster-texte-image]`);
        await page.selectOption("#p-BOOSTER_IMAGE_CONTENU", "texte");
        assert.ok(await texte_image.isVisible());
        assert.equal(await texte_image.textContent(), "Mon paquet");
        await capture_zone(page, `branchements-apercu-texte-${ecran.nom}`, ["#booster-apercu"]);
        await page.selectOption("#p-BOOSTER_IMAGE_CONTENU", "rien");
        assert.equal(await texte_image.isVisible(), false);
        assert.equal(await page.locator(`${P} [data-booster-marque-image]`).isVisible(), false);
        // Sans logo, « Le logo du jeu » ne place rien, pas même le texte.
        await page.selectOption("#p-BOOSTER_IMAGE_CONTENU", "logo");
        assert.equal(await texte_image.isVisible(), false);
        assert.equal(await page.locator(`${P} [data-booster-logo-image]`).isVisible(), false);
        await fermer(ouverte);
      });

      test("la maquette de la disposition dessine ses huit réglages", async () => {
        const ouverte = await ouvrir(adresse(), ecran);
        const { page } = ouverte;
        const M = "#dispo-apercu";
        const choisir = async (nom, valeur) => {
          await page.selectOption(`#p-${nom}`, valeur);
          return page;
        };
        const b = (s) => boite(page, `${M} ${s}`);

        // Position du menu.
        await choisir("MENU_POSITION", "centre");
        let titre = await b(".dispo-apercu__titre");
        let menu = await b(".dispo-apercu__menu");
        assert.ok(menu.haut >= titre.bas - 0.5, "centré : le menu sous le titre");
        await choisir("MENU_POSITION", "droite");
        titre = await b(".dispo-apercu__titre");
        menu = await b(".dispo-apercu__menu");
        assert.ok(menu.gauche >= titre.droite - 0.5 && menu.haut < titre.bas, "à droite : le menu à côté du titre");
        await choisir("MENU_POSITION", "lateral");
        menu = await b(".dispo-apercu__menu");
        const cartes = await b(".dispo-apercu__cartes");
        assert.equal(await page.getAttribute(M, "data-menu-pos"), "lateral");
        assert.equal(menu.direction, "column");
        assert.ok(menu.droite <= cartes.gauche + 0.5 && menu.hauteur > cartes.hauteur / 2, "latéral : une colonne à gauche");

        // Style du menu : la largeur des boutons, ou le seul bouton « ☰ Menu ».
        await choisir("MENU_POSITION", "centre");
        const largeurs = {};
        for (const style of ["complet", "compact", "icones"]) {
          await choisir("MENU_STYLE", style);
          largeurs[style] = (await b(".dispo-bouton")).largeur;
          assert.equal((await b(".dispo-apercu__menu u")).display, "none");
        }
        assert.ok(largeurs.complet > largeurs.compact && largeurs.compact > largeurs.icones, JSON.stringify(largeurs));
        await choisir("MENU_STYLE", "replie");
        assert.equal((await b(".dispo-bouton")).display, "none");
        assert.ok((await b(".dispo-apercu__menu u")).largeur > 0);

        // La barre d'outils : compacte sur une ligne, centrée, à gauche en colonne, repliable.
        await choisir("BARRE_OUTILS", "compacte");
        let barre = await b(".dispo-apercu__barre");
        assert.deepEqual([barre.enroulement, barre.justifier], ["nowrap", "center"]);
        assert.equal((await b(".dispo-apercu__bascule")).display, "none");
        await choisir("BARRE_OUTILS", "centree");
        barre = await b(".dispo-apercu__barre");
        assert.deepEqual([barre.enroulement, barre.justifier], ["wrap", "center"]);
        assert.equal((await b(".dispo-apercu__rangs")).justifier, "center");
        await choisir("BARRE_OUTILS", "gauche");
        assert.equal((await b(".dispo-apercu__barre")).direction, "column");
        await choisir("BARRE_OUTILS", "repliable");
        assert.equal((await b(".dispo-apercu__barre")).display, "none");
        const bascule = await b(".dispo-apercu__bascule i");
        assert.ok(bascule.largeur > 20 && bascule.hauteur > 5, JSON.stringify(bascule));

        // Le paquet : de plus en plus petit, texte dessous ou à côté.
        const hauteurs = {};
        for (const [position, a_cote] of [["normal", false], ["remonte", true], ["mini", false], ["compact", true]]) {
          await choisir("PAQUET_POSITION", position);
          const sachet = await b(".dispo-sachet");
          const texte = await b(".dispo-apercu__paquet b");
          hauteurs[position] = sachet.hauteur;
          assert.equal(texte.gauche >= sachet.droite, a_cote, `${position} : texte ${a_cote ? "à côté" : "dessous"}`);
        }
        assert.ok(
          hauteurs.normal > hauteurs.remonte && hauteurs.remonte > hauteurs.mini && hauteurs.mini > hauteurs.compact,
          JSON.stringify(hauteurs),
        );

        // Le logo.
        const place_logo = async (valeur) => {
          await choisir("LOGO_ALIGNEMENT", valeur);
          return { logo: await b(".dispo-logo"), lignes: await b(".dispo-apercu__titre span"), titre: await b(".dispo-apercu__titre") };
        };
        let p = await place_logo("gauche");
        assert.ok(p.logo.droite <= p.lignes.gauche && p.logo.gauche - p.titre.gauche < 1);
        p = await place_logo("droite");
        assert.ok(p.logo.gauche >= p.lignes.droite && p.titre.droite - p.logo.droite < 1);
        p = await place_logo("centre");
        assert.ok(p.logo.bas <= p.lignes.haut && Math.abs(p.logo.milieu - p.titre.milieu) < 1);
        for (const valeur of ["gauche-centre", "droite-centre"]) {
          p = await place_logo(valeur);
          const bloc = (Math.min(p.logo.gauche, p.lignes.gauche) + Math.max(p.logo.droite, p.lignes.droite)) / 2;
          assert.ok(Math.abs(bloc - p.titre.milieu) < 1, `${valeur} : le bloc au milieu`);
          assert.equal(p.logo.gauche < p.lignes.gauche, valeur === "gauche-centre");
        }
        await choisir("MENU_POSITION", "lateral");
        p = await place_logo("menu");
        menu = await b(".dispo-apercu__menu");
        assert.ok(p.logo.bas <= menu.haut && p.logo.droite <= p.lignes.gauche, "au-dessus du menu, dans sa colonne");

        // Le titre, la biographie et la ligne d'informations : trois alignements.
        await choisir("MENU_POSITION", "centre");
        await choisir("LOGO_ALIGNEMENT", "gauche");
        for (const [nom, rang] of [["TITRE_ALIGNEMENT", 1], ["BIO_ALIGNEMENT", 2], ["INFOS_ALIGNEMENT", 3]]) {
          const ligne = `.dispo-apercu__titre b:nth-child(${rang})`;
          for (const valeur of ["gauche", "centre", "droite"]) {
            await choisir(nom, valeur);
            const l = await b(ligne);
            const zone = await b(".dispo-apercu__titre span");
            const ecart = { gauche: l.gauche - zone.gauche, centre: l.milieu - zone.milieu, droite: zone.droite - l.droite }[valeur];
            assert.ok(Math.abs(ecart) < 1, `${nom} ${valeur} : ${ecart}`);
          }
        }
        // Le ↺ remet la valeur de départ, et la maquette la suit.
        await page.click('[data-reinit="MENU_STYLE"]');
        assert.equal(await page.getAttribute(M, "data-menu"), "compact");
        await page.locator(M).scrollIntoViewIfNeeded();
        await choisir("BARRE_OUTILS", "gauche");
        await choisir("PAQUET_POSITION", "remonte");
        await choisir("MENU_POSITION", "lateral");
        await page.locator(M).screenshot({ path: fichier_capture(`branchements-maquette-${ecran.nom}`) });
        await fermer(ouverte);
      });
    });
  }

  test("la date du dernier remplissage de la réserve se relit sur place", async () => {
    const ouverte = await ouvrir(adresse());
    const { page } = ouverte;
    assert.equal(await page.locator("#reserve-remplissage").innerText(), "jamais");
    // La vraie réponse du programme, avec un remplissage à une heure connue de cet ordinateur.
    const instant = new Date(2026, 10, 5, 14, 7, 30);
    await page.route("**/api/reserve", async (route) => {
      const reponse = await route.fetch();
      const etat = await reponse.json();
      assert.ok("dernier_remplissage" in etat);
      await route.fulfill({ response: reponse, json: { ...etat, dernier_remplissage: instant.getTime() / 1000 } });
    });
    await page.waitForFunction(() => document.getElementById("reserve-remplissage").textContent !== "jamais");
    assert.equal(await page.locator("#reserve-remplissage").innerText(), "05/11/2026 à 14:07");
    await fermer(ouverte);
  });

  test("une image de paquet enregistrée dont le fichier a disparu laisse le sachet classique", async () => {
    const perdue = await lancer_page_essai(
      { BOOSTER_THEME: "image", BOOSTER_IMAGE: `/image/${"0".repeat(32)}.png` },
      ["--cartes", "1"],
    );
    try {
      const ouverte = await ouvrir(`${perdue.adresse}/configuration`);
      const { page } = ouverte;
      const P = "#booster-apercu-paquet";
      assert.equal(await page.inputValue("#p-BOOSTER_IMAGE"), `/image/${"0".repeat(32)}.png`);
      assert.ok(await page.locator(`${P} [data-variante="classique"]`).isVisible());
      assert.equal(await page.locator(`${P} [data-variante="image"]`).isVisible(), false);
      assert.equal(await page.getAttribute(`${P} .booster`, "data-booster"), "classique");
      assert.equal(await page.locator("#paquet-image-retirer").isVisible(), false);
      // Un réglage changé redessine l'aperçu sans aller chercher l'image perdue.
      await page.fill("#p-BOOSTER_TEXTE", "Toujours là");
      assert.ok(await page.locator(`${P} [data-variante="classique"]`).isVisible());
      await fermer(ouverte);
    } finally {
      await perdue.arreter();
    }
  });

  test("avec un logo, le sachet le porte, et l'image le porte quand on le demande", async () => {
    const logo = path.join(dossier, "logo.png");
    writeFileSync(logo, degrade(64, 64));
    const image = path.join(dossier, "paquet-logo.png");
    writeFileSync(image, degrade(200, 300));
    const avec_logo = await lancer_page_essai({}, ["--cartes", "1", "--deposer", `logo/logo.png=${logo}`]);
    try {
      const ouverte = await ouvrir(`${avec_logo.adresse}/configuration`);
      const { page } = ouverte;
      const P = "#booster-apercu-paquet";
      assert.ok(await page.locator(`${P} [data-booster-logo]`).isVisible());
      await page.fill("#p-BOOSTER_TEXTE", "Caché par le logo");
      assert.equal(await page.locator(`${P} [data-booster-texte]`).isVisible(), false);
      await page.setInputFiles("#paquet-image-fichier", image);
      await page.waitForFunction(() => document.getElementById("p-BOOSTER_THEME").value === "image");
      for (const [contenu, montre] of [["logo", "[data-booster-logo-image]"], ["texte", "[data-booster-texte-image]"]]) {
        await page.selectOption("#p-BOOSTER_IMAGE_CONTENU", contenu);
        assert.ok(await page.locator(`${P} ${montre}`).isVisible(), contenu);
        const autre = montre === "[data-booster-logo-image]" ? "[data-booster-texte-image]" : "[data-booster-logo-image]";
        assert.equal(await page.locator(`${P} ${autre}`).isVisible(), false, contenu);
      }
      await page.selectOption("#p-BOOSTER_IMAGE_CONTENU", "logo");
      await page.waitForFunction(() => document.querySelector("[data-booster-logo-image]").naturalWidth === 64);
      await capture_zone(page, "branchements-apercu-logo", ["#booster-apercu"]);
      await fermer(ouverte);
    } finally {
      await avec_logo.arreter();
    }
  });

  test("les cartes d'exemple des rangs n'ont pas de bouton mort", async () => {
    const ouverte = await ouvrir(adresse());
    const { page } = ouverte;
    const exemples = page.locator(".palier__apercu article.carte");
    assert.ok((await exemples.count()) >= 7);
    const visibles = await page.evaluate(() =>
      [...document.querySelectorAll(".palier__apercu article.carte :is(button, .carte__selection)")]
        .filter((e) => e.getClientRects().length > 0)
        .map((e) => e.className),
    );
    assert.deepEqual(visibles, []);
    await fermer(ouverte);
  });
});

describe("le lecteur de musique", () => {
  let serveur;
  before(async () => {
    serveur = await lancer_page_essai({}, ["--cartes", "3", "--musique"]);
  });
  after(async () => {
    await serveur?.arreter();
  });

  test("l'adresse et le titre de l'onglet suivent la page du cadre", async () => {
    const ouverte = await ouvrir(`${serveur.adresse}/`);
    const { page } = ouverte;
    assert.ok(await page.locator("body.lecteur iframe#cadre").isVisible());
    const dans_le_cadre = page.frameLocator("#cadre");
    await dans_le_cadre.locator("#grille article.carte").first().waitFor();
    const suit = async (chemin) => {
      await page.waitForFunction((voulu) => location.pathname + location.search === voulu, chemin);
      const titre_cadre = await page.locator("#cadre").evaluate((f) => f.contentDocument.title);
      await page.waitForFunction((t) => document.title === t, titre_cadre);
      return titre_cadre;
    };
    const titre_collection = await suit("/");

    // Un lien suivi dans le cadre.
    await dans_le_cadre.locator('a[href="/paquets"]').first().click();
    const titre_paquets = await suit("/paquets");
    assert.equal(page.url(), `${serveur.adresse}/paquets`);
    assert.ok(titre_paquets.length > 0);
    assert.equal(await page.locator("body.lecteur .musique").count(), 1, "le lecteur reste en place");

    // Une adresse changée sans recharger, puis un titre changé.
    await page.locator("#cadre").evaluate((f) => f.contentWindow.history.pushState({}, "", "/paquets?essai=1#bas"));
    await page.waitForFunction(() => location.search === "?essai=1" && location.hash === "#bas");
    await page.locator("#cadre").evaluate((f) => (f.contentDocument.title = "Titre changé"));
    await page.waitForFunction(() => document.title === "Titre changé");

    // « Précédent » remonte l'historique du cadre, et l'adresse du haut avec lui.
    await page.goBack();
    await page.waitForFunction(() => location.search === "");
    await page.goBack();
    await suit("/");
    assert.equal(await page.title(), titre_collection);
    await capture(page, "branchements-lecteur");
    await fermer(ouverte);
  });
});

describe("les cartes", () => {
  let serveur;
  before(async () => {
    serveur = await lancer_page_essai({ ANIMATION_ZOOM: "tilt" }, ["--cartes", "3", "--corbeille", "1"]);
  });
  after(async () => {
    await serveur?.arreter();
  });

  for (const ecran of ECRANS) {
    test(`la date se replie pas à pas sur une carte étroite (${ecran.nom})`, async () => {
      const ouverte = await ouvrir(`${serveur.adresse}/`, ecran);
      const { page } = ouverte;
      const etats = [];
      // Des pas de 10 px : chaque palier (date entière, sans l'année, l'heure seule) en a au moins un.
      for (let largeur = 300; largeur >= 120; largeur -= 10) {
        await page.evaluate((l) => (document.querySelector("#grille").style.gridTemplateColumns = `repeat(auto-fill, ${l}px)`), largeur);
        etats.push(
          await page.locator("#grille article.carte").first().evaluate((carte, l) => {
            const pied = carte.querySelector(".carte__pied").getBoundingClientRect();
            const temps = carte.querySelector(".carte__horodatage");
            const heure = temps.querySelector(":scope > span:last-child").getBoundingClientRect();
            const vu = (s) => temps.querySelector(s).getClientRects().length > 0;
            const r = temps.getBoundingClientRect();
            return {
              largeur: l,
              annee: vu(".carte__horodatage-annee"),
              date: vu(".carte__horodatage-date"),
              heure: heure.width > 0,
              dedans: r.left >= pied.left - 0.5 && r.right <= pied.right + 0.5,
              texte: temps.innerText.trim(),
            };
          }, largeur),
        );
      }
      const message = JSON.stringify(etats);
      assert.ok(etats.every((e) => e.heure && e.dedans), message);
      // L'année part avant la date, jamais l'inverse, et une carte plus étroite n'en montre pas plus.
      assert.ok(etats.every((e) => e.date || !e.annee), message);
      for (let i = 1; i < etats.length; ++i) {
        assert.ok(etats[i].annee <= etats[i - 1].annee && etats[i].date <= etats[i - 1].date, message);
      }
      assert.ok(etats[0].annee && etats[0].date, message);
      assert.ok(!etats.at(-1).annee && !etats.at(-1).date, message);
      assert.ok(etats.some((e) => e.date && !e.annee), message);
      // À la largeur de la page, l'heure se voit (au téléphone aussi).
      await page.evaluate(() => document.querySelector("#grille").style.removeProperty("grid-template-columns"));
      const heure = page.locator("#grille article.carte .carte__horodatage").first();
      assert.ok(await heure.isVisible());
      assert.match(await heure.innerText(), /\d\d:\d\d:\d\d$/);
      await page.locator("#grille article.carte").first().screenshot({ path: fichier_capture(`branchements-carte-${ecran.nom}`) });
      await fermer(ouverte);
    });
  }

  test("la carte agrandie « suit la souris » quand l'animation le demande", async () => {
    const ouverte = await ouvrir(`${serveur.adresse}/`);
    const { page } = ouverte;
    assert.equal(await page.getAttribute("html", "data-anim-zoom"), "tilt");
    await page.locator("#grille article.carte .carte__zoom").first().click();
    const carte = page.locator("#apercu-scene article.carte");
    await carte.waitFor();
    await animations_finies(page);
    const r = await carte.boundingBox();
    await page.mouse.move(r.x + r.width * 0.9, r.y + r.height * 0.15, { steps: 4 });
    // Pointeur en haut à droite : la carte tourne autour de ses deux axes. La bascule suit le
    // pointeur par une transition : on attend qu'elle soit assez penchée, pas sa première image.
    await page
      .waitForFunction(() => {
        const t = getComputedStyle(document.querySelector("#apercu-scene article.carte")).transform;
        if (!t.startsWith("matrix3d(")) return false;
        const m = new DOMMatrix(t);
        return Math.abs(m.m13) > 0.05 && Math.abs(m.m23) > 0.05;
      })
      .catch(() => {});
    const penchee = await carte.evaluate((c) => new DOMMatrix(getComputedStyle(c).transform));
    assert.ok(Math.abs(penchee.m13) > 0.05 && Math.abs(penchee.m23) > 0.05, JSON.stringify(penchee));
    await capture(page, "branchements-tilt");
    await page.keyboard.press("Escape");
    await fermer(ouverte);
  });

  for (const ecran of ECRANS) {
    test(`la corbeille ne montre ni étoile, ni agrandissement, ni export (${ecran.nom})`, async () => {
      const ouverte = await ouvrir(`${serveur.adresse}/corbeille`, ecran);
      const { page } = ouverte;
      const carte = page.locator("#grille article.carte").first();
      await carte.waitFor();
      for (const classe of ["carte__favori", "carte__zoom", "carte__sauver", "carte__pdf", "carte__word"])
        assert.equal(await carte.locator(`.${classe}`).isVisible(), false, classe);
      assert.ok(await carte.locator(".carte__case").isVisible() || await carte.locator(".carte__selection").isVisible());
      await capture(page, `branchements-corbeille-${ecran.nom}`);
      await fermer(ouverte);
    });
  }
});

describe("la recherche", () => {
  // Un serveur par essai : le programme refuse deux recherches dans la même seconde.
  let serveur;
  beforeEach(async () => {
    serveur = await lancer_page_essai({ RECHERCHE_MAX_RESULTATS: 5 }, ["--wikipedia"]);
  });
  afterEach(async () => {
    await serveur?.arreter();
  });

  for (const ecran of ECRANS) {
    test(`un résultat n'a pas d'étoile, ni d'export quand ses icônes sont éteintes, et s'agrandit (${ecran.nom})`, async () => {
      const ouverte = await ouvrir(`${serveur.adresse}/recherche`, ecran);
      const { page } = ouverte;
      await page.fill("#recherche-texte", "Lyon");
      await page.press("#recherche-texte", "Enter");
      const lyon = page.locator('#grille article.carte[data-titre="Lyon"]');
      await lyon.waitFor();
      await page.waitForFunction(() => !document.querySelector("#grille [data-a-completer]"));
      assert.equal(await lyon.getAttribute("data-sans-etoile"), "1");
      for (const classe of ["carte__favori", "carte__sauver", "carte__pdf", "carte__word"])
        assert.equal(await lyon.locator(`.${classe}`).isVisible(), false, classe);
      await animations_finies(page);
      await capture(page, `branchements-recherche-${ecran.nom}`);
      await lyon.locator(".carte__zoom").click();
      const agrandie = page.locator("#apercu-scene article.carte");
      await agrandie.waitFor();
      assert.equal(await agrandie.locator(".carte__favori").isVisible(), false);
      assert.equal(await agrandie.locator(".carte__sauver").isVisible(), false);
      await page.keyboard.press("Escape");
      await fermer(ouverte);
    });
  }
});
