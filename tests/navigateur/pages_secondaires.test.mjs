// Les pages de la corbeille, de la recherche, du profil et du créateur dans Chromium, utilisées
// comme une personne le ferait : restaurer et supprimer des cartes jetées, chercher un article et
// le rapatrier, nommer une vitrine, y poser une carte puis la retirer, mettre une carte exposée
// aux favoris, cadrer une photo de profil, créer une carte et l'habiller d'un calque full-art.
// Aucune erreur de console ; captures au bureau et au téléphone.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { animations_finies, capture, lancer_page_essai, ouvrir_navigateur, ouvrir_page, png } from "./outils.mjs";

const TELEPHONE = { largeur: 390, hauteur: 844 };

let navigateur;
let dossier;
before(async () => {
  navigateur = await ouvrir_navigateur();
  dossier = mkdtempSync(path.join(tmpdir(), "tessilombe-secondaires-"));
});
after(async () => {
  await navigateur?.fermer();
  rmSync(dossier, { recursive: true, force: true });
});

function fichier(nom, octets) {
  const chemin = path.join(dossier, nom);
  writeFileSync(chemin, octets);
  return chemin;
}

// Un coucher de soleil en dégradé, plus large que haut.
const paysage = () =>
  png(160, 100, (x, y) => (Math.hypot(x - 110, y - 40) < 18 ? [255, 214, 90, 255] : [40 + y, 60 + x / 2, 150 - y / 2, 255]));
// Une étoile dorée sur fond transparent : le calque de devant.
const etoile = () =>
  png(120, 160, (x, y) => (Math.abs(x - 60) + Math.abs(y - 50) < 34 ? [255, 200, 40, 230] : [0, 0, 0, 0]));

function sans_erreur(erreurs, echecs) {
  assert.deepEqual(erreurs, []);
  assert.deepEqual(echecs, []);
}

function texte(page, selecteur) {
  return page.locator(selecteur).innerText();
}

