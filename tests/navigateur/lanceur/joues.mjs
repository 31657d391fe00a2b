// Des essais qui tournent tous : un « à faire » raté n'y figure pas.
import { test } from "node:test";

test("joué", () => {});
test("joué aussi", async () => {});
