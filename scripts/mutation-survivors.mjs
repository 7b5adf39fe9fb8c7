// Prints the survivors of a Stryker JSON report by file and line, and the mutation score.
//   node scripts/mutation-survivors.mjs ui/reports/mutation/mutation.json
import { readFileSync } from "node:fs";

const report = JSON.parse(readFileSync(process.argv[2], "utf8"));
const count = { Killed: 0, Timeout: 0, Survived: 0, NoCoverage: 0, CompileError: 0, RuntimeError: 0, Ignored: 0 };
const lines = [];
for (const [file, { mutants }] of Object.entries(report.files).sort(([a], [b]) => a.localeCompare(b))) {
  const alive = [];
  for (const m of mutants) {
    count[m.status] = (count[m.status] ?? 0) + 1;
    if (m.status === "Survived" || m.status === "NoCoverage") alive.push(m);
  }
  if (alive.length === 0) continue;
  lines.push(`${file}: ${alive.length}`);
  alive.sort((a, b) => a.location.start.line - b.location.start.line || a.location.start.column - b.location.start.column);
  for (const m of alive) {
    const where = `${m.location.start.line}:${m.location.start.column}`;
    const what = (m.replacement ?? "").replace(/\s+/g, " ").slice(0, 100);
    const tag = m.status === "NoCoverage" ? " (no test reaches it)" : "";
    lines.push(`  ${where} ${m.mutatorName}${tag}: ${what}`);
  }
}
const detected = count.Killed + count.Timeout;
const valid = detected + count.Survived + count.NoCoverage;
const covered = detected + count.Survived;
const percent = (n, d) => (d === 0 ? "n/a" : `${((100 * n) / d).toFixed(2)} %`);
console.log(lines.length ? lines.join("\n") : "no survivors");
console.log(
  `mutation score ${percent(detected, valid)} (of covered code ${percent(detected, covered)}): ` +
    `${count.Killed} killed, ${count.Timeout} timed out, ${count.Survived} survived, ${count.NoCoverage} without a test, ` +
    `${count.CompileError} not compiling, ${count.RuntimeError} failing to run`,
);