describe("corbeille", () => {
  let serveur;
  before(async () => {
    serveur = await lancer_page_essai({ CARTES_PAR_PAGE: 25 }, ["--cartes", "40", "--corbeille", "30"]);
  });
  after(async () => {
    await serveur?.arreter();
  });

  test("une carte se restaure, deux cochées se suppriment, la page suit sans recharger", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/corbeille`);
    page.on("dialog", (d) => d.accept());
    assert.equal(await page.locator("#grille article.carte").count(), 25);
    assert.equal(await texte(page, "#corbeille-intro"), "30 cartes dans la corbeille.");
    assert.equal(await texte(page, ".entete__page"), "CORBEILLE");
    assert.match(await page.locator(".carte__supprimee").first().innerText(), /^Supprimée le \d\d\/\d\d$/);
    await capture(page, "corbeille-bureau");

    const premiere = page.locator("#grille article.carte").first();
    const id = await premiere.getAttribute("data-id");
    await page.locator(".corbeille-actions__restaurer").first().click();
    await page.waitForFunction((i) => !document.querySelector(`#grille article.carte[data-id="${i}"]`), id);
    assert.equal(await texte(page, "#corbeille-intro"), "29 cartes dans la corbeille.");
    assert.equal(await texte(page, "#corbeille-nombre"), "(29)");

    const cases = page.locator("#grille .carte__case");
    await cases.nth(0).check();
    await cases.nth(1).check();
    assert.equal(await texte(page, "#corbeille-selection"), "2 cartes sélectionnées");
    await page.click("#corbeille-supprimer-selection");
    await page.click("#confirmation-oui");
    await page.waitForFunction(() => document.getElementById("corbeille-intro").textContent.startsWith("27 "));
    await page.waitForFunction(() => document.querySelectorAll("#grille article.carte").length === 22);

    // La carte restaurée est de retour dans la collection ; les deux autres n'existent plus.
    const collection = await page.evaluate(() => fetch("/").then((r) => r.text()));
    assert.ok(collection.includes(`data-id="${id}"`));
    await page.reload({ waitUntil: "load" });
    assert.equal(await texte(page, "#corbeille-intro"), "27 cartes dans la corbeille.");
    assert.equal(await page.locator("#pagination a.pagination__lien").count() > 0, true);
    sans_erreur(erreurs, echecs);
  });

  test("le menu de la corbeille met « Restaurer tout » en avant, reste à l'écran et ferme la liste des catégories", async () => {
    for (const ecran of [{ largeur: 1280, hauteur: 800 }, TELEPHONE]) {
      const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, serveur.adresse, ecran);
      if (await page.locator("#outils-bascule").isVisible()) await page.click("#outils-bascule");
      await page.locator("#selection-mode").click();
      await page.locator("#selection-categories summary").click();
      assert.equal(await page.locator("#selection-categories").evaluate((d) => d.open), true);
      if (await page.locator("label.menu-bascule").isVisible()) await page.click("label.menu-bascule");
      await page.click("#corbeille-bouton");
      await page.locator("#corbeille-info").waitFor({ state: "visible" });
      assert.equal(await page.locator("#selection-categories").evaluate((d) => d.open), false);
      // Le menu et la barre de sélection glissent en place : on attend la fin de leurs transitions,
      // puis que les deux boutons soient dessus (sur une machine chargée, une transition peut
      // n'avoir pas encore commencé quand on les compte) ; au-delà, la mesure dit ce qui les couvre.
      await animations_finies(page);
      await page
        .waitForFunction(
          () =>
            ["corbeille-restaurer", "corbeille-vider"].every((id) => {
              const b = document.getElementById(id);
              const r = b.getBoundingClientRect();
              return b.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
            }),
          null,
          { timeout: 10000 },
        )
        .catch(() => {});
      const boutons = await page.evaluate(() => {
        const lire = (id) => {
          const b = document.getElementById(id);
          const r = b.getBoundingClientRect();
          const style = getComputedStyle(b);
          return {
            x: r.left,
            y: r.top,
            fond: style.backgroundColor,
            dessus: b.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)),
            couvert_par: document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.outerHTML.slice(0, 120),
            dedans: r.left >= 0 && r.right <= innerWidth && r.top >= 0 && r.bottom <= innerHeight,
          };
        };
        return { restaurer: lire("corbeille-restaurer"), supprimer: lire("corbeille-vider") };
      });
      const { restaurer, supprimer } = boutons;
      assert.ok(restaurer.y < supprimer.y || (restaurer.y === supprimer.y && restaurer.x < supprimer.x), JSON.stringify(boutons));
      assert.equal(supprimer.fond, "rgba(0, 0, 0, 0)");
      assert.notEqual(restaurer.fond, "rgba(0, 0, 0, 0)");
      for (const b of [restaurer, supprimer]) assert.deepEqual([b.dessus, b.dedans], [true, true], JSON.stringify(boutons));
      await capture(page, `corbeille-menu-${ecran.largeur}`);
      sans_erreur(erreurs, echecs);
      await page.close();
    }
  });

  test("en mode sélection, un clic sur le corps d'une carte la coche puis la décoche", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, serveur.adresse, TELEPHONE);
    await page.click("#outils-bascule");
    await page.locator("#selection-mode").click();
    const carte = page.locator("#grille article.carte").nth(1);
    await carte.locator(".carte__corps").scrollIntoViewIfNeeded();
    const corps = await carte.locator(".carte__corps").boundingBox();
    const x = corps.x + corps.width / 2;
    const y = corps.y + corps.height / 2;
    assert.equal(await page.evaluate(([a, b]) => document.elementFromPoint(a, b).closest(".carte__corps") !== null, [x, y]), true);
    await page.mouse.click(x, y);
    assert.equal(await carte.locator(".carte__case").isChecked(), true);
    assert.equal(await texte(page, "#selection-compte"), "1 carte sélectionnée");
    await page.mouse.click(x, y);
    assert.equal(await carte.locator(".carte__case").isChecked(), false);
    assert.equal(await texte(page, "#selection-compte"), "Aucune carte sélectionnée");
    sans_erreur(erreurs, echecs);
    await page.close();
  });

  test("au téléphone, puis la corbeille vidée depuis l'en-tête montre son message", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/corbeille`, TELEPHONE);
    page.on("dialog", (d) => d.accept());
    await capture(page, "corbeille-telephone");
    await page.click("label.menu-bascule");
    await page.click("#corbeille-bouton");
    await page.click("#corbeille-vider");
    await Promise.all([page.waitForEvent("load"), page.click("#confirmation-oui")]);
    assert.equal(await page.locator("#corbeille-vide").isVisible(), true);
    assert.equal(await page.locator("#corbeille-contenu").isVisible(), false);
    assert.equal(await texte(page, "#corbeille-intro"), "La corbeille est vide.");
    await capture(page, "corbeille-vide-telephone");
    sans_erreur(erreurs, echecs);
  });
});

describe("recherche", () => {
  let serveur;
  before(async () => {
    serveur = await lancer_page_essai({ RECHERCHE_MAX_RESULTATS: 5 }, ["--wikipedia"]);
  });
  after(async () => {
    await serveur?.arreter();
  });

  test("un article cherché se coche et rejoint la collection", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/recherche`);
    assert.equal(await page.locator("#grille article.carte").count(), 0);
    assert.equal(await page.locator("body").getAttribute("data-maximum"), "5");
    await page.fill("#recherche-texte", "Lyon");
    await page.press("#recherche-texte", "Enter");
    await page.waitForFunction(() => document.getElementById("recherche-etat").textContent.includes("pour « Lyon »"));
    const lyon = page.locator('#grille article.carte[data-titre="Lyon"]');
    assert.equal(await lyon.count(), 1);
    // Les cartes encore à compléter sont redemandées et remplacées sur place.
    await page.waitForFunction(() => !document.querySelector("#grille [data-a-completer]"));
    await animations_finies(page);
    await capture(page, "recherche-resultats-bureau");

    await lyon.locator(".carte__case").check();
    assert.equal(await texte(page, "#recherche-selection"), "1 carte cochée");
    await page.click("#recherche-importer");
    await page.locator(".notice", { hasText: "1 carte ajoutée à ta collection." }).waitFor();
    assert.equal(await lyon.locator(".carte__possede").innerText(), "✓ Dans ta collection");
    assert.equal(await lyon.locator(".carte__case").isChecked(), false);
    const collection = await page.evaluate(() => fetch("/").then((r) => r.text()));
    assert.ok(collection.includes('data-titre="Lyon"'));
    sans_erreur(erreurs, echecs);
  });

  test("au téléphone", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/recherche`, TELEPHONE);
    await page.fill("#recherche-texte", "Paris");
    await page.click("#recherche-lancer");
    await page.locator('#grille article.carte[data-titre="Paris"]').waitFor();
    await page.waitForFunction(() => !document.querySelector("#grille [data-a-completer]"));
    await animations_finies(page);
    await capture(page, "recherche-telephone");
    sans_erreur(erreurs, echecs);
  });
});

describe("profil", () => {
  let serveur;
  before(async () => {
    serveur = await lancer_page_essai({ PROFIL_VITRINES: 2, PROFIL_EMPLACEMENTS: 4 }, ["--cartes", "12", "--vitrine"]);
  });
  after(async () => {
    await serveur?.arreter();
  });

  test("sans photo, le cercle montre une croix dessinée, sans caractère qui manquerait aux polices", async () => {
    for (const ecran of [{ largeur: 1280, hauteur: 800 }, TELEPHONE]) {
      const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/profil`, ecran);
      const plus = await page.locator(".profil-photo__plus").evaluate((e) => {
        const barre = (pseudo) => {
          const s = getComputedStyle(e, pseudo);
          return { contenu: s.content, fond: s.backgroundColor, transform: s.transform };
        };
        const r = e.getBoundingClientRect();
        const cercle = e.closest(".profil-photo__cercle").getBoundingClientRect();
        return {
          texte: e.textContent,
          avant: barre("::before"),
          apres: barre("::after"),
          taille: [Math.round(r.width), Math.round(r.height)],
          dans_le_cercle: r.left > cercle.left && r.right < cercle.right && r.top > cercle.top && r.bottom < cercle.bottom,
        };
      });
      assert.equal(plus.texte, "");
      assert.ok(plus.taille[0] >= 20 && plus.taille[1] >= 20, JSON.stringify(plus));
      assert.equal(plus.dans_le_cercle, true);
      for (const barre of [plus.avant, plus.apres]) {
        assert.equal(barre.contenu, '""');
        assert.notEqual(barre.fond, "rgba(0, 0, 0, 0)");
      }
      assert.notEqual(plus.apres.transform, "none");
      await capture(page, `profil-sans-photo-${ecran.largeur}`);
      sans_erreur(erreurs, echecs);
      await page.close();
    }
  });

  test("vitrines, titre enregistré et sélecteur de cartes", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/profil`);
    assert.equal(await texte(page, "#infos"), "12 cartes dans la collection · 2 exposées en vitrine");
    assert.equal(await page.locator('.vitrine[data-vitrine="1"] article.carte.carte--vitrine').count(), 2);
    assert.equal(await page.locator(".vitrine__emplacement--vide").count(), 6);
    assert.equal(await page.locator("#profil-total").innerText(), "12");
    await animations_finies(page);
    await capture(page, "profil-bureau");

    const titre = page.locator('.vitrine[data-vitrine="2"] .vitrine__titre');
    await titre.fill("Voyages 🌍");
    await titre.press("Enter");
    await page.locator('.vitrine[data-vitrine="2"] .vitrine__etat', { hasText: "Enregistré ✓" }).waitFor();

    await page.locator('.vitrine[data-vitrine="2"] .vitrine__ajouter').first().click();
    await page.waitForFunction(() => document.querySelectorAll("#selecteur-grille .choix-carte").length === 12);
    assert.equal(await page.locator("#selecteur").isVisible(), true);
    assert.equal(await page.locator('#selecteur-grille [data-placee="1"]').count(), 2);
    await page.fill("#selecteur-recherche", "numéro 7");
    await page.waitForFunction(() => document.querySelectorAll("#selecteur-grille .choix-carte").length === 1);
    await page.fill("#selecteur-recherche", "");
    await page.locator('#selecteur-rangs [data-rarete="L"]').click();
    await page.waitForFunction(() => document.querySelectorAll("#selecteur-grille .choix-carte").length === 2);
    await capture(page, "profil-selecteur");
    await page.keyboard.press("Escape");
    assert.equal(await page.locator("#selecteur").isVisible(), false);

    await page.reload({ waitUntil: "load" });
    assert.equal(await titre.inputValue(), "Voyages 🌍");
    sans_erreur(erreurs, echecs);
  });

  test("l'éditeur cadre une photo, l'enregistre et partage son carré", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/profil`);
    assert.equal(await page.locator("#profil-photo").getAttribute("data-existe"), "0");
    await page.click("#profil-photo-modifier");
    assert.equal(await page.locator("#photo-editeur").isVisible(), true);
    await page.setInputFiles("#photo-fichier", fichier("paysage.png", paysage()));
    await page.locator("#photo-image").waitFor({ state: "visible" });
    await page.locator("#photo-zoom").fill("2");
    const cercle = await page.locator("#photo-cercle").boundingBox();
    await page.mouse.move(cercle.x + cercle.width / 2, cercle.y + cercle.height / 2);
    await page.mouse.down();
    await page.mouse.move(cercle.x + cercle.width / 2 + 40, cercle.y + cercle.height / 2, { steps: 4 });
    await page.mouse.up();
    await capture(page, "profil-photo-editeur");
    await page.click("#photo-enregistrer");
    await page.waitForFunction(() => document.getElementById("profil-photo").dataset.existe === "1");
    await page.waitForFunction(() => document.getElementById("profil-photo").dataset.partage === "1");
    const avatar = page.locator("#profil-photo");
    assert.equal(await avatar.getAttribute("data-zoom"), "2");
    assert.ok(Number(await avatar.getAttribute("data-x")) < 50, "l'image glissée vers la droite montre sa gauche");
    assert.equal(await page.locator("#photo-editeur").isVisible(), false);

    // Le carré partagé est à jour : une page neuve ne le refait pas.
    await page.reload({ waitUntil: "load" });
    assert.equal(await page.locator("#profil-photo").getAttribute("data-partage"), "1");
    await page.locator(".profil-photo__image").evaluate((image) => image.decode());
    await capture(page, "profil-avec-photo");
    sans_erreur(erreurs, echecs);
  });

  test("une carte choisie dans le sélecteur se pose, reste au rechargement, puis se retire", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/profil`);
    const emplacement = '.vitrine__emplacement[data-vitrine="2"][data-emplacement="3"]';
    const posee = page.locator(`${emplacement} article.carte.carte--vitrine`);
    assert.equal(await posee.count(), 0);
    await page.locator(`${emplacement} .vitrine__ajouter`).click();
    await page.fill("#selecteur-recherche", "numéro 7");
    await page.waitForFunction(() => document.querySelectorAll("#selecteur-grille .choix-carte").length === 1);
    await page.locator('#selecteur-grille button[aria-label="Choisir « Ville d\'essai numéro 7 »"]').click();
    await posee.waitFor();
    assert.equal(await page.locator("#selecteur").isVisible(), false);
    assert.equal(await posee.locator(".carte__titre").innerText(), "Ville d'essai numéro 7");
    assert.equal(await texte(page, "#infos"), "12 cartes dans la collection · 3 exposées en vitrine");
    // Le bouton « Changer » de l'emplacement posé reprend le focus.
    assert.equal(await page.evaluate((s) => document.activeElement.closest(s) !== null, emplacement), true);
    await animations_finies(page);
    // Le halo du fond est fixe : la capture de toute la page se prend d'en haut.
    await page.evaluate(() => window.scrollTo(0, 0));
    await capture(page, "profil-vitrine-posee-bureau");

    await page.reload({ waitUntil: "load" });
    assert.equal(await posee.locator(".carte__titre").innerText(), "Ville d'essai numéro 7");
    const telephone = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/profil`, TELEPHONE);
    await animations_finies(telephone.page);
    await capture(telephone.page, "profil-vitrine-posee-telephone");
    await telephone.page.close();
    sans_erreur(telephone.erreurs, telephone.echecs);

    await page.locator(`${emplacement} .vitrine__retirer`).click();
    await page.locator(`${emplacement}.vitrine__emplacement--vide`).waitFor();
    assert.equal(await texte(page, "#infos"), "12 cartes dans la collection · 2 exposées en vitrine");
    await page.reload({ waitUntil: "load" });
    assert.equal(await page.locator(`${emplacement}.vitrine__emplacement--vide`).count(), 1);
    sans_erreur(erreurs, echecs);
  });

  test("l'étoile d'une carte en vitrine la met aux favoris et l'en retire", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/profil`);
    const etoile = page.locator('.vitrine__emplacement[data-vitrine="1"][data-emplacement="1"] .carte__favori');
    assert.equal(await etoile.getAttribute("aria-pressed"), "false");
    await etoile.click();
    await page.waitForFunction(
      () => document.querySelector('[data-vitrine="1"][data-emplacement="1"] .carte__favori').getAttribute("aria-pressed") === "true",
    );
    assert.equal(await etoile.getAttribute("aria-label"), "Retirer des favoris");
    await page.reload({ waitUntil: "load" });
    assert.equal(await etoile.getAttribute("aria-pressed"), "true");
    await etoile.click();
    await page.waitForFunction(
      () => document.querySelector('[data-vitrine="1"][data-emplacement="1"] .carte__favori').getAttribute("aria-pressed") === "false",
    );
    await page.reload({ waitUntil: "load" });
    assert.equal(await etoile.getAttribute("aria-pressed"), "false");
    sans_erreur(erreurs, echecs);
  });

  test("au téléphone", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/profil`, TELEPHONE);
    await animations_finies(page);
    await capture(page, "profil-telephone");
    sans_erreur(erreurs, echecs);
  });
});

