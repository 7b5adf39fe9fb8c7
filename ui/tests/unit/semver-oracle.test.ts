// npm's semver is the oracle for the precedence list that the native updater's comparison is
// tested against (app/src/updater/tests/semver_precedence.txt): both must read it as ascending.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { createRequire } from "node:module";
import { describe, expect, it } from "vitest";

const require = createRequire(resolve(process.cwd(), "package.json"));
const semver = require("semver") as {
  valid(v: string): string | null;
  compare(a: string, b: string): number;
};

// Vitest runs from ui/.
const listFile = resolve(process.cwd(), "../app/src/updater/tests/semver_precedence.txt");
const versions = readFileSync(listFile, "utf8")
  .split("\n")
  .filter((line) => line !== "" && !line.startsWith("#"));

describe("the SemVer precedence list", () => {
  it("is valid and strictly ascending by npm semver", () => {
    expect(versions.length).toBeGreaterThan(20);
    for (const v of versions) expect(semver.valid(v), v).toBe(v);
    for (let i = 0; i < versions.length; i++) {
      for (let j = i + 1; j < versions.length; j++) {
        expect(semver.compare(versions[i], versions[j]), `${versions[i]} < ${versions[j]}`).toBe(-1);
      }
    }
  });
});
