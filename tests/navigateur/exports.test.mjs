// Les boutons d'export d'une carte dans Chromium, contre le vrai serveur : la page dessine la
// carte, le programme écrit le fichier dans Export. PNG à la largeur réglée ; PDF et Word de
// deux JPEG (recto, verso au QR code lisible) relus par qpdf, poppler, zbar et unzip ; un refus
// du serveur affiche sa phrase et n'écrit rien, un programme qui ne répond plus une phrase à nous.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, copyFileSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { capture, lancer_page_essai, ouvrir_navigateur, ouvrir_page } from "./outils.mjs";

const CAPTURES = process.env.DOSSIER_CAPTURES || path.resolve("captures");
const REGLAGES = { ICONE_PNG: true, ICONE_PDF: true, ICONE_WORD: true, LARGEUR_EXPORT: 600, CARTES_PAR_PAGE: 6 };

let navigateur;
let serveur;
let brouillon;
before(async () => {
  navigateur = await ouvrir_navigateur();
  serveur = await lancer_page_essai(REGLAGES, ["--cartes", "4"]);
  brouillon = mkdtempSync(path.join(tmpdir(), "tessilombe-exports-"));
});
after(async () => {
  await serveur?.arreter();
  await navigateur?.fermer();
  if (brouillon) rmSync(brouillon, { recursive: true, force: true });
});

