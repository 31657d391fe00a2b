// Le décompte d'un paquet tient sa promesse, dans Chromium, contre le faux Wikipédia et le vrai
// tirage (liste des plus vus, réserve de candidats, lots au hasard), la réserve de cartes éteinte :
// six paquets de suite à chaque largeur, chacun ouvert dans sa première promesse, à
// max(4 s, 25 %) près. Le petit Wikipédia des essais n'offre qu'une poignée d'articles et sa
// liste des plus vus manque : c'est là qu'un tirage redemandait la liste et relançait le hasard
// sans que la promesse l'ait compté. Puis les états du décompte passé la promesse.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { capture, lancer_page_essai, ouvrir_navigateur, ouvrir_page, suivre_textes } from "./outils.mjs";

const REGLAGES = {
  STATS_CARTES: false,
  GODPACK_UN_SUR: 0,
  BOOSTER_ANIMATION: "explosion",
  RESERVE_ACTIVE: false,
  // Un lot au hasard, une requête : le petit Wikipédia n'a pas de quoi remplir un grand lot.
  TAILLE_LOT: 5,
};
const LARGEURS = [
  { nom: "large", taille: undefined },
  { nom: "telephone", taille: { largeur: 390, hauteur: 844 } },
];

let navigateur;
before(async () => {
  navigateur = await ouvrir_navigateur();
});
after(async () => {
  await navigateur?.fermer();
});

// Chaque ligne du flux d'ouverture avec l'instant où la page l'a reçue (horloge de la page).
function noter_le_flux(page) {
  return page.evaluate(() => {
    window.lignesDuFlux = [];
    const origine = window.fetch;
    window.fetch = async (...arguments_) => {
      const reponse = await origine(...arguments_);
      if (!String(arguments_[0]).includes("/api/paquet/flux") || !reponse.body) return reponse;
      const [pour_la_page, pour_l_essai] = reponse.body.tee();
      (async () => {
        const lecteur = pour_l_essai.getReader();
        const decodeur = new TextDecoder();
        let reste = "";
        for (;;) {
          const { value, done } = await lecteur.read();
          if (done) break;
          reste += decodeur.decode(value, { stream: true });
          let fin;
          while ((fin = reste.indexOf("\n")) >= 0) {
            const ligne = reste.slice(0, fin).trim();
            reste = reste.slice(fin + 1);
            if (ligne) window.lignesDuFlux.push({ t: performance.now(), e: JSON.parse(ligne) });
          }
        }
      })();
      return new Response(pour_la_page, { status: reponse.status, headers: reponse.headers });
    };
  });
}

