// La page de configuration dans Chromium, sur grand écran et sur téléphone : aucune erreur de
// console, le menu des sections, les noms des rangs entiers dans l'aperçu, un rang modifié qui
// change sa carte d'exemple et sa part, une valeur de départ rétablie, un thème essayé, une
// catégorie ajoutée ; puis l'enregistrement d'un réglage de chaque genre par la vraie route, relu
// après rechargement.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { capture, lancer_page_essai, ouvrir_navigateur, ouvrir_page } from "./outils.mjs";

const ECRANS = [
  { nom: "large", largeur: 1280, hauteur: 800 },
  { nom: "telephone", largeur: 390, hauteur: 844 },
];

let navigateur;
let serveur;
before(async () => {
  navigateur = await ouvrir_navigateur();
  serveur = await lancer_page_essai({}, ["--cartes", "6"]);
});
after(async () => {
  await serveur?.arreter();
  await navigateur?.fermer();
});

const adresse = () => `${serveur.adresse}/configuration`;

function debordement(page) {
  return page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
}

for (const ecran of ECRANS) {
  describe(`écran ${ecran.nom}`, () => {
    test("la page montre ses seize sections et son menu sans erreur", async () => {
      const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, adresse(), ecran);
      assert.deepEqual(erreurs, []);
      assert.deepEqual(echecs, []);
      assert.equal(await page.locator("section.panneau[id^=groupe-]").count(), 16);
      assert.equal(await page.locator("#config-nav a[data-section]").count(), 16);
      assert.equal(await page.locator("article.palier").count(), 7);
      assert.ok((await debordement(page)) <= 0);
      assert.equal(await page.locator(".entete__page").textContent(), "Configuration");
      const lecture_seule = await page.locator(".lecture-seule dd").allTextContents();
      assert.ok(lecture_seule.includes("Oui"), lecture_seule.join(" | "));
      assert.ok(!lecture_seule.some((t) => /^(True|False)$/.test(t)));
      await capture(page, `configuration-${ecran.nom}`);
      await page.locator("#groupe-raretes").scrollIntoViewIfNeeded();
      await capture(page, `configuration-rangs-${ecran.nom}`);
      await page.close();
    });

    test("les noms des rangs tiennent sur les cartes étroites de l'aperçu", async () => {
      const { page, erreurs } = await ouvrir_page(navigateur.contexte, adresse(), ecran);
      const noms = await page.locator(".palier__apercu .carte__rang").evaluateAll((rangs) =>
        rangs.map((r) => ({ nom: r.textContent.trim(), coupe: r.scrollWidth > r.clientWidth + 0.5 })),
      );
      assert.ok(noms.some((n) => n.nom === "Personnalisée"), JSON.stringify(noms));
      assert.deepEqual(noms.filter((n) => n.coupe), []);
      // Le champ du nom se lit en entier, au besoin sur sa propre ligne.
      const largeurs = await page.locator(".palier__nom").evaluateAll((champs) => champs.map((c) => c.offsetWidth));
      assert.ok(largeurs.every((l) => l >= 150), `champs des noms : ${largeurs}`);
      const perso = page.locator("article.palier--perso");
      await perso.scrollIntoViewIfNeeded();
      await perso.screenshot({ path: await capture(page, `configuration-palier-perso-${ecran.nom}`) });
      assert.deepEqual(erreurs, []);
      await page.close();
    });
  });
}

test("sur grand écran, chaque liste de choix montre en entier le texte de chacune de ses options", async () => {
  const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, adresse(), ECRANS[0]);
  // Une liste fermée montre l'option choisie sur une ligne : le texte de chaque option, mesuré
  // dans la police de la liste, doit tenir entre ses marges et sa flèche (20 px).
  const coupees = await page.evaluate(() => {
    const mesure = document.createElement("span");
    mesure.style.cssText = "position: absolute; visibility: hidden; white-space: pre";
    document.body.append(mesure);
    const coupees = [];
    for (const liste of document.querySelectorAll("select")) {
      if (!liste.getClientRects().length) continue;
      const style = getComputedStyle(liste);
      mesure.style.font = style.font;
      const place = liste.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 20;
      for (const option of liste.options) {
        mesure.textContent = option.text;
        if (mesure.getBoundingClientRect().width > place) coupees.push(`${liste.id} : ${option.text}`);
      }
    }
    mesure.remove();
    return coupees;
  });
  assert.deepEqual(coupees, []);
  assert.ok((await debordement(page)) <= 0);
  await page.locator("#p-BOOSTER_AJUSTEMENT").scrollIntoViewIfNeeded();
  await capture(page, "configuration-listes-large");
  assert.deepEqual(erreurs, []);
  assert.deepEqual(echecs, []);
  await page.close();
});