function dimensions_png(octets) {
  assert.deepEqual([...octets.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return { largeur: octets.readUInt32BE(16), hauteur: octets.readUInt32BE(20) };
}

// La taille de la première image d'un JPEG (son en-tête de trame).
function dimensions_jpeg(octets) {
  let p = 2;
  while (p + 9 < octets.length) {
    const marqueur = octets[p + 1];
    if (marqueur >= 0xc0 && marqueur <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marqueur)) {
      return { hauteur: octets.readUInt16BE(p + 5), largeur: octets.readUInt16BE(p + 7), composantes: octets[p + 9] };
    }
    p += 2 + octets.readUInt16BE(p + 2);
  }
  throw new Error("JPEG sans dimensions");
}

function lancer(programme, args) {
  return execFileSync(programme, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
}

// Clique le bouton d'export de `carte` (par défaut la première carte illustrée) et attend la
// notice qui le suit. Une notice part d'elle-même après quelques secondes : celles d'avant sont
// marquées (une qui part entre-temps ne décale rien), et la nouvelle est tenue par sa poignée,
// qui se lit encore quand elle est partie de la page.
async function exporter(page, classe, carte = page.locator("#grille article.carte:has(img.carte__image)").first()) {
  await page.evaluate(() => {
    for (const n of document.querySelectorAll("#notices .notice")) n.dataset.avant = "";
  });
  await carte.hover();
  await carte.locator(`button.${classe}`).click();
  const notice = await page.locator("#notices .notice:not([data-avant])").first().elementHandle();
  return { carte, notice };
}

function fichier_de(notice_texte, dossier = serveur.dossier) {
  const trouve = /^Carte enregistrée : (Export\/\S+)$/.exec(notice_texte);
  assert.ok(trouve, notice_texte);
  return path.join(dossier, trouve[1]);
}

describe("exports d'une carte", () => {
  test("le bouton PNG enregistre l'image de la carte à la largeur réglée", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, serveur.adresse);
    const { carte, notice } = await exporter(page, "carte__sauver");
    const texte = await notice.textContent();
    assert.equal(await notice.getAttribute("class"), "notice");
    const fichier = fichier_de(texte);
    const rang = await carte.getAttribute("data-rarete");
    assert.equal(path.basename(fichier), `${await carte.getAttribute("data-fichier")}.png`);
    assert.equal(path.basename(path.dirname(fichier)), rang);
    const octets = readFileSync(fichier);
    const { largeur, hauteur } = dimensions_png(octets);
    assert.equal(largeur, 600);
    assert.ok(hauteur > largeur, `${largeur}×${hauteur}`);
    // Une toile restée vide se compresse en quelques kilo-octets.
    assert.ok(octets.length > 40000, `${octets.length} octets`);
    mkdirSync(CAPTURES, { recursive: true });
    copyFileSync(fichier, path.join(CAPTURES, "export-carte.png"));
    await capture(page, "export-notice-large");
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  });

  test("le bouton PDF enregistre deux pages : la carte et son dos au QR code de l'article", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, serveur.adresse);
    const { carte, notice } = await exporter(page, "carte__pdf");
    const fichier = fichier_de(await notice.textContent());
    assert.ok(fichier.endsWith(".pdf"));
    lancer("qpdf", ["--check", fichier]);
    assert.match(lancer("pdfinfo", [fichier]), /^Pages:\s+2$/m);
    // Les deux JPEG tels que la page les a faits : carte de 63 mm et marges de 5 mm à 300 dpi.
    const prefixe = path.join(brouillon, "pdf");
    lancer("pdfimages", ["-j", fichier, prefixe]);
    const jpeg = readdirSync(brouillon).filter((n) => n.startsWith("pdf-")).sort();
    assert.equal(jpeg.length, 2);
    const [recto, verso] = jpeg.map((n) => dimensions_jpeg(readFileSync(path.join(brouillon, n))));
    assert.equal(recto.largeur, Math.round((63 / 25.4) * 300) + 2 * Math.round((5 / 25.4) * 300));
    assert.deepEqual(verso, recto);
    assert.equal(recto.composantes, 3);
    // Le QR code du dos se lit et mène à l'article de la carte.
    const dos = path.join(brouillon, "dos");
    lancer("pdftoppm", ["-f", "2", "-l", "2", "-r", "150", "-png", "-singlefile", fichier, dos]);
    const lu = lancer("zbarimg", ["--quiet", "--raw", `${dos}.png`]).trim();
    assert.equal(decodeURI(lu), await carte.locator("a.carte__lien").getAttribute("href"));
    copyFileSync(`${dos}.png`, path.join(CAPTURES, "export-dos.png"));
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  });

  test("le bouton Word enregistre un document de deux images", async () => {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, serveur.adresse, {
      largeur: 390,
      hauteur: 844,
    });
    const { notice } = await exporter(page, "carte__word");
    const fichier = fichier_de(await notice.textContent());
    assert.ok(fichier.endsWith(".docx"));
    const membres = lancer("zipinfo", ["-1", fichier]).split("\n");
    assert.ok(membres.includes("word/document.xml"));
    assert.equal(membres.filter((m) => /^word\/media\/.+\.jpe?g$/.test(m)).length, 2);
    await capture(page, "export-notice-telephone");
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  });

  test("un refus du serveur montre sa phrase et n'écrit aucun fichier ; une coupure se dit en français", async () => {
    const { page } = await ouvrir_page(navigateur.contexte, serveur.adresse);
    const carte = page.locator("#grille article.carte:has(img.carte__image)").first();
    // Les lettres du rang ont changé depuis la construction de la page, par exemple.
    await carte.evaluate((c) => {
      c.dataset.fichier = "ZZ_Ville";
    });
    for (const classe of ["carte__sauver", "carte__pdf"]) {
      const { notice } = await exporter(page, classe);
      assert.equal(await notice.textContent(), "le nom de fichier doit commencer par les lettres du rang");
      assert.equal(await notice.getAttribute("class"), "notice notice--erreur");
    }
    // Sans réponse du programme, la notice le dit en français (pas le texte du navigateur).
    await page.route(/\/export\?/, (route) => route.abort("connectionrefused"));
    const { notice: coupure } = await exporter(page, "carte__sauver");
    assert.equal(await coupure.textContent(), "Le programme ne répond pas : vérifie qu'il tourne toujours.");
    const rang = await carte.getAttribute("data-rarete");
    const dossier = path.join(serveur.dossier, "Export", rang);
    const ecrits = existsSync(dossier) ? readdirSync(dossier) : [];
    assert.ok(!ecrits.some((n) => n.startsWith("ZZ_")), ecrits.join(", "));
    await page.close();
  });
});

