// A minimal case runner: named cases, soft checks, pass/fail counts for scripts/test.
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function createRun(name, outDir) {
  mkdirSync(outDir, { recursive: true });
  const results = [];
  /** @type {string | undefined} */
  let running;
  let started = 0;
  const summarize = () => {
    const failed = results.filter((r) => r.failures.length).length;
    const summary = { passed: results.length - failed, failed };
    writeFileSync(path.join(outDir, "summary.json"), JSON.stringify(summary));
    console.log(`${name}: ${summary.passed} passed, ${summary.failed} failed`);
    return summary;
  };
  const run = {
    outDir,
    artifact: (file) => path.join(outDir, file),
    async test(title, body) {
      const failures = [];
      const expect = (actual, expected, what) => {
        if (actual !== expected) failures.push(`${what}: got ${JSON.stringify(actual)}, want ${JSON.stringify(expected)}`);
      };
      // A check of what follows an action the page finishes in its own time: reads until the value
      // is the one wanted (or the time is up), then judges the last read.
      expect.poll = async (read, expected, what, timeoutMs = 15_000) => {
        const until = Date.now() + timeoutMs;
        let actual = await read();
        while (actual !== expected && Date.now() < until) {
          await sleep(50);
          actual = await read();
        }
        expect(actual, expected, what);
      };
      running = title;
      started = Date.now();
      try {
        await body(expect);
      } catch (error) {
        failures.push(`threw: ${/** @type {Error} */ (error)?.stack ?? error}`);
      }
      running = undefined;
      results.push({ title, failures });
      const seconds = ((Date.now() - started) / 1000).toFixed(1);
      console.log(`${failures.length ? "not ok" : "ok"} - ${name}: ${title} (${seconds} s)`);
      for (const f of failures) console.log(`    ${f}`);
    },
    // Ends a run that cannot go on (a watchdog, a time limit): the case that was running fails by
    // its own name, and the cases that ran keep their results.
    abort(reason) {
      const title = running ?? "between cases";
      const seconds = running ? ` after ${((Date.now() - started) / 1000).toFixed(1)} s` : "";
      running = undefined;
      results.push({ title, failures: [reason] });
      console.log(`not ok - ${name}: ${title} (${reason}${seconds})`);
      return summarize();
    },
    finish: summarize,
  };
  // scripts/test's time limit sends SIGTERM first: name the case it stopped.
  process.once("SIGTERM", () => {
    run.abort("stopped by the run's time limit");
    process.exit(1);
  });
  return run;
}