describe("le panneau de la réserve", () => {
  test("se relit de l'état de la réserve que donne le programme", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, adresse());
    // Les chiffres affichés effacés : seul le prochain tour de lecture peut les remettre.
    await page.evaluate(() => {
      for (const id of ["reserve-pretes", "reserve-cible", "reserve-budget"])
        document.getElementById(id).textContent = "?";
    });
    const reponse = await page.waitForResponse(
      (r) => new URL(r.url()).pathname === "/api/reserve" && r.request().method() === "GET",
    );
    assert.equal(reponse.status(), 200);
    const etat = await reponse.json();
    await page.waitForFunction(() => document.getElementById("reserve-pretes").textContent !== "?");
    assert.equal(await page.locator("#reserve-pretes").textContent(), String(etat.pretes));
    assert.equal(await page.locator("#reserve-cible").textContent(), String(etat.cible));
    assert.equal(
      await page.locator("#reserve-budget").textContent(),
      `${etat.budget_utilise} / ${etat.budget_max}`,
    );
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  });
});

describe("éditer sans enregistrer", () => {
  test("une couleur de rang change sa carte d'exemple et un poids change les parts", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, adresse());
    const bloc = page.locator('article.palier[data-palier="L"]');
    await bloc.locator('[data-palier-champ="c1"]').fill("#112233");
    const carte = bloc.locator(".palier__apercu [data-rarete]").first();
    assert.equal(await carte.evaluate((el) => el.style.getPropertyValue("--c1")), "#112233");
    // Le texte se choisit comme le programme le fait : sur la moyenne des luminances des deux
    // premières couleurs (blanc et noir : le texte foncé), pas sur la seconde seule.
    await bloc.locator('[data-palier-champ="c1"]').fill("#ffffff");
    await bloc.locator('[data-palier-champ="c2"]').fill("#000000");
    assert.equal(await carte.evaluate((el) => el.style.getPropertyValue("--texte")), "#1a1a1f");
    await bloc.locator('[data-palier-champ="c1"]').fill("#112233");
    await bloc.locator('[data-palier-champ="symbole"]').fill("LG");
    assert.equal(await bloc.locator("[data-palier-code]").textContent(), "LG");
    await bloc.locator('[data-palier-champ="poids"]').fill("3");
    assert.equal(await bloc.locator("[data-palier-part]").textContent(), "3 %");
    await bloc.locator("[data-palier-reinit]").click();
    assert.equal(await bloc.locator('[data-palier-champ="c1"]').inputValue(), "#ffe680");
    assert.equal(await bloc.locator("[data-palier-code]").textContent(), "L");
    await bloc.scrollIntoViewIfNeeded();
    await capture(page, "configuration-rang-modifie");
    assert.deepEqual(erreurs, []);
    await page.close();
  });

  test("un retour à la valeur de départ, un thème essayé, une catégorie ajoutée", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, adresse());
    const titre = page.locator("#p-TITRE_SITE");
    await titre.fill("Autre titre");
    await page.locator('[data-reinit="TITRE_SITE"]').click();
    assert.equal(await titre.inputValue(), "Ma collection Wikipédia");

    await page.locator('[data-theme-choix="ocean"]').click();
    assert.equal(await page.locator("html").getAttribute("data-theme"), "ocean");
    assert.equal(await page.locator('[data-theme-choix="ocean"]').getAttribute("aria-pressed"), "true");
    assert.equal(await page.locator("#p-THEME_SITE").inputValue(), "ocean");

    await page.locator("#categorie-ajouter").click();
    assert.equal(await page.locator("#categories-liste article.categorie").count(), 1);
    assert.equal(await page.locator("#categories-vide").isVisible(), false);
    assert.deepEqual(erreurs, []);
    await page.close();
  });

  test("« Voir l'animation du GOD PACK » montre l'annonce par-dessus la page, et un clic la ferme", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, adresse());
    await page.locator("#godpack-essai").click();
    const annonce = page.locator(".godpack");
    await annonce.waitFor({ state: "visible" });
    // Le voile laisse passer les clics (un clic n'importe où l'abrège) : on le mesure, il couvre
    // tout l'écran au-dessus de la page.
    const voile = await annonce.evaluate((v) => {
      const r = v.getBoundingClientRect();
      return { x: r.left, y: r.top, l: r.width, h: r.height, position: getComputedStyle(v).position, z: getComputedStyle(v).zIndex };
    });
    const ecran = page.viewportSize();
    assert.deepEqual([voile.x, voile.y, voile.l, voile.h, voile.position], [0, 0, ecran.width, ecran.height, "fixed"]);
    assert.ok(Number(voile.z) > 0);
    assert.equal(await annonce.locator(".godpack__titre").textContent(), "GOD PACK !");
    await capture(page, "configuration-godpack");
    await page.mouse.click(10, 10);
    await annonce.waitFor({ state: "detached" });
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  });
});

