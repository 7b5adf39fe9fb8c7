// A minimal case runner: named cases, soft checks, pass/fail counts for scripts/test.
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";

export function createRun(name, outDir) {
  mkdirSync(outDir, { recursive: true });
  const results = [];
  return {
    outDir,
    artifact: (file) => path.join(outDir, file),
    async test(title, body) {
      const failures = [];
      const expect = (actual, expected, what) => {
        if (actual !== expected) failures.push(`${what}: got ${JSON.stringify(actual)}, want ${JSON.stringify(expected)}`);
      };
      try {
        await body(expect);
      } catch (error) {
        failures.push(`threw: ${/** @type {Error} */ (error)?.stack ?? error}`);
      }
      results.push({ title, failures });
      console.log(`${failures.length ? "not ok" : "ok"} - ${name}: ${title}`);
      for (const f of failures) console.log(`    ${f}`);
    },
    finish() {
      const failed = results.filter((r) => r.failures.length).length;
      const summary = { passed: results.length - failed, failed };
      writeFileSync(path.join(outDir, "summary.json"), JSON.stringify(summary));
      console.log(`${name}: ${summary.passed} passed, ${summary.failed} failed`);
      return summary;
    },
  };
}