describe("créateur", () => {
  let serveur;
  before(async () => {
    const calque = fichier("etoile.png", etoile());
    serveur = await lancer_page_essai({}, ["--cartes", "3", "--deposer", `zuul/etoile.png=${calque}`]);
  });
  after(async () => {
    await serveur?.arreter();
  });

  test("une carte faite à la main rejoint la collection puis reçoit un calque full-art", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/createur`);
    const natives = [];
    page.on("dialog", (d) => {
      natives.push(d.message());
      d.dismiss();
    });
    const apercu = page.locator("#createur-apercu article.carte");
    assert.equal(await apercu.locator(".carte__titre").innerText(), "Titre de la carte");
    assert.equal(await page.locator("#createur-palier option:checked").innerText(), "Personnalisée (PERSO) — thème de base");

    await page.fill("#createur-titre", "Ma carte maison");
    await page.fill("#createur-sous-titre", "Un coucher de soleil");
    await page.fill("#createur-description", "Vue depuis la colline, un soir d'été.");
    await page.fill("#createur-surnom", "Camille");
    await page.selectOption("#createur-palier", "L");
    await page.setInputFiles("#createur-image", fichier("soleil.png", paysage()));
    await page.waitForFunction(() => {
      const carte = document.querySelector("#createur-apercu article.carte");
      return carte && carte.dataset.rarete === "PERSO" && carte.querySelector(".carte__titre").textContent === "Ma carte maison" && carte.querySelector("img");
    });
    assert.equal(await texte(page, "[data-compte-pour=createur-titre]"), "15 / 80");
    await animations_finies(page);
    await capture(page, "createur-bureau");

    await page.click("#createur-ajouter");
    await page.locator(".notice", { hasText: "Carte « Ma carte maison » ajoutée à ta collection." }).waitFor();

    const choix = page.locator('#fa-grille button[aria-label="Choisir « Ma carte maison »"]');
    await choix.click();
    await page.selectOption("#fa-zuul", "etoile");
    await page.locator('#fa-effets input[value="holo"]').check();
    await page.locator("#fa-apercu article.carte img.fa__zuul").waitFor();
    assert.equal(await page.locator("#fa-appliquer").isEnabled(), true);
    // La confirmation est une boîte de la page : l'annuler n'applique rien.
    await page.click("#fa-appliquer");
    await page.locator("#fa-confirmation[open]").waitFor();
    await page.keyboard.press("Escape");
    await page.locator("#fa-confirmation:not([open])").waitFor({ state: "attached" });
    assert.equal(await page.locator("#fa-appliquer").isEnabled(), true);
    await page.click("#fa-appliquer");
    await page.locator("#fa-confirmation[open]").waitFor();
    await capture(page, "createur-fullart-confirmation");
    await page.click("#fa-confirmer");
    await page.locator("#fa-message", { hasText: "Full-art appliqué" }).waitFor();
    await page.locator('#fa-grille button[aria-label="Choisir « Ma carte maison »"][data-fullart="1"]').waitFor();
    await animations_finies(page);
    await page.locator("#fullart").scrollIntoViewIfNeeded();
    await capture(page, "createur-fullart");

    const collection = await page.evaluate(() => fetch("/").then((r) => r.text()));
    assert.ok(collection.includes('data-fa-zuul="etoile"'));
    assert.deepEqual(natives, []);
    sans_erreur(erreurs, echecs);
  });

  test("au téléphone", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/createur`, TELEPHONE);
    await animations_finies(page);
    await capture(page, "createur-telephone");
    sans_erreur(erreurs, echecs);
  });

  for (const [nom, ecran] of [
    ["bureau", undefined],
    ["telephone", TELEPHONE],
  ]) {
    test(`« Tout effacer » demande avant de perdre une carte écrite à la main (${nom})`, async () => {
      const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/createur`, ecran);
      const boite = page.locator("dialog.confirmation");
      const titre_apercu = page.locator("#createur-apercu article.carte .carte__titre");
      const champs = () =>
        page.evaluate(() => ["createur-titre", "createur-description", "createur-palier"].map((id) => document.getElementById(id).value));
      // Rien à perdre : le formulaire vide s'efface sans question.
      await page.click("#createur-vider");
      assert.equal(await boite.count(), 0);

      await page.fill("#createur-titre", "Écrite à la main");
      await page.fill("#createur-description", "Trois lignes qu'on ne veut pas retaper.");
      await page.selectOption("#createur-palier", "L");
      await titre_apercu.filter({ hasText: "Écrite à la main" }).waitFor();
      const remplis = await champs();
      // « Annuler », Échap ou un clic à côté : rien n'est effacé.
      const refus = [() => page.click("#confirmation-annuler"), () => page.keyboard.press("Escape"), () => page.mouse.click(5, 5)];
      for (const [i, refuser] of refus.entries()) {
        await page.click("#createur-vider");
        await boite.waitFor();
        assert.equal(await boite.locator(".confirmation__texte").innerText(), "Effacer la carte en cours ? Ce que tu as écrit et choisi sera perdu.");
        assert.equal(await page.locator("#confirmation-oui").innerText(), "Tout effacer");
        if (i === 0) await capture(page, `createur-tout-effacer-${nom}`);
        await refuser();
        await boite.waitFor({ state: "detached" });
        assert.deepEqual(await champs(), remplis);
      }
      await page.click("#createur-vider");
      await page.click("#confirmation-oui");
      await boite.waitFor({ state: "detached" });
      assert.deepEqual(await champs(), ["", "", ""]);
      await titre_apercu.filter({ hasText: "Titre de la carte" }).waitFor();

      // Une carte ajoutée telle quelle est dans la collection : l'effacer ne demande rien ; une
      // retouche après l'ajout, si.
      await page.fill("#createur-titre", "Déjà rangée");
      await page.click("#createur-ajouter");
      await page.locator(".notice", { hasText: "Carte « Déjà rangée » ajoutée à ta collection." }).waitFor();
      await page.click("#createur-vider");
      assert.equal(await boite.count(), 0);
      assert.deepEqual(await champs(), ["", "", ""]);
      await page.fill("#createur-titre", "Rangée puis retouchée");
      await page.click("#createur-ajouter");
      await page.locator(".notice", { hasText: "Carte « Rangée puis retouchée » ajoutée à ta collection." }).waitFor();
      await page.fill("#createur-description", "Une retouche.");
      await page.click("#createur-vider");
      await boite.waitFor();
      await page.click("#confirmation-annuler");
      assert.equal(await page.inputValue("#createur-description"), "Une retouche.");
      sans_erreur(erreurs, echecs);
      await page.close();
    });
  }

  test("le nom du rang de la carte faite à la main se lit en entier dans la collection", async () => {
    const createur = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/createur`);
    await createur.page.fill("#createur-titre", "Au thème de base");
    await createur.page.click("#createur-ajouter");
    await createur.page.locator(".notice", { hasText: "Carte « Au thème de base » ajoutée à ta collection." }).waitFor();
    await createur.page.close();
    for (const ecran of [{ largeur: 1280, hauteur: 800 }, TELEPHONE]) {
      const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, serveur.adresse, ecran);
      const rang = page.locator('#grille article.carte[data-titre="Au thème de base"] .carte__rang');
      const mesure = await rang.evaluate((r) => ({
        texte: r.textContent,
        coupe: r.scrollWidth > r.clientWidth + 0.5,
        dedans: r.getBoundingClientRect().right <= r.closest("article").getBoundingClientRect().right,
      }));
      assert.deepEqual(mesure, { texte: "Personnalisée", coupe: false, dedans: true });
      await capture(page, `createur-collection-${ecran.largeur}`);
      sans_erreur(erreurs, echecs);
      await page.close();
    }
  });
});
