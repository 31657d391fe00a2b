// Des essais qui ne tournent pas, de chacune des façons de node:test.
import { describe, test } from "node:test";

test("joué", () => {});
test("sauté en chemin", (t) => {
  t.skip("route absente");
});
test("sauté d'avance", { skip: true }, () => {});
test.todo("à faire");
describe.skip("suite sautée", () => {
  test("dedans", () => {});
});
