// Benchmark: the real program's idle CPU in five states, one after the other, in each of the web
// view's two drawing modes in one run: the welcome screen with its address field focused, the
// dashboard disconnected, the dashboard connected, and, with the window closed to the tray,
// connected and disconnected. For each it sums utime + stime from /proc of the program's processes
// (the UI process and WebKit's web and network processes) over a window of seconds and prints it as
// a share of one core beside the goal, with the split by process and the load average (the
// machine's other work slows the program's own, so a figure is read against it); the core (v2ray)
// and the tools the program runs are printed apart. It prints, it does not judge: the run fails
// only when it cannot measure.
//   scripts/e2e-app tests/e2e/app-idle.mjs [seconds=60] [default,off]
// The default drawing mode (the program as users run it) is measured first, then with
// WEBKIT_DISABLE_COMPOSITING_MODE=1, the mode the other end-to-end runs use (under Xvfb both draw
// with software GL).
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { NODE_ROWS, addSubscription, connect } from "./app-flow.mjs";
import { NODES, startPeers } from "./app-peers.mjs";
import { coresRunning, launchProgram, programFolders } from "./app-program.mjs";
import { sleep } from "./webdriver.mjs";

const seconds = Number(process.argv[2] ?? 60);
const MODES = (process.argv[3] ?? "default,off").split(",");
const GOALS = {
  default: { visible: 3, hidden: 0.5, hiddenIdle: 0.2 },
  off: { visible: 2, hidden: 0.5, hiddenIdle: 0.2 },
};
const SETTLE_MS = 5000;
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

const share = (ticks) => (100 * ticks) / TICKS / seconds;

// The program is its own process and WebKit's; any other descendant is a tool it runs.
const isProgram = (pid, s, rootPid) => pid === rootPid || s.name.startsWith("WebKit");

const used = (before, after, rootPid) => {
  /** @type {{ program: { ticks: number, parts: string[] }, tools: { ticks: number, parts: string[] } }} */
  const sums = { program: { ticks: 0, parts: [] }, tools: { ticks: 0, parts: [] } };
  for (const [pid, s] of after) {
    const delta = s.ticks - (before.get(pid)?.ticks ?? 0);
    const sum = isProgram(pid, s, rootPid) ? sums.program : sums.tools;
    sum.ticks += delta;
    sum.parts.push(`${s.name}[${pid}] ${share(delta).toFixed(2)} %`);
  }
  return sums;
};

// One state: settles, measures over `seconds` and prints the figures. `check` answers why the
// state did not hold through the window, or nothing.
async function measure(program, peers, label, goal, check) {
  await sleep(SETTLE_MS);
  const cores = new Set(coresRunning(peers.serverPid).map((p) => p.pid));
  const before = tree(program.pid, cores);
  const coreTicks = () => [...cores].reduce((sum, pid) => sum + (stat(pid)?.ticks ?? 0), 0);
  const coreBefore = coreTicks();
  const reapedBefore = before.get(program.pid).reaped;
  await sleep(seconds * 1000);
  const after = tree(program.pid, cores);
  const coreAfter = coreTicks();
  const reapedAfter = after.get(program.pid).reaped;
  const load = os.loadavg()[0];
  const broken = await check();
  if (broken) throw new Error(`${label}: ${broken}`);
  const { program: own, tools } = used(before, after, program.pid);
  const percent = share(own.ticks);
  console.log(`idle CPU, ${label}: ${percent.toFixed(2)} % of one core over ${seconds} s, load average ${load.toFixed(2)} (goal < ${goal} % on a quiet machine): ${percent < goal ? "within" : "ABOVE"} goal`);
  console.log(`  by process: ${own.parts.join(", ")}`);
  const cores_ = cores.size ? `, the core (v2ray) ${share(coreAfter - coreBefore).toFixed(2)} %` : "";
  const running = tools.parts.length ? ` (still running at the end: ${tools.parts.join(", ")})` : "";
  console.log(`  not counted: the tools it ran meanwhile ${share(reapedAfter - reapedBefore + tools.ticks).toFixed(2)} %${running}${cores_}`);
  return percent;
}

