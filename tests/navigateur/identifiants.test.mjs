// Les identifiants restent exacts de la page au serveur, sur une collection qui porte déjà des
// numéros au-delà de 2^53 (rangés directement dans la base) : un nombre JavaScript y arrondit
// 2^53 + 1 en 2^53, si bien que la page viserait la carte voisine. La carte cochée est celle que
// le corps envoyé nomme, chiffre à chiffre, et celle que le serveur touche : corbeille de la
// collection, classement dans une catégorie, choix d'une vitrine, suppression définitive.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { capture, lancer_page_essai, ouvrir_navigateur, ouvrir_page } from "./outils.mjs";

// 2^53 - 3 : neuf cartes de …989 à …997, « Ville d'essai numéro k » sous PREMIER + k - 1 ; les
// catégories Sport et Voyage sous …993 et …994.
const PREMIER = 9007199254740989n;
const id_de = (numero) => String(PREMIER + BigInt(numero - 1));
const SPORT = id_de(5);
const TELEPHONE = { largeur: 390, hauteur: 844 };

let navigateur;
before(async () => {
  navigateur = await ouvrir_navigateur();
});
after(async () => {
  await navigateur?.fermer();
});

// Le corps de l'envoi que `action` déclenche vers `chemin`.
async function corps_envoye(page, chemin, action) {
  const [requete] = await Promise.all([
    page.waitForRequest((r) => r.method() === "POST" && new URL(r.url()).pathname === chemin),
    action(),
  ]);
  return requete.postData();
}

function sans_erreur(erreurs, echecs) {
  assert.deepEqual(erreurs, []);
  assert.deepEqual(echecs, []);
}

const carte = (page, id) => page.locator(`#grille article.carte[data-id="${id}"]`);

describe("collection aux numéros au-delà de 2^53", () => {
  let serveur;
  before(async () => {
    serveur = await lancer_page_essai({}, ["--cartes", "9", "--categories", "--premier-id", String(PREMIER)]);
  });
  after(async () => {
    await serveur?.arreter();
  });

  test("la carte cochée, et la catégorie cochée, sont celles que nomme l'envoi", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, serveur.adresse);
    await page.locator("#selection-mode").click();
    await carte(page, id_de(7)).locator(".carte__case").check();
    await page.locator("#selection-categories summary").click();
    await page.locator(".selection-categorie", { hasText: "Sport" }).locator("input").check();
    const corps = await corps_envoye(page, "/api/categories/assigner", () => page.locator("#selection-ajouter").click());
    assert.equal(corps, `{"ids":[${id_de(7)}],"categories":[${SPORT}],"action":"ajouter"}`);
    const bandeau = (numero) => carte(page, id_de(numero)).locator(".carte__categories");
    await page.waitForFunction((id) => /Sport/.test(document.querySelector(`#grille article.carte[data-id="${id}"] .carte__categories`)?.textContent), id_de(7));
    assert.doesNotMatch(await bandeau(8).textContent(), /Sport/);
    await capture(page, "identifiants-collection-bureau");
    sans_erreur(erreurs, echecs);
    await page.close();
  });

  test("la carte cochée, et elle seule, part à la corbeille", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, serveur.adresse);
    await page.locator("#selection-mode").click();
    await carte(page, id_de(5)).locator(".carte__case").check();
    const corps = await corps_envoye(page, "/api/corbeille/mettre", () => page.locator("#selection-supprimer").click());
    assert.match(corps, new RegExp(`^\\{"ids":\\[${id_de(5)}\\],`));
    await carte(page, id_de(5)).waitFor({ state: "detached" });
    assert.equal(await carte(page, id_de(4)).count(), 1);
    sans_erreur(erreurs, echecs);
    await page.close();
  });

  test("la carte choisie pour une vitrine est celle qui s'y pose", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/profil`);
    await page.locator('.vitrine[data-vitrine="1"] .vitrine__ajouter').first().click();
    const choix = page.locator("#selecteur-grille .choix-carte__bouton", { hasText: "Ville d'essai numéro 9" });
    assert.equal(await choix.getAttribute("data-id"), id_de(9));
    const corps = await corps_envoye(page, "/api/profil/carte", () => choix.click());
    assert.equal(corps, `{"vitrine":1,"emplacement":1,"carte_id":${id_de(9)}}`);
    const posee = page.locator('.vitrine[data-vitrine="1"] article.carte');
    await posee.waitFor();
    assert.equal(await posee.getAttribute("data-id"), id_de(9));
    assert.equal(await posee.getAttribute("data-titre"), "Ville d'essai numéro 9");
    sans_erreur(erreurs, echecs);
    await page.close();
  });
});

describe("corbeille aux numéros au-delà de 2^53", () => {
  let serveur;
  before(async () => {
    serveur = await lancer_page_essai({}, ["--cartes", "9", "--corbeille", "7", "--premier-id", String(PREMIER)]);
  });
  after(async () => {
    await serveur?.arreter();
  });

  for (const ecran of [{ largeur: 1280, hauteur: 800 }, TELEPHONE]) {
    test(`la carte cochée, et elle seule, est supprimée pour de bon (${ecran.largeur} px)`, async () => {
      const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${serveur.adresse}/corbeille`, ecran);
      const numero = ecran === TELEPHONE ? 7 : 5;
      await carte(page, id_de(numero)).locator(".carte__case").check();
      const corps = await corps_envoye(page, "/api/corbeille/supprimer", async () => {
        await page.click("#corbeille-supprimer-selection");
        await page.click("#confirmation-oui");
      });
      assert.equal(corps, `{"ids":[${id_de(numero)}]}`);
      await carte(page, id_de(numero)).waitFor({ state: "detached" });
      assert.equal(await carte(page, id_de(numero - 1)).count(), 1);
      await page.reload({ waitUntil: "load" });
      assert.equal(await carte(page, id_de(numero)).count(), 0);
      assert.equal(await carte(page, id_de(numero - 1)).count(), 1);
      await capture(page, `identifiants-corbeille-${ecran.largeur}`);
      sans_erreur(erreurs, echecs);
      await page.close();
    });
  }
});