describe("enregistrer", () => {
  test("un réglage de chaque genre s'enregistre et se relit après rechargement", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, adresse());
    await page.locator("#p-TITRE_SITE").fill("Titre d'essai");
    await page.locator("#p-TITRE_TAILLE").fill("40");
    await page.locator("#p-MENTION_AFFICHER").setChecked(false);
    await page.locator("#p-MENU_POSITION").selectOption("lateral");
    assert.equal(await page.locator("#dispo-apercu").getAttribute("data-menu-pos"), "lateral");
    await page.locator("#p-COULEUR_ACCENT").fill("#33aa55");
    await page.locator('#p-PAPIER_MM [data-index="0"]').fill("215.9");
    await page.locator('#p-PAPIER_MM [data-index="1"]').fill("279.4");
    await page.locator('article.palier[data-palier="SR"] [data-palier-champ="nom"]').fill("Très rare");
    await page.locator("#config-enregistrer").click();
    await page.locator("#config-etat", { hasText: "Enregistré" }).waitFor();

    await page.reload({ waitUntil: "load" });
    assert.equal(await page.locator("#p-TITRE_SITE").inputValue(), "Titre d'essai");
    assert.equal(await page.locator("#p-TITRE_TAILLE").inputValue(), "40");
    assert.equal(await page.locator("#p-MENTION_AFFICHER").isChecked(), false);
    assert.equal(await page.locator("#p-MENU_POSITION").inputValue(), "lateral");
    assert.equal(await page.locator("#p-COULEUR_ACCENT").inputValue(), "#33aa55");
    assert.equal(await page.locator('#p-PAPIER_MM [data-index="1"]').inputValue(), "279.4");
    assert.equal(
      await page.locator('article.palier[data-palier="SR"] [data-palier-champ="nom"]').inputValue(),
      "Très rare",
    );
    assert.deepEqual(erreurs, []);
    await page.close();
  });

  test("d'un autre appareil du réseau local, les réglages réservés sont figés et le reste s'enregistre", async () => {
    // Un téléphone du réseau local, annoncé par un relais de cette machine.
    const page = await navigateur.contexte.newPage();
    await page.setExtraHTTPHeaders({ "X-Forwarded-For": "192.168.1.20" });
    await page.goto(adresse(), { waitUntil: "load" });
    const figes = await page.evaluate(() =>
      ["P2P_TOR_EXECUTABLE", "P2P_TOR_SOCKS", "P2P_TOR_CONTROLE", "ACCES_CODE", "ACCES_RESEAU", "CONFIG_AVANCE_LOCAL"].map(
        (nom) => {
          const champ = document.getElementById(`p-${nom}`);
          return `${nom} ${champ.readOnly || champ.disabled}`;
        },
      ),
    );
    assert.ok(figes.every((f) => f.endsWith(" true")), figes.join(", "));
    assert.equal(await page.locator("[data-effacer-code]").count(), 0);
    await page.locator("#p-TITRE_SITE").fill("Titre du téléphone");
    await page.locator("#config-enregistrer").click();
    await page.locator("#config-etat", { hasText: "Enregistré" }).waitFor();
    await page.locator("#p-ACCES_RESEAU").scrollIntoViewIfNeeded();
    await capture(page, "configuration-autre-appareil");
    await page.reload({ waitUntil: "load" });
    assert.equal(await page.locator("#p-TITRE_SITE").inputValue(), "Titre du téléphone");
    await page.close();
  });

  // La boîte est opaque, au-dessus de la page, entière à l'écran, et reçoit les clics.
  async function verifier_boite_opaque(page) {
    const boite = await page.locator("#config-confirmation").evaluate((b) => {
      const r = b.getBoundingClientRect();
      const fond = getComputedStyle(b).backgroundColor;
      const dessus = document.elementFromPoint(r.left + r.width / 2, r.top + 8);
      return {
        fond,
        dedans: r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight,
        dessus: b.contains(dessus),
        modale: b.matches(":modal"),
      };
    });
    assert.match(boite.fond, /^rgb\(/, `fond ${boite.fond}`);
    assert.deepEqual({ ...boite, fond: undefined }, { fond: undefined, dedans: true, dessus: true, modale: true });
  }

  test("une valeur refusée s'affiche sous sa ligne, un seuil changé demande confirmation", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, adresse());
    await page.locator("#p-TITRE_TAILLE").fill("5000");
    await page.locator("#config-enregistrer").click();
    const erreur = page.locator('[data-erreur="TITRE_TAILLE"]');
    await erreur.waitFor({ state: "visible" });
    assert.ok((await erreur.textContent()).length > 0);
    await page.locator('[data-reinit="TITRE_TAILLE"]').click();

    await page.locator('article.palier[data-palier="UR"] [data-palier-champ="seuil"]').fill("2500");
    await page.locator("#config-enregistrer").click();
    await page.locator("#config-confirmation").waitFor({ state: "visible" });
    assert.match(
      await page.locator("#config-confirmation-texte").textContent(),
      /^Rangs touchés : Ultra rare \(seuil changé\)\. (Aucune des \d+ cartes de la collection ne changera de rang|\d+ cartes? sur \d+ changer(a|ont) de rang : \d+ en hausse, \d+ en baisse)\.$/,
    );
    await verifier_boite_opaque(page);
    await capture(page, "configuration-confirmation-rangs");
    await page.setViewportSize({ width: 390, height: 844 });
    await verifier_boite_opaque(page);
    await capture(page, "configuration-confirmation-rangs-telephone");
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.locator("#config-confirmer").click();
    await page.locator("#config-etat", { hasText: "Enregistré" }).waitFor();
    // La page suit le recalcul des rangs jusqu'à sa fin par la route de son état.
    await page.locator("#config-etat", { hasText: "Rangs recalculés" }).waitFor();
    assert.match(
      await page.locator("#config-etat").textContent(),
      /^Enregistré\. Rangs recalculés : (aucune carte ne change de rang|\d+ cartes? changen?t? de rang \(\d+ en hausse, \d+ en baisse\))\.$/,
    );
    await page.reload({ waitUntil: "load" });
    assert.equal(
      await page.locator('article.palier[data-palier="UR"] [data-palier-champ="seuil"]').inputValue(),
      "2500",
    );
    // Le refus (400) et la demande de confirmation (409) sont les réponses attendues ici.
    const attendus = ["status of 400", "status of 409"];
    assert.deepEqual(
      erreurs.filter((l) => !attendus.some((a) => l.includes(a))),
      [],
    );
    await page.close();
  });
});

