// Ce que les pages disent est vrai, au bureau comme au téléphone : les mots de Tor et du journal
// sont ceux du système où tourne le programme (ici Linux) ; le journal se lit comme un journal ;
// un bouton éteint se voit éteint à ses couleurs ; aucune boîte du navigateur ne s'ouvre jamais
// (confirmations dans la page) ; l'importation en lot dit sa progression en direct et nomme ce
// qu'elle n'a pas trouvé ; un filtre resté actif se voit barre repliée ; la barre d'enregistrement
// ne cache pas le pied de page ; les boutons des vitrines sont alignés ; au téléphone, les boutons
// d'export ne couvrent ni l'image ni le titre. Captures de chaque page touchée.
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { createServer } from "node:net";
import { inflateSync } from "node:zlib";
import { after, before, describe, test } from "node:test";
import { capture, dossier_essai, lancer_page_essai, ouvrir_navigateur, ouvrir_page } from "./outils.mjs";

const ECRANS = [
  { nom: "bureau", largeur: 1280, hauteur: 800 },
  { nom: "telephone", largeur: 390, hauteur: 844 },
];

let navigateur;
before(async () => {
  navigateur = await ouvrir_navigateur();
});
after(async () => {
  await navigateur?.fermer();
});

// Une page où toute boîte du navigateur (confirm, alert, prompt) fait échouer l'essai.
async function ouvrir(adresse, ecran = ECRANS[0]) {
  const ouverte = await ouvrir_page(navigateur.contexte, adresse, ecran);
  ouverte.natives = [];
  ouverte.page.on("dialog", (d) => {
    ouverte.natives.push(`${d.type()} : ${d.message()}`);
    d.dismiss().catch(() => {});
  });
  return ouverte;
}

function propre({ erreurs, echecs, natives }) {
  assert.deepEqual(natives, [], "une boîte du navigateur s'est ouverte");
  assert.deepEqual(erreurs, []);
  assert.deepEqual(echecs, []);
}

// Ce que montre l'écran (une boîte ouverte, une barre collée au bas), pas la page entière.
async function vue(page, nom) {
  const dossier = process.env.DOSSIER_CAPTURES || path.resolve("captures");
  mkdirSync(dossier, { recursive: true });
  await page.screenshot({ path: path.join(dossier, `${nom}.png`) });
}

// Un port libre de la boucle locale, pour le nœud du partage (le port par défaut peut être pris
// par un autre programme de la machine).
function port_libre() {
  return new Promise((resoudre) => {
    const serveur = createServer().listen(0, "127.0.0.1", () => {
      const { port } = serveur.address();
      serveur.close(() => resoudre(port));
    });
  });
}

const texte = (page, selecteur) => page.locator(selecteur).innerText();

// Deux boîtes se recouvrent-elles ?
const recouvre = (a, b) => a.left < b.right - 0.5 && a.right > b.left + 0.5 && a.top < b.bottom - 0.5 && a.bottom > b.top + 0.5;

// --- Couleurs dessinées : une capture PNG de Chromium (8 bits, sans entrelacement) lue ici ---