describe("six paquets de suite tiennent leur promesse", () => {
  for (const { nom, taille } of LARGEURS) {
    test(`à la largeur ${nom}`, async () => {
      const serveur = await lancer_page_essai(REGLAGES, ["--paquets", "--tirage-reel"]);
      try {
        const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/paquets`, taille);
        await noter_le_flux(page);
        const ecarts = [];
        for (let i = 1; i <= 6; i += 1) {
          await page.evaluate(() => {
            window.lignesDuFlux = [];
          });
          await page.locator("#paquet").click();
          await page.locator("#paquet-decompte").waitFor({ state: "visible" });
          if (i === 1) await capture(page, `paquet-promesse-decompte-${nom}`);
          await page.waitForFunction(() => window.lignesDuFlux.some((l) => l.e.type === "fin" || l.e.type === "erreur"));
          const lignes = await page.evaluate(() => window.lignesDuFlux);
          const plan = lignes.find((l) => l.e.type === "plan");
          const fin = lignes.find((l) => l.e.type === "fin");
          assert.ok(plan && plan.e.promesse, `paquet ${i} : une promesse`);
          assert.ok(fin, `paquet ${i} : ${JSON.stringify(lignes.at(-1).e)}`);
          // La promesse seule ; aucune pause demandée par Wikipédia ne l'a allongée ici.
          assert.ok(!lignes.some((l) => l.e.type === "ralentissement"));
          const reel = (fin.t - plan.t) / 1000;
          const promis = plan.e.duree;
          ecarts.push({ promis, reel: Number(reel.toFixed(2)) });
          const tolerance = Math.max(4, 0.25 * promis);
          assert.ok(Math.abs(reel - promis) <= tolerance, `paquet ${i} : promis ${promis} s, ouvert en ${reel.toFixed(2)} s`);
          const n = fin.e.donnees.nombre;
          await page.locator("#fenetre-paquet").waitFor({ state: "visible" });
          await page.waitForFunction(
            (nombre) =>
              document.querySelectorAll("#fenetre-paquet-grille .carte-cadre:not(.carte-cadre--attente) article.carte").length === nombre,
            n,
          );
          // Les cartes sont là : le décompte n'est plus affiché.
          assert.equal(await page.locator("#paquet-decompte").isVisible(), false);
          await page.locator("#fenetre-paquet-ajouter").click();
          await page.locator("#fenetre-paquet").waitFor({ state: "hidden" });
          await page.waitForFunction(() => !document.getElementById("paquet").dataset.phase);
        }
        console.log(`promesses tenues (${nom}) : ${JSON.stringify(ecarts)}`);
        assert.deepEqual(erreurs, []);
        assert.deepEqual(echecs, []);
        await page.close();
      } finally {
        await serveur.arreter();
      }
    });
  }
});

// Un flux que l'essai écrit ligne à ligne : `envoyer` rend la main quand la page a lu la ligne.
function flux_ecrit_par_l_essai(page) {
  return page.evaluate(() => {
    const origine = window.fetch;
    window.fetch = async (adresse, ...reste) => {
      if (!String(adresse).includes("/api/paquet/flux")) return origine(adresse, ...reste);
      const flux = new ReadableStream(
        {
          start(controle) {
            window.fluxEssai = controle;
          },
        },
        { highWaterMark: 1 },
      );
      return new Response(flux, { status: 200, headers: { "Content-Type": "application/x-ndjson" } });
    };
    window.envoyer = (e) => window.fluxEssai.enqueue(new TextEncoder().encode(JSON.stringify(e) + "\n"));
  });
}
async function envoyer(page, evenement) {
  await page.evaluate((e) => window.envoyer(e), evenement);
  await page.waitForFunction(() => window.fluxEssai.desiredSize > 0);
}

describe("passé la promesse, le décompte dit « Presque prêt » jusqu'aux cartes, sans nouveau chiffre", () => {
  // L'horloge de la page est celle de l'essai : une minute passe sans que l'essai l'attende. Elle
  // vaut pour tout le navigateur, d'où le sien.
  let serveur;
  let navigateur_a_l_heure;
  before(async () => {
    serveur = await lancer_page_essai(REGLAGES, ["--paquets"]);
    navigateur_a_l_heure = await ouvrir_navigateur();
    await navigateur_a_l_heure.contexte.clock.install();
  });
  after(async () => {
    await navigateur_a_l_heure?.fermer();
    await serveur?.arreter();
  });

  for (const { nom, taille } of LARGEURS) {
    test(`à la largeur ${nom}`, async () => {
      const { page, erreurs } = await ouvrir_page(navigateur_a_l_heure.contexte, `${serveur.adresse}/paquets`, taille);
      // L'état de l'ouverture : au repos tant que la page n'a pas ouvert son flux (elle le lit aussi
      // en arrivant), puis en cours, jusqu'à ce que l'essai la dise finie.
      let etat = "repos";
      await page.route("**/api/paquet/etat", (route) =>
        route.fulfill({
          contentType: "application/json",
          body: JSON.stringify(etat === "en_cours" ? { en_cours: true, restant: 0, ecoule: 1 } : { en_cours: false, termine: false }),
        }),
      );
      await flux_ecrit_par_l_essai(page);
      await suivre_textes(page, "paquet-decompte");
      await page.locator("#paquet").click();
      await page.waitForFunction(() => window.fluxEssai);
      etat = "en_cours";
      // Le flux d'un paquet pris presque en entier dans la réserve : la promesse compte 12
      // requêtes, le tirage en annonce ensuite 22 (statistiques comprises, que l'ouverture
      // n'attend pas), puis 3 ; les suites d'un lot ne s'annoncent pas.
      await envoyer(page, { type: "plan", promesse: true, duree: 0.5, restantes: 12, pause: 1 });
      await page.clock.runFor(1000);
      const libelle = page.locator("#paquet-decompte-libelle");
      assert.equal(await libelle.textContent(), "Presque prêt");
      for (const restantes of [22, 3, 0]) {
        await envoyer(page, { type: "etape", restantes });
        await page.clock.runFor(20000);
        assert.equal(await page.locator("#paquet-decompte").innerText(), "Presque prêt", `après « etape ${restantes} »`);
      }
      assert.equal(await page.locator(".paquet__decompte-valeur").isVisible(), false);
      // La barre n'est pas figée : une lueur la parcourt.
      const lueur = await page
        .locator(".paquet__decompte-barre")
        .evaluate((barre) => getComputedStyle(barre, "::after").animationName);
      assert.equal(lueur, "attente-longue");
      await capture(page, `paquet-presque-pret-une-minute-${nom}`);
      // Le flux se coupe ; l'état dit l'ouverture en cours, puis finie.
      await page.evaluate(() => window.fluxEssai.close());
      await page.clock.runFor(3000);
      assert.equal(await libelle.textContent(), "Presque prêt");
      etat = "finie";
      await page.clock.runFor(2000);
      await page.waitForFunction(() => document.getElementById("paquet-decompte").hidden);
      // De zéro à la fin, rien d'autre que « Presque prêt » ne s'est montré.
      const textes = (await page.evaluate(() => window.textesVus["paquet-decompte"])).filter(Boolean);
      const zero = textes.indexOf("Presque prêt");
      assert.ok(zero > 0, textes.join(" | "));
      assert.match(textes[0], /^Ouverture dans 1 s$/);
      assert.deepEqual([...new Set(textes.slice(zero))], ["Presque prêt"], textes.join(" | "));
      assert.deepEqual(erreurs, []);
      await page.close();
    });
  }
});

describe("le décompte ne ment pas à la fin", () => {
  let serveur;
  before(async () => {
    serveur = await lancer_page_essai(REGLAGES, ["--paquets"]);
  });
  after(async () => {
    await serveur?.arreter();
  });

  // Note chaque libellé et chaque nombre montrés, au fil des mutations.
  function suivre(page) {
    return page.evaluate(() => {
      window.nombresVus = [];
      window.libellesVus = [];
      const nombre = document.getElementById("paquet-decompte-nombre");
      const libelle = document.getElementById("paquet-decompte-libelle");
      const options = { childList: true, characterData: true, subtree: true };
      new MutationObserver(() => window.nombresVus.push(Number(nombre.textContent))).observe(nombre, options);
      new MutationObserver(() => window.libellesVus.push(libelle.textContent)).observe(libelle, options);
    });
  }

  test("des cartes arrivées avant zéro : le décompte dit « Prêt ! », sans « 0 s »", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/paquets`);
    // Le vrai flux, dont la promesse est allongée de vingt secondes : la page reçoit la promesse,
    // puis la suite du flux une fois le décompte affiché, bien avant sa fin.
    await page.evaluate(() => {
      const origine = window.fetch;
      window.fetch = async (adresse, ...reste) => {
        const reponse = await origine(adresse, ...reste);
        if (!String(adresse).includes("/api/paquet/flux")) return reponse;
        const lignes = (await reponse.text()).trim().split("\n").map((ligne) => JSON.parse(ligne));
        const encoder = (e) => new TextEncoder().encode(JSON.stringify(e) + "\n");
        const nombre = document.getElementById("paquet-decompte-nombre");
        const flux = new ReadableStream({
          start(controle) {
            const [plan, ...suite] = lignes;
            controle.enqueue(encoder({ ...plan, duree: plan.duree + 20 }));
            new MutationObserver((_, observateur) => {
              if (Number(nombre.textContent) < 20) return;
              observateur.disconnect();
              for (const e of suite) controle.enqueue(encoder(e));
              controle.close();
            }).observe(nombre, { childList: true, characterData: true, subtree: true });
          },
        });
        return new Response(flux, { status: 200, headers: { "Content-Type": "application/x-ndjson" } });
      };
    });
    await suivre(page);
    await suivre_textes(page, "paquet-decompte");
    await page.locator("#paquet").click();
    await page.locator("#fenetre-paquet").waitFor({ state: "visible" });
    const [nombres, libelles, textes] = await page.evaluate(() => [
      window.nombresVus,
      window.libellesVus,
      window.textesVus["paquet-decompte"].filter(Boolean),
    ]);
    assert.ok(nombres[0] >= 20, `le décompte promettait plus de vingt secondes : ${nombres}`);
    assert.ok(libelles.includes("Prêt !"), `libellés : ${libelles}`);
    // Ni au début ni à la fin : le premier texte a son nombre, le dernier ne dit que « Prêt ! ».
    assert.ok(!textes.some((t) => /(^|\s)0 s$/.test(t)), `textes montrés : ${textes.join(" | ")}`);
    assert.match(textes[0], /^Ouverture dans \d+ s$/);
    assert.equal(textes.at(-1), "Prêt !");
    assert.equal(await page.locator("#paquet-decompte").isVisible(), false);
    await page.locator("#fenetre-paquet-ajouter").click();
    await page.locator("#fenetre-paquet").waitFor({ state: "hidden" });
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  });

  for (const { nom, taille } of LARGEURS) {
    test(`une pause demandée passé zéro se dit en mots, sans nombre qui remonte (${nom})`, async () => {
      const { page } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/paquets`, taille);
      await flux_ecrit_par_l_essai(page);
      await suivre(page);
      await suivre_textes(page, "paquet-decompte");
      await page.locator("#paquet").click();
      await page.waitForFunction(() => window.fluxEssai);
      await page.evaluate(() => window.envoyer({ type: "plan", promesse: true, duree: 0.4, restantes: 3, pause: 1 }));
      await page.waitForFunction(() => document.getElementById("paquet-decompte-libelle").textContent === "Presque prêt");
      await page.evaluate(() => window.envoyer({ type: "ralentissement", delai: 30, promesse: true, duree: 30 }));
      const libelle = page.locator("#paquet-decompte-libelle");
      await page.waitForFunction(
        () => document.getElementById("paquet-decompte-libelle").textContent === "Wikipédia demande de patienter",
      );
      await envoyer(page, { type: "etape", restantes: 1 });
      assert.equal(await page.locator("#paquet-decompte").innerText(), "Wikipédia demande de patienter");
      assert.equal(await page.locator(".paquet__decompte-valeur").isVisible(), false);
      await capture(page, `paquet-pause-demandee-${nom}`);
      const nombres = await page.evaluate(() => window.nombresVus);
      assert.deepEqual(nombres, [...nombres].sort((a, b) => b - a), `un nombre qui remonte : ${nombres}`);
      // Zéro ne s'écrit pas : passé la promesse, les mots seuls se montrent.
      assert.ok(!nombres.includes(0), `nombres : ${nombres}`);
      const textes = (await page.evaluate(() => window.textesVus["paquet-decompte"])).filter(Boolean);
      assert.match(textes[0], /^Ouverture dans 1 s$/);
      assert.ok(textes.slice(1).every((t) => !/\d s$/.test(t)), textes.join(" | "));
      assert.equal(await libelle.textContent(), "Wikipédia demande de patienter");
      await page.evaluate(() => window.fluxEssai.close());
      await page.waitForFunction(() => document.getElementById("paquet-decompte").hidden);
      await page.close();
    });
  }
});
