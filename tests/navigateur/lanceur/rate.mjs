// Un essai qui échoue.
import assert from "node:assert/strict";
import { test } from "node:test";

test("raté", () => {
  assert.equal(1, 2);
});