function pixels_png(tampon) {
  let i = 8;
  let largeur = 0;
  let hauteur = 0;
  let type = 0;
  const morceaux = [];
  while (i < tampon.length) {
    const longueur = tampon.readUInt32BE(i);
    const nom = tampon.toString("latin1", i + 4, i + 8);
    const donnees = tampon.subarray(i + 8, i + 8 + longueur);
    if (nom === "IHDR") {
      largeur = donnees.readUInt32BE(0);
      hauteur = donnees.readUInt32BE(4);
      assert.equal(donnees[8], 8, "profondeur de 8 bits attendue");
      type = donnees[9];
    } else if (nom === "IDAT") morceaux.push(donnees);
    i += 12 + longueur;
  }
  const canaux = { 2: 3, 6: 4 }[type];
  assert.ok(canaux, `type de PNG ${type} non lu`);
  const brut = inflateSync(Buffer.concat(morceaux));
  const ligne = largeur * canaux;
  const sortie = Buffer.alloc(hauteur * ligne);
  for (let y = 0; y < hauteur; y++) {
    const filtre = brut[y * (ligne + 1)];
    for (let x = 0; x < ligne; x++) {
      const v = brut[y * (ligne + 1) + 1 + x];
      const a = x >= canaux ? sortie[y * ligne + x - canaux] : 0;
      const b = y > 0 ? sortie[(y - 1) * ligne + x] : 0;
      const c = x >= canaux && y > 0 ? sortie[(y - 1) * ligne + x - canaux] : 0;
      let p = 0;
      if (filtre === 1) p = a;
      else if (filtre === 2) p = b;
      else if (filtre === 3) p = (a + b) >> 1;
      else if (filtre === 4) {
        const e = a + b - c;
        const [pa, pb, pc] = [Math.abs(e - a), Math.abs(e - b), Math.abs(e - c)];
        p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      sortie[y * ligne + x] = (v + p) & 0xff;
    }
  }
  return { largeur, hauteur, canaux, sortie };
}

// L'éclat d'un bouton à l'écran : l'écart moyen de ses pixels au fond de la page, et la part de
// pixels vifs (loin du fond). Un bouton éteint doit s'effacer vers le fond.
async function eclat(page, selecteur) {
  const bouton = page.locator(selecteur);
  await bouton.scrollIntoViewIfNeeded();
  const fond = await page.evaluate(() => {
    const c = getComputedStyle(document.body).backgroundColor.match(/\d+(\.\d+)?/g).map(Number);
    return c.slice(0, 3);
  });
  const { largeur, hauteur, canaux, sortie } = pixels_png(await bouton.screenshot({ animations: "disabled" }));
  let somme = 0;
  let vifs = 0;
  const n = largeur * hauteur;
  for (let p = 0; p < n; p++) {
    const [r, v, b] = [sortie[p * canaux], sortie[p * canaux + 1], sortie[p * canaux + 2]];
    const ecart = (Math.abs(r - fond[0]) + Math.abs(v - fond[1]) + Math.abs(b - fond[2])) / 3;
    somme += ecart;
    if (ecart > 90) vifs += 1;
  }
  return { moyen: somme / n, vifs: vifs / n };
}

// --- Tor et le partage : les mots de Linux ---

describe("les mots de Tor, ceux du système", () => {
  test("Tor introuvable : le panneau et la notice de « Lancer Tor » donnent le même conseil ; le partage allumé ne se dit pas réussi", async () => {
    const serveur = await lancer_page_essai({ P2P_PORT: await port_libre() }, ["--cartes", "2", "--sans-tor"]);
    try {
      for (const ecran of ECRANS) {
        const ouverte = await ouvrir(`${serveur.adresse}/hall`, ecran);
        const { page } = ouverte;
        await page.locator("#hall-moi-corps").waitFor();
        await page.fill("#hall-pseudo", "Camille");
        await page.click("#hall-pseudo-enregistrer");
        await page.waitForFunction(() => document.getElementById("hall-etiquette").textContent.startsWith("Camille·"));
        const panneau = await texte(page, "#hall-tor");
        for (const mot of ["tor.exe", "Expert Bundle", "Bloc-notes", "\\"]) assert.ok(!panneau.includes(mot), `${mot} dans : ${panneau}`);
        assert.match(panneau, /sudo apt install tor/);
        assert.ok(await page.locator("#hall-tor-etapes").isVisible());

        await page.click("#hall-tor-lancer");
        const notice = page.locator(".notice--erreur").last();
        await notice.waitFor();
        const conseil = await notice.innerText();
        assert.ok(!conseil.includes("tor.exe"), conseil);
        for (const commun of ["navigateur Tor", "sudo apt install tor", "« Lancer Tor »"]) {
          assert.ok(conseil.includes(commun), `${commun} manque à la notice : ${conseil}`);
          assert.ok(panneau.includes(commun.replace(/« | »/g, "")), `${commun} manque au panneau : ${panneau}`);
        }

        if (!(await page.isChecked("#hall-actif"))) {
          await page.locator("label.hall__interrupteur", { has: page.locator("#hall-actif") }).click();
          const avis = page.locator(".notice", { hasText: "Partage activé" }).last();
          await avis.waitFor();
          // Personne ne peut joindre le nœud sans Tor : la notice n'est pas un succès, elle dit
          // quoi faire, sans jargon dans sa première phrase.
          assert.equal(await avis.getAttribute("class"), "notice notice--avertissement");
          const phrase = (await avis.innerText()).split(/(?<=[.!?])\s/)[0];
          assert.match(phrase, /personne ne peut encore te joindre : installe Tor/);
          for (const jargon of ["ControlPort", "torrc", "README"]) assert.ok(!phrase.includes(jargon), phrase);
        }
        await capture(page, `promesses-hall-tor-${ecran.nom}`);
        propre({
          ...ouverte,
          // Le lancement refusé (404 : pas de Tor) est la réponse attendue ici.
          erreurs: ouverte.erreurs.filter((e) => !e.includes("status of 404")),
          echecs: ouverte.echecs.filter((e) => !e.endsWith("/api/hall/tor/lancer : 404")),
        });
        await page.close();
      }
    } finally {
      await serveur.arreter();
    }
  });

  test("Tor trouvé qui ne tourne pas : pas d'étapes d'installation ; la configuration parle de Linux", async () => {
    const dossier = dossier_essai("promesses-tor-");
    const tor = path.join(dossier, "tor");
    writeFileSync(tor, "#!/bin/sh\nexit 1\n");
    chmodSync(tor, 0o755);
    const serveur = await lancer_page_essai({ P2P_TOR_EXECUTABLE: tor }, ["--cartes", "2"]);
    try {
      const ouverte = await ouvrir(`${serveur.adresse}/hall`);
      const { page } = ouverte;
      await page.locator("#hall-moi-corps").waitFor();
      await page.fill("#hall-pseudo", "Camille");
      await page.click("#hall-pseudo-enregistrer");
      await page.locator("#hall-tor-etat[data-etat='arrete']").waitFor();
      assert.equal(await texte(page, "#hall-tor-etat"), "Tor est installé mais ne tourne pas.");
      assert.equal(await page.locator("#hall-tor-etapes").isVisible(), false);
      assert.ok(!(await texte(page, "#hall-tor")).includes("Installe"));
      await capture(page, "promesses-hall-tor-trouve");
      propre(ouverte);
      await page.close();

      for (const ecran of ECRANS) {
        const config = await ouvrir(`${serveur.adresse}/configuration`, ecran);
        const p = config.page;
        const champ = p.locator("#p-P2P_TOR_EXECUTABLE");
        assert.equal(await champ.inputValue(), tor, "le chemin s'écrit avec les « / » de Linux");
        const ligne = await champ.evaluate((c) => c.closest("[data-ligne], .param, .config__ligne, div").parentElement.innerText);
        for (const mot of ["tor.exe", "Expert Bundle", "gestionnaire des tâches"]) assert.ok(!ligne.includes(mot), `${mot} dans : ${ligne}`);
        const auto = await p.locator("#p-P2P_TOR_AUTO").evaluate((c) => c.closest("div").parentElement.innerText);
        assert.ok(!auto.includes("tor.exe"), auto);
        assert.equal((await texte(p, "#journal-externe")).trim(), "↗ Ouvrir dans l'éditeur de texte");
        assert.ok(!(await p.content()).includes("Bloc-notes"));
        await champ.scrollIntoViewIfNeeded();
        await vue(p, `promesses-configuration-tor-${ecran.nom}`);
        propre(config);
        await p.close();
      }
    } finally {
      await serveur.arreter();
    }
  });
});

// --- Le journal, la configuration, la corbeille, la collection, le profil ---

describe("les pages d'une collection", () => {
  let serveur;
  before(async () => {
    serveur = await lancer_page_essai({ ICONE_PNG: true, ICONE_PDF: true, ICONE_WORD: true }, [
      "--cartes",
      "12",
      "--corbeille",
      "3",
      "--vitrine",
      "--categories",
    ]);
  });
  after(async () => {
    await serveur?.arreter();
  });

  test("le journal éteint le dit ; allumé, il se lit en liste dans l'écran", async () => {
    for (const ecran of ECRANS) {
      const ouverte = await ouvrir(`${serveur.adresse}/configuration`, ecran);
      const { page } = ouverte;
      if (await page.isChecked("#journal-actif")) {
        await page.uncheck("#journal-actif");
        await page.locator("#journal-message", { hasText: "Journal désactivé." }).waitFor();
      }
      await page.locator("#journal-ouvrir").scrollIntoViewIfNeeded();
      await page.click("#journal-ouvrir");
      const note = page.locator("#journal-note");
      await note.waitFor();
      assert.match(await note.innerText(), /^Le journal est désactivé : rien n'est écrit\. Coche « Journal activé »/);
      await vue(page, `promesses-journal-eteint-${ecran.nom}`);
      await page.click("#journal-fermer");

      await page.check("#journal-actif");
      await page.locator("#journal-message", { hasText: "Journal activé." }).waitFor();
      // Une action de plus, pour une ligne de l'utilisateur.
      await page.evaluate(() => window.Tessilombe.outils.poster("/api/preferences", { LARGEUR_CARTE: 230 }));
      await page.click("#journal-ouvrir");
      await page.waitForFunction(() => document.querySelectorAll("#journal-liste .journal__ligne[data-niveau]").length > 0);
      await page.waitForFunction(() => document.getElementById("journal-note").hidden);
      const lu = await page.evaluate(() => {
        const fenetre = document.getElementById("journal-fenetre").getBoundingClientRect();
        const lignes = [...document.querySelectorAll("#journal-liste .journal__ligne[data-niveau]")];
        const humaine = lignes.find((l) => l.dataset.niveau === "humain");
        return {
          fenetre: { left: fenetre.left, right: fenetre.right, top: fenetre.top, bottom: fenetre.bottom },
          ecran: { largeur: innerWidth, hauteur: innerHeight },
          deborde: lignes.some((l) => l.scrollWidth > l.clientWidth + 1),
          brutes: lignes.filter((l) => / \| /.test(l.textContent)).length,
          humaine: humaine && {
            date: humaine.querySelector(".journal__date").textContent,
            genre: humaine.querySelector(".journal__genre").textContent,
            texte: humaine.querySelector(".journal__ligne-texte").textContent,
          },
        };
      });
      assert.ok(lu.fenetre.left >= 0 && lu.fenetre.right <= lu.ecran.largeur, JSON.stringify(lu));
      assert.ok(lu.fenetre.top >= 0 && lu.fenetre.bottom <= lu.ecran.hauteur, JSON.stringify(lu));
      assert.equal(lu.deborde, false);
      assert.equal(lu.brutes, 0, "une ligne brute « date | NIVEAU | texte » est restée");
      assert.ok(lu.humaine, JSON.stringify(lu));
      assert.match(lu.humaine.date, /^\d{2}\/\d{2}\/\d{4} \d{2}:\d{2}:\d{2}$/);
      assert.equal(lu.humaine.genre, "Toi");
      assert.match(lu.humaine.texte, /\/api\//);
      await vue(page, `promesses-journal-lignes-${ecran.nom}`);
      await page.click("#journal-fermer");

      // Supprimer le journal se confirme dans la page.
      await page.click("#journal-supprimer");
      await page.locator("dialog.confirmation[open]").waitFor();
      await vue(page, `promesses-journal-confirmation-${ecran.nom}`);
      await page.click("#confirmation-oui");
      await page.locator("#journal-message", { hasText: "Journal supprimé." }).waitFor();
      await page.uncheck("#journal-actif");
      await page.locator("#journal-message", { hasText: "Journal désactivé." }).waitFor();
      propre(ouverte);
      await page.close();
    }
  });

  test("la barre d'enregistrement ne cache pas le pied de page", async () => {
    for (const ecran of ECRANS) {
      const ouverte = await ouvrir(`${serveur.adresse}/configuration`, ecran);
      const { page } = ouverte;
      // Tout en bas (la liste des sauvegardes arrive après le chargement : la page peut grandir).
      const en_bas = () => {
        window.scrollTo({ top: document.documentElement.scrollHeight, behavior: "instant" });
        return Math.ceil(scrollY + innerHeight) >= document.documentElement.scrollHeight - 1;
      };
      // Les boîtes se lisent dans le même tour que le défilement : la page ne peut pas grandir
      // entre le « tout en bas » et la mesure.
      const mesure = await page.waitForFunction(() => {
        window.scrollTo({ top: document.documentElement.scrollHeight, behavior: "instant" });
        if (Math.ceil(scrollY + innerHeight) < document.documentElement.scrollHeight - 1) return null;
        const boite = (e) => {
          const r = e.getBoundingClientRect();
          return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
        };
        return { barre: boite(document.getElementById("config-barre")), pied: boite(document.querySelector(".pied-page")), hauteur: innerHeight };
      });
      const boites = await mesure.jsonValue();
      assert.ok(!recouvre(boites.barre, boites.pied), JSON.stringify(boites));
      assert.ok(boites.pied.bottom <= boites.hauteur + 1 && boites.pied.top >= 0, JSON.stringify(boites));
      // Plus haut dans la page, la barre reste collée au bas de l'écran.
      await page.waitForFunction(() => {
        window.scrollTo({ top: 0, behavior: "instant" });
        return scrollY === 0;
      });
      const bas = await page.evaluate(() => document.getElementById("config-barre").getBoundingClientRect().bottom);
      assert.ok(Math.abs(bas - ecran.hauteur) <= 1, `barre à ${bas}`);
      await page.waitForFunction(en_bas);
      await vue(page, `promesses-configuration-pied-${ecran.nom}`);
      propre(ouverte);
      await page.close();
    }
  });

  test("les boutons éteints se voient éteints ; supprimer pour de bon se confirme dans la page", async () => {
    for (const ecran of ECRANS) {
      const ouverte = await ouvrir(`${serveur.adresse}/corbeille`, ecran);
      const { page } = ouverte;
      await page.locator("#grille article.carte").first().waitFor();
      const eteint = await eclat(page, "#corbeille-restaurer-selection");
      const eteint_danger = await eclat(page, "#corbeille-supprimer-selection");
      await page.locator("#grille .carte__case").first().check();
      await page.waitForFunction(() => !document.getElementById("corbeille-restaurer-selection").disabled);
      const allume = await eclat(page, "#corbeille-restaurer-selection");
      const allume_danger = await eclat(page, "#corbeille-supprimer-selection");
      console.log(`corbeille ${ecran.nom} : Restaurer ${eteint.moyen.toFixed(1)} → ${allume.moyen.toFixed(1)}, Supprimer ${eteint_danger.moyen.toFixed(1)} → ${allume_danger.moyen.toFixed(1)}`);
      assert.ok(eteint.moyen < allume.moyen * 0.6, `Restaurer éteint ${eteint.moyen} / allumé ${allume.moyen}`);
      assert.ok(eteint.vifs < allume.vifs * 0.3, `Restaurer éteint ${eteint.vifs} / allumé ${allume.vifs}`);
      assert.ok(eteint_danger.moyen < allume_danger.moyen * 0.75, `Supprimer éteint ${eteint_danger.moyen} / allumé ${allume_danger.moyen}`);
      await capture(page, `promesses-corbeille-${ecran.nom}`);

      // Supprimer pour de bon : la boîte de la page, « Annuler » ne fait rien.
      const avant = await page.locator("#grille article.carte").count();
      await page.click("#corbeille-supprimer-selection");
      const boite = page.locator("dialog.confirmation[open]");
      await boite.waitFor();
      assert.match(await boite.innerText(), /Supprimer définitivement cette carte \?/);
      const dans_ecran = await boite.evaluate((b) => {
        const r = b.getBoundingClientRect();
        return r.left >= 0 && r.right <= innerWidth && r.top >= 0 && r.bottom <= innerHeight;
      });
      assert.ok(dans_ecran);
      await vue(page, `promesses-corbeille-confirmation-${ecran.nom}`);
      await page.click("#confirmation-annuler");
      await boite.waitFor({ state: "detached" });
      assert.equal(await page.locator("#grille article.carte").count(), avant);
      if (ecran.nom === "bureau") {
        await page.click("#corbeille-supprimer-selection");
        await page.click("#confirmation-oui");
        await page.waitForFunction((n) => document.querySelectorAll("#grille article.carte").length === n - 1, avant);
      }
      propre(ouverte);
      await page.close();
    }
  });

  test("dans la collection, « Ajouter » sans carte choisie se voit éteint", async () => {
    for (const ecran of ECRANS) {
      const ouverte = await ouvrir(`${serveur.adresse}/`, ecran);
      const { page } = ouverte;
      if (!(await page.locator("#selection-mode").isVisible())) await page.click("#outils-bascule");
      await page.click("#selection-mode");
      await page.locator("#barre-selection").waitFor();
      const eteint = await eclat(page, "#selection-ajouter");
      await page.locator("#grille .carte__case").first().check();
      await page.locator("#selection-categories summary").click();
      await page.locator(".selection-categorie input").first().check();
      await page.waitForFunction(() => !document.getElementById("selection-ajouter").disabled);
      const allume = await eclat(page, "#selection-ajouter");
      console.log(`sélection ${ecran.nom} : Ajouter ${eteint.moyen.toFixed(1)} → ${allume.moyen.toFixed(1)}`);
      assert.ok(eteint.moyen < allume.moyen * 0.6, `Ajouter éteint ${eteint.moyen} / allumé ${allume.moyen}`);
      await page.locator(".selection-categorie input").first().uncheck();
      await page.locator("#selection-categories summary").click();
      await page.waitForFunction(() => document.getElementById("selection-ajouter").disabled);
      await page.locator("#barre-selection").scrollIntoViewIfNeeded();
      await capture(page, `promesses-selection-${ecran.nom}`);
      propre(ouverte);
      await page.close();
    }
  });

  test("un filtre resté actif se voit barre repliée, et s'efface d'un bouton", async () => {
    const ouverte = await ouvrir(`${serveur.adresse}/`, ECRANS[1]);
    const { page } = ouverte;
    const titre = await page.locator("#grille article.carte").first().getAttribute("data-titre");
    await page.evaluate((t) => window.Tessilombe.outils.poster("/api/preferences", { "ui.recherche": t }), titre);
    await page.reload({ waitUntil: "load" });
    assert.match(await texte(page, "#infos"), /^1 carte affichée sur \d+/);
    // Au téléphone, la barre est repliée derrière « Filtres » : le bouton compte le filtre, une
    // ligne le nomme.
    assert.equal(await page.locator("#outils-contenu").isVisible(), false);
    assert.equal(await texte(page, "#outils-compte"), "1");
    assert.equal(await page.locator("#outils-bascule").getAttribute("aria-label"), "Filtres (1 actif)");
    const indice = page.locator("#outils-indice");
    assert.ok(await indice.isVisible());
    assert.equal(await texte(page, "#outils-indice p"), `Filtre actif : la recherche « ${titre} ».`);
    await capture(page, "promesses-filtre-actif-telephone");
    await page.click("#outils-indice-effacer");
    await page.waitForFunction(() => !/^1 carte/.test(document.getElementById("infos").textContent));
    assert.equal(await indice.isVisible(), false);
    assert.equal(await page.locator("#outils-compte").isVisible(), false);
    await page.reload({ waitUntil: "load" });
    assert.equal(await page.inputValue("#recherche-collection"), "");
    propre(ouverte);
    await page.close();
  });

  test("les boutons d'une vitrine sont sur une même ligne, même sous des cartes de hauteurs différentes", async () => {
    for (const ecran of ECRANS) {
      const ouverte = await ouvrir(`${serveur.adresse}/profil`, ecran);
      const { page } = ouverte;
      await page.locator(".vitrine__emplacement .vitrine__actions").first().waitFor();
      // Une carte au texte plus long que sa voisine.
      await page.evaluate(() => {
        const corps = document.querySelector(".vitrine__emplacement .carte__corps");
        corps.append(Object.assign(document.createElement("p"), { textContent: "Une longue ligne de plus. ".repeat(8) }));
      });
      const lignes = await page.evaluate(() =>
        [...document.querySelectorAll(".vitrine__ligne")].map((ligne) =>
          [...ligne.querySelectorAll(".vitrine__emplacement")].map((e) => {
            const actions = e.querySelector(".vitrine__actions");
            const carte = e.querySelector("article.carte");
            return {
              actions: actions && Math.round(actions.getBoundingClientRect().top),
              carte: carte && Math.round(carte.getBoundingClientRect().bottom),
              haut: Math.round(e.getBoundingClientRect().top),
            };
          }),
        ),
      );
      const premiere = lignes[0].filter((e) => e.actions !== null);
      assert.ok(premiere.length >= 2, JSON.stringify(lignes));
      // Les emplacements d'une même rangée d'écran (même haut) ont leurs boutons à la même hauteur.
      const rangees = new Map();
      for (const e of premiere) rangees.set(e.haut, [...(rangees.get(e.haut) || []), e]);
      for (const rangee of rangees.values()) {
        const hauteurs = new Set(rangee.map((e) => e.actions));
        assert.equal(hauteurs.size, 1, JSON.stringify(rangee));
        assert.equal(new Set(rangee.map((e) => e.carte)).size, 1, JSON.stringify(rangee));
      }
      await capture(page, `promesses-vitrines-${ecran.nom}`);
      propre(ouverte);
      await page.close();
    }
  });

  test("au téléphone, les boutons d'export ne couvrent ni l'image ni le titre", async () => {
    const ouverte = await ouvrir(`${serveur.adresse}/`, ECRANS[1]);
    const { page } = ouverte;
    const fautes = await page.evaluate(() => {
      const boite = (e) => e.getBoundingClientRect();
      const sur = (a, b) => a.left < b.right - 0.5 && a.right > b.left + 0.5 && a.top < b.bottom - 0.5 && a.bottom > b.top + 0.5;
      const liste = [];
      let vus = 0;
      for (const carte of document.querySelectorAll("#grille article.carte")) {
        const boutons = [...carte.querySelectorAll("button[style*='--emplacement']")];
        vus += boutons.length;
        const zones = [...carte.querySelectorAll(".carte__visuel, .carte__titre, .carte__entete")];
        const dehors = boite(carte);
        for (const b of boutons) {
          const q = boite(b);
          for (const z of zones) if (sur(q, boite(z))) liste.push(`${b.className} sur ${z.className} de ${carte.dataset.titre}`);
          if (q.left < dehors.left - 0.5 || q.right > dehors.right + 0.5 || q.bottom > dehors.bottom + 0.5) liste.push(`${b.className} hors de ${carte.dataset.titre}`);
          for (const autre of boutons) if (autre !== b && sur(q, boite(autre))) liste.push(`${b.className} sur ${autre.className}`);
        }
      }
      return { liste, vus };
    });
    assert.ok(fautes.vus >= 10, `seulement ${fautes.vus} boutons d'export`);
    assert.deepEqual(fautes.liste, []);
    await capture(page, "promesses-exports-telephone");
    propre(ouverte);
    await page.close();
  });
});

// --- L'importation en lot contre le faux Wikipédia ---

test("l'importation en lot : un choix de fichier en français, une progression vivante, les titres introuvables nommés", async () => {
  // Chaque réponse du faux Wikipédia tarde d'une seconde et demie, et six secondes séparent les
  // départs de deux requêtes : la requête en vol et la pause se voient au relevé de chaque seconde.
  const serveur = await lancer_page_essai({ LOT_PAUSE: 6, STATS_CARTES: false }, ["--paquets", "--lent", "1.5"]);
  try {
    let fichier = "Paris\nlyon\n";
    for (let i = 0; i < 24; i++) fichier += `Ville inconnue ${i}\n`;
    const ouverte = await ouvrir(`${serveur.adresse}/configuration`);
    const { page } = ouverte;
    await page.locator("#lot-ouvrir").scrollIntoViewIfNeeded();
    await page.click("#lot-ouvrir");
    await page.locator("#lot-choix").waitFor({ state: "visible" });
    // Le champ du navigateur (« Choose File ») est caché ; le bouton et le nom sont en français.
    assert.equal(await page.locator("label[for='lot-fichier']").innerText(), "📄 Choisir un fichier .txt…");
    assert.equal(await texte(page, "#lot-fichier-nom"), "Aucun fichier choisi");
    const champ = await page.locator("#lot-fichier").boundingBox();
    assert.ok(champ.width <= 1 && champ.height <= 1, JSON.stringify(champ));
    await page.setInputFiles("#lot-fichier", { name: "villes.txt", mimeType: "text/plain", buffer: Buffer.from(fichier, "utf8") });
    await page.locator("#lot-fichier-nom", { hasText: "villes.txt" }).waitFor();
    // Des comptes accordés, jamais « titre(s) ».
    await page.locator("#lot-analyse", { hasText: "26 titres distincts sur 26 lignes · 0 doublon" }).waitFor();
    assert.doesNotMatch(await texte(page, "#lot-analyse"), /\(s\)/);
    await vue(page, "promesses-lot-choix");

    // Chaque relevé de la progression, tel que la page l'écrit.
    await page.evaluate(() => {
      window.releves = [];
      const noter = () =>
        window.releves.push({ message: document.getElementById("lot-message").textContent, details: document.getElementById("lot-details").textContent });
      new MutationObserver(noter).observe(document.getElementById("lot-details"), { childList: true, characterData: true, subtree: true });
    });
    await page.click("#lot-demarrer");
    await page.locator("#lot-suivi").waitFor({ state: "visible" });
    // La requête en vol compte déjà : jamais « 0 requête » pendant qu'elle attend Wikipédia.
    await page.waitForFunction(() => window.releves.some((r) => r.message.startsWith("Demande à Wikipédia")));
    await vue(page, "promesses-lot-requete");
    // Pendant la pause, le reste baisse d'un relevé à l'autre.
    await page.waitForFunction(
      () => {
        const restes = window.releves
          .filter((r) => r.message.startsWith("Pause"))
          .map((r) => Number(/reste environ (\d+) s/.exec(r.details)?.[1]))
          .filter((n) => !Number.isNaN(n));
        return restes.length >= 2 && Math.min(...restes) < restes[0];
      },
      null,
      { timeout: 60000 },
    );
    await page.locator("#lot-message", { hasText: /^Importation terminée\.$/ }).waitFor({ timeout: 120000 });
    await page.locator("#lot-fermer").waitFor({ state: "visible" });
    const releves = await page.evaluate(() => window.releves);
    const en_vol = releves.filter((r) => r.message.startsWith("Demande à Wikipédia"));
    assert.ok(en_vol.length > 0);
    for (const r of en_vol) assert.doesNotMatch(r.details, /^0 requête/, JSON.stringify(r));
    assert.ok(releves.some((r) => /^2 requête/.test(r.details) && r.message.startsWith("Demande")), JSON.stringify(releves));

    // La fin : les titres introuvables nommés, plus rien à abandonner ni à reprendre.
    assert.equal(
      await texte(page, "#lot-introuvables"),
      "Introuvables sur Wikipédia : « Ville inconnue 0 », « Ville inconnue 1 », « Ville inconnue 2 », « Ville inconnue 3 », « Ville inconnue 4 » et 19 autres.",
    );
    assert.equal(await page.locator("#lot-abandonner").isVisible(), false);
    assert.equal(await page.locator("#lot-reprendre").isVisible(), false);
    await vue(page, "promesses-lot-fin");
    await page.click("#lot-fermer");
    propre({ ...ouverte, erreurs: ouverte.erreurs.filter((e) => !/status of 404/.test(e)), echecs: ouverte.echecs.filter((e) => !e.includes("/api/reserve")) });
    await page.close();
  } finally {
    await serveur.arreter();
  }
});
