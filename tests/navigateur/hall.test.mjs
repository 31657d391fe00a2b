// La page du Hall des collections dans Chromium, utilisée comme une personne le ferait : choisir
// son pseudo, copier son invitation, allumer les pastilles, chercher un collectionneur, en oublier
// un ; l'aide pour installer Tor quand il manque ; un titre de collection fait de balises se lit
// comme du texte. Aucune erreur de console ni requête échouée ; captures au bureau et au téléphone.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { capture, lancer_page_essai, ouvrir_navigateur, ouvrir_page } from "./outils.mjs";

const TELEPHONE = { largeur: 390, hauteur: 844 };

let navigateur;
before(async () => {
  navigateur = await ouvrir_navigateur();
  await navigateur.contexte.grantPermissions(["clipboard-read", "clipboard-write"]);
});
after(async () => {
  await navigateur?.fermer();
});

function sans_erreur(erreurs, echecs) {
  assert.deepEqual(erreurs, []);
  assert.deepEqual(echecs, []);
}

const texte = (page, selecteur) => page.locator(selecteur).innerText();

describe("Hall des collections", () => {
  let serveur;
  before(async () => {
    serveur = await lancer_page_essai({ TITRE_SITE: "Ma collection" }, ["--cartes", "6", "--pairs", "--sans-tor"]);
  });
  after(async () => {
    await serveur?.arreter();
  });

  test("mon pseudo, mon invitation, mes pastilles et l'aide de Tor", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/hall`);
    page.on("dialog", (d) => d.accept());
    await page.locator("#hall-moi-corps").waitFor();
    assert.equal(await texte(page, ".entete__page"), "HALL DES COLLECTIONS");
    assert.equal(await texte(page, "#hall-moi-message"), "Choisis un pseudo : ton identité de collectionneur sera créée avec lui.");
    assert.equal(await texte(page, "#hall-tor-etat"), "Tor est introuvable sur cet ordinateur.");
    assert.ok(await page.locator("#hall-tor-aide").isVisible());
    assert.equal(await page.locator("#hall-tor-navigateur").getAttribute("href"), "https://www.torproject.org/download/");
    // Sous Linux, l'aide parle du paquet du système, pas d'un tor.exe à déposer.
    const aide = await texte(page, "#hall-tor-aide");
    assert.match(aide, /sudo apt install tor/);
    assert.doesNotMatch(aide, /tor\.exe/);
    await page.waitForFunction(() => document.querySelectorAll("#hall-liste .hall__pair").length === 3);

    await page.fill("#hall-pseudo", "Camille");
    await page.click("#hall-pseudo-enregistrer");
    await page.waitForFunction(() => document.getElementById("hall-etiquette").textContent.startsWith("Camille·"));
    const invitation = await page.inputValue("#hall-invitation");
    assert.match(invitation, /^qxp1:[a-z2-7]{52}$/);
    await page.click("#hall-copier");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), invitation);
    // Le nœud s'est rangé dans son propre annuaire : il est dans la liste, marqué « toi ».
    await page.waitForFunction(() => document.querySelectorAll("#hall-liste .hall__pair").length === 4);
    assert.equal(await page.locator(".hall__pair--moi .hall__nom").innerText(), "Camille");

    assert.equal(await page.locator("#hall-badge-p").getAttribute("data-etat"), "rouge");
    const mon_badge_p = page.locator(".hall__pair--moi .hall__badge", { hasText: "P" });
    assert.equal(await mon_badge_p.getAttribute("data-etat"), "rouge");
    await page.locator("label.hall__interrupteur", { has: page.locator("#hall-profil") }).click();
    await page.waitForFunction(() => document.getElementById("hall-badge-p").dataset.etat === "vert");
    assert.ok(await page.isChecked("#hall-profil"));
    // Mon entrée de la liste suit la réponse sans rechargement ; elle est toujours en ligne, même
    // quand personne ne peut me joindre (pas de Tor ici) : son badge passe au vert, jamais au gris.
    await page.waitForFunction(() => document.querySelector(".hall__pair--moi .hall__badge").dataset.etat !== "rouge");
    assert.equal(await mon_badge_p.getAttribute("data-etat"), "vert");
    assert.match(await texte(page, ".hall__pair--moi .hall__detail"), /^\s*En ligne/);
    // Un autre programme ne montre rien de la page : ce qu'elle sait, elle le relit au rechargement.
    await page.reload({ waitUntil: "load" });
    await page.waitForFunction(() => document.getElementById("hall-badge-p").dataset.etat === "vert");
    assert.equal(await page.inputValue("#hall-pseudo"), "Camille");
    await capture(page, "hall-bureau");
    sans_erreur(erreurs, echecs);
  });

  test("l'état du nœud : une pastille courte, la phrase entière dans un bloc lisible", async () => {
    for (const ecran of [{ largeur: 1280, hauteur: 800 }, TELEPHONE]) {
      const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/hall`, ecran);
      await page.locator("#hall-moi-corps").waitFor();
      if (!(await page.isChecked("#hall-actif"))) {
        await page.locator("label.hall__interrupteur", { has: page.locator("#hall-actif") }).click();
        await page.waitForFunction(() => document.getElementById("hall-noeud").textContent !== "");
      }
      // Sans Tor, le nœud finit par dire, longuement, que personne ne peut le joindre : la page
      // relit son état jusqu'à cet échec, qui est son dernier état.
      await page.waitForFunction(() => {
        const detail = document.getElementById("hall-noeud-detail");
        return !detail.hidden && detail.dataset.etat === "erreur";
      });
      const phrase = await texte(page, "#hall-noeud-detail");
      assert.ok(phrase.startsWith("Tor : ") && phrase.length > 80, phrase);
      const etat = await page.evaluate(() => {
        const pastille = document.getElementById("hall-noeud");
        const detail = document.getElementById("hall-noeud-detail");
        const r = detail.getBoundingClientRect();
        const style = getComputedStyle(detail);
        return {
          pastille: pastille.textContent,
          hauteur_pastille: pastille.getBoundingClientRect().height,
          largeur: r.width,
          lignes: r.height / parseFloat(style.lineHeight),
          deborde: detail.scrollWidth > detail.clientWidth + 1,
          texte: detail.textContent,
        };
      });
      assert.ok(etat.pastille.length <= 12, JSON.stringify(etat));
      assert.ok(etat.hauteur_pastille < 40, JSON.stringify(etat));
      assert.ok(etat.largeur >= 300, JSON.stringify(etat));
      assert.equal(etat.deborde, false);
      await capture(page, `hall-etat-noeud-${ecran.largeur}`);
      sans_erreur(erreurs, echecs);
      await page.close();
    }
  });

  test("le refus d'une invitation se lit près du champ, à l'écran", async () => {
    for (const ecran of [{ largeur: 1280, hauteur: 800 }, TELEPHONE]) {
      const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/hall`, ecran);
      await page.locator("#hall-moi-corps").waitFor();
      await page.fill("#hall-contact", "qxp1:pas-une-invitation");
      await page.click("#hall-contact-ajouter");
      const message = page.locator("#hall-contact-message[data-genre='erreur']");
      await message.waitFor();
      const position = await page.evaluate(() => {
        const m = document.getElementById("hall-contact-message").getBoundingClientRect();
        const champ = document.getElementById("hall-contact").getBoundingClientRect();
        return { haut: m.top, bas: m.bottom, ecart: m.top - champ.bottom, hauteur: innerHeight };
      });
      assert.ok(position.haut >= 0 && position.bas <= position.hauteur + 1, JSON.stringify(position));
      assert.ok(position.ecart >= 0 && position.ecart < 80, JSON.stringify(position));
      await capture(page, `hall-contact-refus-${ecran.largeur}`);
      // Le refus (400) est la réponse attendue ici.
      assert.deepEqual(erreurs.filter((e) => !e.includes("status of 400")), []);
      assert.deepEqual(echecs.filter((e) => !e.endsWith(": 400")), []);
      await page.close();
    }
  });

  test("chercher, filtrer et oublier un collectionneur ; les balises d'un autre restent du texte", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/hall`);
    page.on("dialog", (d) => d.accept());
    await page.waitForFunction(() => document.querySelectorAll("#hall-liste .hall__pair").length >= 3);
    const malin = page.locator(".hall__pair", { hasText: "Malin" });
    assert.equal(await malin.locator(".hall__collection").innerText(), "<img src=x onerror=alert(1)><b>gras</b>");
    assert.equal(await page.locator("#hall-liste img, #hall-liste b").count(), 0);

    await page.fill("#hall-q", "zoe");
    await page.waitForFunction(() => document.querySelectorAll("#hall-liste .hall__pair").length === 1);
    assert.equal(await page.locator("#hall-liste .hall__nom").innerText(), "Zoé");
    assert.equal(await page.locator("#hall-liste .hall__pair a").first().getAttribute("href"), `/hall/profil?pair=${await page.locator("#hall-liste .hall__pair").getAttribute("data-id")}`);
    await page.fill("#hall-q", "");
    await page.check("#hall-filtre-p");
    await page.waitForFunction(() => !document.querySelector("#hall-liste").textContent.includes("Léon"));
    await page.uncheck("#hall-filtre-p");
    await page.waitForFunction(() => document.querySelector("#hall-liste").textContent.includes("Léon"));

    await page.locator(".hall__pair", { hasText: "Léon" }).locator(".hall__oublier").click();
    await page.click("#confirmation-oui");
    await page.waitForFunction(() => !document.querySelector("#hall-liste").textContent.includes("Léon"));
    sans_erreur(erreurs, echecs);
  });

  test("au téléphone", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/hall`, TELEPHONE);
    await page.locator("#hall-moi-corps").waitFor();
    await page.waitForFunction(() => document.querySelectorAll("#hall-liste .hall__pair").length >= 2);
    const largeur = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(largeur <= 390, `la page déborde : ${largeur} px`);
    for (const bouton of await page.locator(".hall__pair-actions .bouton-site").all()) {
      const boite = await bouton.boundingBox();
      assert.ok(boite.height >= 44, "cible trop petite");
    }
    await capture(page, "hall-telephone");
    sans_erreur(erreurs, echecs);
  });

  // Chaque bouton de la liste, amené au bas de l'écran sous une notice : il reste celui que le
  // pointeur touche en son centre ; au bureau, la notice ne passe même pas sur la colonne des actions.
  test("une notice ne couvre aucun bouton de la liste, au bureau comme au téléphone", async () => {
    for (const ecran of [{ largeur: 1280, hauteur: 800 }, TELEPHONE]) {
      const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/hall`, ecran);
      await page.waitForFunction(() => document.querySelectorAll("#hall-liste .hall__pair-actions .bouton-site").length >= 6);
      const touches = await page.evaluate(() => {
        window.Tessilombe.outils.notifier("Léon est oublié. Il ne reviendra que si tu l'ajoutes avec son invitation.");
        const notices = document.getElementById("notices").getBoundingClientRect();
        return [...document.querySelectorAll("#hall-liste .hall__pair-actions .bouton-site")].map((bouton) => {
          bouton.scrollIntoView({ block: "end" });
          const r = bouton.getBoundingClientRect();
          const touche = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
          const sous_la_notice = r.right > notices.left && r.left < notices.right && r.bottom > notices.top && r.top < notices.bottom;
          return { bouton: bouton.textContent, touche: bouton.contains(touche), sous_la_notice };
        });
      });
      assert.deepEqual(touches.filter((t) => !t.touche), [], `${ecran.largeur} px`);
      if (ecran.largeur === 1280) assert.deepEqual(touches.filter((t) => t.sous_la_notice), []);
      await capture(page, `hall-notice-${ecran.largeur}`);
      sans_erreur(erreurs, echecs);
      await page.close();
    }
  });

  test("une adresse aux paramètres trop nombreux reçoit une page d'erreur en français", async () => {
    const adresse = `${serveur.adresse}/hall?a=1&b=2&c=3&d=4&e=5&f=6&g=7&h=8&i=9`;
    for (const ecran of [{ largeur: 1280, hauteur: 800 }, TELEPHONE]) {
      const page = await navigateur.contexte.newPage({ viewport: { width: ecran.largeur, height: ecran.hauteur } });
      await page.setViewportSize({ width: ecran.largeur, height: ecran.hauteur });
      const reponse = await page.goto(adresse);
      assert.equal(reponse.status(), 400);
      assert.equal(await page.locator("html").getAttribute("lang"), "fr");
      assert.match(await page.locator("body").innerText(), /paramètres invalides/);
      // Un refus prévu ne se dit pas « erreur imprévue ».
      assert.equal(await page.locator("h1").innerText(), "Demande refusée");
      const largeur = await page.evaluate(() => document.documentElement.scrollWidth);
      assert.ok(largeur <= ecran.largeur, `la page déborde : ${largeur} px`);
      await capture(page, `hall-parametres-invalides-${ecran.largeur}`);
      await page.close();
    }
  });
});