/** Clicks the middle of the element `selector` names with the display's own pointer. */
async function clickThroughTheDisplay(program, selector) {
  const x = (args) => execFileSync("/usr/bin/xdotool", args, { encoding: "utf8" }).trim();
  const window = x(["search", "--onlyvisible", "--name", "^BRINDLEMAR$"]).split("\n")[0];
  const geometry = x(["getwindowgeometry", "--shell", window]);
  const at = (name) => Number(new RegExp(`^${name}=(-?\\d+)$`, "m").exec(geometry)?.[1]);
  const middle = await program.execute(`const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]`);
  if (!Array.isArray(middle) || Number.isNaN(at("X"))) throw new Error(`no place to click ${selector}: ${geometry}`);
  x(["mousemove", "--sync", String(at("X") + middle[0]), String(at("Y") + middle[1]), "click", "1"]);
}

const statusIs = (program, want) => async () => {
  const status = await program.execute("return document.body.dataset.status");
  return status === want ? undefined : `the status became ${status}`;
};

// The five states in one drawing mode, from a fresh program with its own folders.
async function runMode(mode, peers, work) {
  const folders = programFolders(path.join(work, `program-${mode}`));
  if (mode === "default") delete folders.env.WEBKIT_DISABLE_COMPOSITING_MODE;
  const goals = GOALS[mode];
  console.log(`idle CPU, the web view in ${mode === "default" ? "its default drawing mode (as users run it)" : "WEBKIT_DISABLE_COMPOSITING_MODE=1"}`);
  const program = await launchProgram(folders, { step: (s) => process.stderr.write(`idle ${mode}: ${s}\n`) });
  try {
    await program.waitFor('return document.querySelector("[data-screen=welcome]") ? true : null', "the welcome screen");
    // A click through the display, as a user's: the shell sees it as input (the caret's rest).
    await clickThroughTheDisplay(program, "[data-testid=import-field]");
    const focused = 'return document.activeElement?.dataset.testid === "import-field" || null';
    await program.waitFor(focused, "the address field focused");
    const pageFocus = await program.execute("return document.hasFocus()");
    await measure(program, peers, `visible welcome, address field focused (page ${pageFocus ? "has" : "lacks"} the input focus)`, goals.visible, async () =>
      (await program.execute(focused)) ? undefined : "the field lost the focus",
    );
    await addSubscription(program, peers.subscriptionUrl, NODES.length);
    // The latency pass that follows an add ends before the window opens: every row has its figure.
    await program.waitFor(
      `const pings = document.querySelectorAll(${JSON.stringify(`${NODE_ROWS} .bm-ping`)}); return (pings.length === ${NODES.length} && [...pings].every((p) => !p.classList.contains("na")) && !document.querySelector(".bm-refresh .animate-spin")) || null`,
      "the latency pass",
      60_000,
    );
    await measure(program, peers, "visible dashboard, disconnected", goals.visible, statusIs(program, "disconnected"));
    await connect(program, NODES[0]);
    await measure(program, peers, "visible dashboard, connected", goals.visible, statusIs(program, "connected"));
    // Closing the window (the system frame's close asks the shell the same): the window hides and the
    // program stays in the tray. Asked from the page, as the driver's own close would wait for a
    // frame a hidden window never draws.
    // Through the top frame's own sender, as the page reaches the bridge.
    await program.execute('void window.__BRINDLEMAR_POST__(JSON.stringify({ cmd: "plugin:window|close", args: { label: "main" } }))');
    await program.waitFor('return document.visibilityState === "hidden" || null', "the page hidden", 60_000);
    const cores = coresRunning(peers.serverPid);
    if (cores.length !== 1) throw new Error(`expected one core, found ${cores.length}`);
    await measure(program, peers, "window hidden, connected", goals.hidden, statusIs(program, "connected"));
    await program.execute('document.querySelector("[data-testid=orb]").click()');
    await program.waitFor('return document.body.dataset.status === "disconnected" || null', "disconnected", 60_000);
    await measure(program, peers, "window hidden, disconnected", goals.hiddenIdle, async () =>
      (await program.execute('return document.visibilityState === "hidden" && document.body.dataset.status === "disconnected"')) ? undefined : "the window showed or the status changed",
    );
  } finally {
    await program.end();
  }
}

const work = mkdtempSync(path.join(os.tmpdir(), "brindlemar-idle-"));
const peers = await startPeers(work);
let status = 0;
try {
  for (const mode of MODES) {
    if (!GOALS[mode]) throw new Error(`unknown drawing mode ${mode} (default or off)`);
    await runMode(mode, peers, work);
  }
} catch (error) {
  console.log(`idle benchmark failed: ${/** @type {Error} */ (error)?.stack ?? error}`);
  status = 1;
} finally {
  await peers.close();
  rmSync(work, { recursive: true, force: true });
}
process.exit(status);
