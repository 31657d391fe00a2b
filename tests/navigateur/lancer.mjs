// Lance un fichier d'essais du navigateur comme « node --test » le ferait (même rapport, échec au
// premier essai raté). Sous TESSILOMBE_ESSAIS_EXIGES (l'intégration continue), un essai sauté ou
// laissé « à faire » est aussi un échec : un essai qui n'a pas tourné n'a rien montré, et une
// route perdue ne doit pas passer pour un saut.
import path from "node:path";
import { run } from "node:test";
import { spec } from "node:test/reporters";

const exiges = ![undefined, "", "0"].includes(process.env.TESSILOMBE_ESSAIS_EXIGES);
const fichiers = process.argv.slice(2).map((fichier) => path.resolve(fichier));
const non_joues = [];
let rate = false;

const flux = run({ files: fichiers });
// Un essai « à faire » qui échoue ne fait pas échouer le fichier, comme avec « node --test ».
function non_joue(essai) {
  if (essai.skip === undefined && essai.todo === undefined) return false;
  const raison = essai.skip ?? essai.todo;
  non_joues.push(`${essai.name} (${essai.skip !== undefined ? "sauté" : "à faire"}${typeof raison === "string" ? ` : ${raison}` : ""})`);
  return true;
}
flux.on("test:fail", (essai) => {
  if (!non_joue(essai)) rate = true;
});
flux.on("test:pass", non_joue);
flux.compose(spec).pipe(process.stdout);

process.on("exit", () => {
  if (exiges && non_joues.length) {
    console.error(`Essais exigés mais non joués :\n  ${non_joues.join("\n  ")}`);
    rate = true;
  }
  if (rate) process.exitCode = 1;
});
