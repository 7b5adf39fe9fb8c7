// Benchmark: the real program's idle CPU with a connection up and its window closed to the tray.
// Sums utime + stime from /proc of the program's processes (the UI process and WebKit's web and
// network processes) over a window of seconds and prints it as a share of one core, beside the goal.
// The core (v2ray) and the tools the program ran and reaped meanwhile are printed apart. It prints, it does not judge: the run fails only when it
// cannot measure.
//   scripts/e2e-app tests/e2e/app-idle.mjs [seconds=60]
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { addSubscription, connect } from "./app-flow.mjs";
import { NODES, startPeers } from "./app-peers.mjs";
import { coresRunning, launchProgram, programFolders } from "./app-program.mjs";
import { sleep } from "./webdriver.mjs";

const seconds = Number(process.argv[2] ?? 60);
const GOAL_PERCENT = 0.5;
const TICKS = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim());

const stat = (pid) => {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    const rest = text.slice(text.lastIndexOf(")") + 2).split(" ");
    // Fields after the name: ppid is the 4th, utime and stime the 14th and 15th, and the reaped
    // children's cutime and cstime the 16th and 17th.
    return { ppid: Number(rest[1]), ticks: Number(rest[11]) + Number(rest[12]), reaped: Number(rest[13]) + Number(rest[14]), name: text.slice(text.indexOf("(") + 1, text.lastIndexOf(")")) };
  } catch {
    return undefined;
  }
};

// The pid and every descendant except the cores, with their CPU ticks so far.
function tree(rootPid, corePids) {
  const all = new Map();
  for (const entry of readdirSync("/proc")) {
    if (/^\d+$/.test(entry)) {
      const s = stat(entry);
      if (s) all.set(Number(entry), s);
    }
  }
  const found = new Map();
  const visit = (pid) => {
    if (corePids.has(pid) || !all.has(pid)) return;
    found.set(pid, all.get(pid));
    for (const [child, s] of all) if (s.ppid === pid) visit(child);
  };
  visit(rootPid);
  return found;
}

const used = (before, after) => {
  let ticks = 0;
  const parts = [];
  for (const [pid, s] of after) {
    const delta = s.ticks - (before.get(pid)?.ticks ?? 0);
    ticks += delta;
    parts.push(`${s.name}[${pid}] ${((100 * delta) / TICKS / seconds).toFixed(2)} %`);
  }
  return { percent: (100 * ticks) / TICKS / seconds, parts };
};

const work = mkdtempSync(path.join(os.tmpdir(), "brindlemar-idle-"));
const peers = await startPeers(work);
let program;
let status = 0;
try {
  const folders = programFolders(path.join(work, "program"));
  program = await launchProgram(folders, { step: (s) => process.stderr.write(`idle: ${s}\n`) });
  await program.waitFor('return document.querySelector("[data-screen=welcome]") ? true : null', "the welcome screen");
  await addSubscription(program, peers.subscriptionUrl, NODES.length);
  await connect(program, NODES[0]);
  // The window's own close button: the window hides and the program stays in the tray. Pressed from
  // the page, as the driver's click would wait for a frame a hidden window never draws.
  await program.execute('document.querySelector(".bmd-wc-close").click()');
  await program.waitFor('return document.visibilityState === "hidden" || null', "the page hidden", 10_000);
  await sleep(5000);
  const cores = new Set(coresRunning(peers.serverPid).map((p) => p.pid));
  if (cores.size !== 1) throw new Error(`expected one core, found ${cores.size}`);
  const [core] = cores;
  const before = tree(program.pid, cores);
  const coreBefore = stat(core).ticks;
  const reapedBefore = before.get(program.pid).reaped;
  await sleep(seconds * 1000);
  const after = tree(program.pid, cores);
  const coreAfter = stat(core).ticks;
  const reapedAfter = after.get(program.pid).reaped;
  if (await program.execute("return document.body.dataset.status") !== "connected") throw new Error("the connection did not stay up");
  const { percent, parts } = used(before, after);
  console.log(`idle CPU, window hidden, connected: ${percent.toFixed(2)} % of one core over ${seconds} s (goal < ${GOAL_PERCENT} %): ${percent < GOAL_PERCENT ? "within" : "ABOVE"} goal`);
  console.log(`  by process: ${parts.join(", ")}`);
  const share = (ticks) => `${((100 * ticks) / TICKS / seconds).toFixed(2)} %`;
  console.log(`  not counted: the tools it ran and reaped meanwhile (the statistics queries) ${share(reapedAfter - reapedBefore)}, the core (v2ray) ${share(coreAfter - coreBefore)}`);
} catch (error) {
  console.log(`idle benchmark failed: ${error?.stack ?? error}`);
  status = 1;
} finally {
  await program?.end();
  await peers.close();
  rmSync(work, { recursive: true, force: true });
}
process.exit(status);