// Une sauvegarde se lit à la date de cet ordinateur, en français, ses boutons à part de son texte ;
// une restauration recharge la page d'elle-même.
test("les sauvegardes : date en français, boutons détachés, restauration qui recharge la page", async () => {
  for (const ecran of ECRANS) {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, adresse(), ecran);
    // La liste est redessinée à chaque réponse : la ligne lue est celle de la sauvegarde créée,
    // attendue dans la liste qui suit sa création.
    const [creation] = await Promise.all([
      page.waitForResponse((r) => new URL(r.url()).pathname === "/api/sauvegardes/creer"),
      page.locator("#sauvegarde-creer").click(),
    ]);
    const { nom } = (await creation.json()).sauvegarde;
    const lien = `a[href^="/sauvegardes/telecharger?nom=${encodeURIComponent(nom)}&"]`;
    const ligne = page.locator("#sauvegardes-liste .sauvegardes__ligne", { has: page.locator(lien) });
    await ligne.waitFor();
    const description = await ligne.locator(".sauvegardes__description").innerText();
    assert.match(description, /· \d{1,2} [a-zéû]+ \d{4} à \d{2}:\d{2} · \d+ cartes?$/);
    assert.doesNotMatch(description, /\d{4}-\d{2}-\d{2}T|carte\(s\)/);
    const ecart = await ligne.evaluate((li) => {
      const texte = li.querySelector(".sauvegardes__description").getBoundingClientRect();
      const bouton = li.querySelector("a.bouton-site").getBoundingClientRect();
      return bouton.top >= texte.bottom ? bouton.top - texte.bottom : bouton.left - texte.right;
    });
    assert.ok(ecart >= 6, `${ecart} px entre le texte et « Télécharger »`);
    await ligne.scrollIntoViewIfNeeded();
    await capture(page, `configuration-sauvegardes-${ecran.nom}`);
    if (ecran.nom === "large") {
      await ligne.locator("button", { hasText: "Restaurer" }).click();
      await page.locator("#sauvegarde-confirmation").waitFor({ state: "visible" });
      await Promise.all([page.waitForEvent("load"), page.locator("#sauvegarde-confirmer").click()]);
      await page.locator("#sauvegardes-liste .sauvegardes__ligne").first().waitFor();
    }
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  }
});