// Ni le titre ni les bandeaux (« Sans illustration ») ne passent sous les boutons d'export, au
// bureau (où ils restent sur l'image) comme au téléphone (où ils ont leur ligne sous la carte).
test("les boutons d'export ne couvrent ni le titre ni les bandeaux des cartes", async () => {
  for (const ecran of [{ largeur: 1280, hauteur: 800 }, { largeur: 390, hauteur: 844 }]) {
    const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, serveur.adresse, ecran);
    const chevauchements = await page.evaluate(() => {
      const fautes = [];
      for (const carte of document.querySelectorAll("#grille article.carte")) {
        const boutons = [...carte.querySelectorAll("button[style*='--emplacement'], .carte__favori")];
        for (const cible of carte.querySelectorAll(".carte__titre, .carte__categorie")) {
          // Le point regardé doit être dans l'écran.
          cible.scrollIntoView({ block: "center", behavior: "instant" });
          const r = cible.getBoundingClientRect();
          for (const b of boutons) {
            const q = b.getBoundingClientRect();
            if (q.left < r.right && q.right > r.left && q.top < r.bottom && q.bottom > r.top)
              fautes.push(`${b.className} sur ${cible.className} de ${carte.dataset.titre}`);
          }
          const dessus = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          if (!cible.contains(dessus)) fautes.push(`${cible.className} de ${carte.dataset.titre} caché`);
        }
      }
      return fautes;
    });
    assert.deepEqual(chevauchements, []);
    assert.ok(await page.locator("#grille .carte__categorie").count() > 0, "aucun bandeau à regarder");
    await capture(page, `exports-icones-${ecran.largeur}`);
    assert.deepEqual(erreurs, []);
    assert.deepEqual(echecs, []);
    await page.close();
  }
});

// Un résultat de recherche porte les mêmes boutons que la collection et s'exporte de même : la
// même requête, le même fichier rangé dans le dossier de son rang, à chaque largeur d'écran.
describe("exports d'un résultat de recherche", () => {
  let recherche;
  before(async () => {
    recherche = await lancer_page_essai({ ...REGLAGES, RECHERCHE_MAX_RESULTATS: 5 }, ["--wikipedia"]);
  });
  after(async () => {
    await recherche?.arreter();
  });

  const FORMATS = [
    { classe: "carte__sauver", extension: ".png", debut: [0x89, 0x50, 0x4e, 0x47] },
    { classe: "carte__pdf", extension: ".pdf", debut: [...Buffer.from("%PDF")] },
    { classe: "carte__word", extension: ".docx", debut: [0x50, 0x4b, 0x03, 0x04] },
  ];
  for (const ecran of [{ largeur: 1280, hauteur: 800 }, { largeur: 390, hauteur: 844 }]) {
    test(`chaque bouton d'export d'un résultat enregistre son fichier (${ecran.largeur} px)`, async () => {
      const { page, erreurs, echecs } = await ouvrir_page(navigateur.contexte, `${recherche.adresse}/recherche`, ecran);
      await page.fill("#recherche-texte", "Lyon");
      await page.press("#recherche-texte", "Enter");
      await page.waitForFunction(() => document.getElementById("recherche-etat").textContent.includes("pour « Lyon »"));
      await page.waitForFunction(() => !document.querySelector("#grille [data-a-completer]"));
      const envois = [];
      page.on("requestfinished", async (requete) => {
        const adresse = new URL(requete.url());
        if (["/export", "/export-document"].includes(adresse.pathname))
          envois.push({ chemin: adresse.pathname, format: adresse.searchParams.get("format"), statut: (await requete.response())?.status() });
      });
      for (const format of FORMATS) {
        const { carte, notice } = await exporter(page, format.classe, page.locator('#grille article.carte[data-titre="Lyon"]'));
        assert.equal(await notice.getAttribute("class"), "notice", await notice.textContent());
        const fichier = fichier_de(await notice.textContent(), recherche.dossier);
        assert.equal(path.basename(fichier), `${await carte.getAttribute("data-fichier")}${format.extension}`);
        assert.equal(path.basename(path.dirname(fichier)), await carte.getAttribute("data-rarete"));
        assert.deepEqual([...readFileSync(fichier).subarray(0, 4)], format.debut);
        if (format.classe === "carte__sauver") await capture(page, `recherche-export-${ecran.largeur}`);
      }
      assert.deepEqual(envois, [
        { chemin: "/export", format: null, statut: 200 },
        { chemin: "/export-document", format: "pdf", statut: 200 },
        { chemin: "/export-document", format: "docx", statut: 200 },
      ]);
      assert.deepEqual(erreurs, []);
      assert.deepEqual(echecs, []);
      await page.close();
    });
  }
});
