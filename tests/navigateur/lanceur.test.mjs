// Le lanceur des essais du navigateur : un essai raté fait toujours échouer le fichier ; sous
// TESSILOMBE_ESSAIS_EXIGES, un essai sauté ou « à faire », de quelque façon que ce soit, aussi.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { test } from "node:test";

function lancer(fichier, exiges) {
  const env = { ...process.env };
  // Le lanceur tourne ici hors de l'essai qui l'appelle, comme sous CTest.
  delete env.NODE_TEST_CONTEXT;
  delete env.TESSILOMBE_ESSAIS_EXIGES;
  if (exiges) env.TESSILOMBE_ESSAIS_EXIGES = "1";
  const sortie = spawnSync(process.execPath, ["lancer.mjs", `lanceur/${fichier}`], { encoding: "utf8", env });
  return { code: sortie.status, erreur: sortie.stderr };
}

test("le code de sortie du lanceur, avec et sans exigence", () => {
  for (const [fichier, libre, exige] of [
    ["joues.mjs", 0, 0],
    ["sautes.mjs", 0, 1],
    ["rate.mjs", 1, 1],
  ]) {
    assert.equal(lancer(fichier, false).code, libre, fichier);
    assert.equal(lancer(fichier, true).code, exige, fichier);
  }
});

test("sous exigence, chaque essai non joué est nommé", () => {
  const { erreur } = lancer("sautes.mjs", true);
  for (const nom of ["sauté en chemin (sauté : route absente)", "sauté d'avance (sauté)", "à faire (à faire)", "suite sautée (sauté)"])
    assert.ok(erreur.includes(nom), `${nom} absent de : ${erreur}`);
  assert.ok(!erreur.includes("joué ("), erreur);
});
