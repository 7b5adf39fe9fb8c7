// Benchmark: the real program's server list at 10 000 nodes, in its own WebKitGTK view. A local
// provider serves 10 000 share links whose servers are TCP listeners on loopback; the run pastes the
// address, presses Continue and times, as the longest gap between animation frames, five stretches:
// the import (Continue to the rows shown), the latency pass that follows it (the program's own
// tcp_ping against the listeners, until every node has answered), the first sheet opened (the
// new-subscription sheet, until it stands in place), a scroll to the list's end and a search typed
// key by key. It prints the figures beside the goal and does not judge them; the run fails only
// when a stretch does not complete or the list shows the wrong thing.
//   scripts/e2e-app tests/e2e/app-list.mjs [artifact-dir] [default,later,off]
// Each drawing mode from a fresh program, the default one (the program as users run it) first,
// then with WEBKIT_DISABLE_COMPOSITING_MODE=1, the mode the other end-to-end runs use. The default
// mode runs twice: the program's first start, whose engine compiles every shader of the drawing as
// it first needs it, and a later start, with the cache folder the first one left (there the
// system's graphics library keeps the compiled shaders), as every start after a user's first.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchProgram, programFolders } from "./app-program.mjs";
import { BERLIN_NODES, MANY_NODES, manyNodes } from "./fixtures.mjs";
import { createRun } from "./harness.mjs";
import { baselineScroll, scrollThrough } from "./server-list.mjs";
import { sleep } from "./webdriver.mjs";

const GOAL_MS = 100;
const LISTENERS = 40;
const UUID = "5f0c4b1e-6a1d-4c3e-9b7a-0d2e8f4a6c11";
const COUNT = "[data-testid=server-list] [data-testid=server-count]";

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const outDir = path.resolve(process.argv[2] ?? path.join(uiDir, "../build/test-logs/e2e-app-list"));
const MODES = (process.argv[3] ?? "default,later,off").split(",");
const run = createRun("app-list", outDir);
const step = (what) => process.stderr.write(`app-list: ${what}\n`);
const work = mkdtempSync(path.join(os.tmpdir(), "brindlemar-list-"));
let driverLog = "";
let program;

const watchdog = setTimeout(() => {
  console.log(driverLog.slice(-2000));
  program?.driver.kill("SIGKILL");
  run.abort("run timed out");
  process.exit(1);
}, 540_000 * MODES.length);

// The servers: plain TCP listeners that take a connection and close it, counting them.
async function startListeners() {
  const servers = [];
  const counter = { accepted: 0 };
  for (let i = 0; i < LISTENERS; i += 1) {
    const server = net.createServer((socket) => {
      counter.accepted += 1;
      socket.on("error", () => undefined);
      socket.destroy();
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(undefined)));
    servers.push(server);
  }
  const ports = servers.map((s) => /** @type {import("node:net").AddressInfo} */ (s.address()).port);
  return { ports, counter, close: () => Promise.all(servers.map((s) => new Promise((r) => s.close(r)))) };
}

const TRANSPORT_QUERY = { Reality: "type=tcp", WS: "type=ws&path=%2Fws", gRPC: "type=grpc&serviceName=g", XHTTP: "type=xhttp&path=%2Fx", TLS: "type=tcp&security=tls&sni=localhost" };

// The fixture's ten thousand servers, each on one of the listeners.
function links(ports) {
  return manyNodes.map((node, i) => {
    const at = `127.0.0.1:${ports[i % ports.length]}`;
    const name = encodeURIComponent(node.name);
    if (node.type === "trojan") return `trojan://secret@${at}?security=tls&sni=localhost#${name}`;
    return `vless://${UUID}@${at}?encryption=none&${TRANSPORT_QUERY[/** @type {keyof typeof TRANSPORT_QUERY} */ (node.transport)]}#${name}`;
  });
}

async function startProvider(body) {
  const server = http.createServer((req, res) => {
    if (req.url !== "/sub/many") return res.writeHead(404).end();
    res.writeHead(200, { "content-type": "text/plain; charset=utf-8", "profile-title": "Loopback Many" }).end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(undefined)));
  const { port } = /** @type {import("node:net").AddressInfo} */ (server.address());
  return { url: `http://127.0.0.1:${port}/sub/many`, close: () => new Promise((r) => server.close(r)) };
}

// Page side: from now on, the longest gap between two animation frames; `take()` answers the
// stretch so far and starts the next. When `until` is given, the stretch closes by itself one frame
// after the first frame at which it answers true (so the frame that drew the change is in it).
// Beside it, the longest the page's own thread was busy at a stretch, as the lateness of a 10 ms
// timer: a long frame with a short one is the engine's drawing, not the page's script.
function watchFrames() {
  const w = /** @type {any} */ (window);
  w.__frames?.stop();
  const PROBE_MS = 10;
  /** @type {{ longest: number, frames: number, start: number, last: number, until: (() => boolean) | null, closing: boolean, done: object | null, on: boolean, busy: number }} */
  const state = { longest: 0, frames: 0, start: performance.now(), last: 0, until: null, closing: false, done: null, on: true, busy: 0 };
  const take = () => {
    const out = { longest: state.longest, frames: state.frames, ms: performance.now() - state.start, busy: state.busy };
    Object.assign(state, { longest: 0, frames: 0, start: performance.now(), until: null, closing: false, done: null, busy: 0 });
    return out;
  };
  let armed = performance.now();
  const probe = () => {
    if (!state.on) return;
    const now = performance.now();
    state.busy = Math.max(state.busy, now - armed - PROBE_MS);
    armed = now;
    setTimeout(probe, PROBE_MS);
  };
  setTimeout(probe, PROBE_MS);
  const tick = (now) => {
    if (!state.on) return;
    if (state.last) {
      state.longest = Math.max(state.longest, now - state.last);
      state.frames += 1;
    }
    state.last = now;
    if (state.closing) state.done = take();
    else if (state.until?.()) state.closing = true;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  w.__frames = {
    take,
    closeWhen(check) {
      state.until = check;
    },
    done: () => state.done,
    stop: () => (state.on = false),
  };
}

const fmt = (s) => `${s.longest.toFixed(1)} ms over ${s.frames} frames in ${(s.ms / 1000).toFixed(1)} s (the page's thread busy at most ${Math.max(0, s.busy ?? 0).toFixed(1)} ms at a stretch)`;
const figures = {};

// One drawing mode from a fresh program with its own folders.
async function runMode(mode) {
  const label = { default: "default drawing mode, first start", later: "default drawing mode, a later start", off: "compositing off" }[mode];
  const modeFigures = (figures[mode] = {});
  const report = (what, s) => {
    modeFigures[what] = s;
    console.log(`    server list at ${MANY_NODES} nodes, ${label}, ${what}: longest frame ${fmt(s)}, load average ${os.loadavg()[0].toFixed(2)} (goal < ${GOAL_MS} ms): ${s.longest < GOAL_MS ? "within" : "ABOVE"} goal`);
  };
  const test = (title, body) => run.test(`${label}: ${title}`, body);
  const folders = programFolders(path.join(work, `program-${mode}`));
  if (mode !== "off") delete folders.env.WEBKIT_DISABLE_COMPOSITING_MODE;
  // A fresh configuration and data (the welcome screen again), the first start's cache.
  if (mode === "later") folders.env.XDG_CACHE_HOME = path.join(work, "program-default", "cache");
  listeners.counter.accepted = 0;
  step(`starting the program (${label})`);
  program = await launchProgram(folders, { step, onLog: (d) => (driverLog += d) });
  try {
    await program.waitFor('return document.querySelector("[data-screen=welcome]") ? true : null', "the welcome screen");
    // Bounds of a hang only: on a busy machine the default mode's frames take seconds each, and a
    // scroll through the list takes far past the driver's own 30 s for a script.
    await program.call("POST", "/timeouts", { script: 360_000 });
    const executeAsync = (script) => program.call("POST", "/execute/async", { script, args: [] }, 390_000);

    await test(`import of ${MANY_NODES} nodes: Continue to the rows shown`, async (expect) => {
      await program.type("[data-testid=import-field]", provider.url);
      // A user spends a moment on the welcome screen before the link is in; the page prepares the
      // dashboard's fonts meanwhile and reports when it has.
      await program.waitFor('return document.documentElement.dataset.textWarmup === "done" || null', "the welcome screen's text warm-up", 60_000);
      await program.execute(`(${watchFrames})()`);
      await program.execute(`window.__frames.closeWhen(() => document.querySelector(${JSON.stringify(COUNT)})?.textContent === "${MANY_NODES}" && !!document.querySelector("[data-node-id='0']"))`);
      await program.click("[data-testid=import-submit]");
      const stretch = await program.waitFor("return window.__frames.done()", "the rows of the imported list", 60_000);
      report("import", stretch);
      expect(await program.execute('return document.querySelector("[data-testid=dashboard]")?.dataset.layoutDash ?? null'), "wide", "the dashboard's wide layout (list with search)");
    });

    await test("one latency pass against the loopback listeners", async (expect) => {
      // The pass starts once the new subscription's rows are on screen; it ends when every node has
      // been probed and the last figures were drawn.
      const until = Date.now() + 180_000;
      while (listeners.counter.accepted < MANY_NODES && Date.now() < until) await sleep(50);
      await executeAsync("requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(arguments[arguments.length - 1])))");
      const stretch = await program.execute("return window.__frames.take()");
      expect(listeners.counter.accepted >= MANY_NODES, true, `every node probed (${listeners.counter.accepted} connections)`);
      report("latency pass", stretch);
      // The last answers reach the rows after the last connection was accepted.
      const inView = 'const t = [...document.querySelectorAll("[data-testid=server-list] [data-node-id]:not([data-node-id=\'\']) .bm-ping")].map((e) => e.textContent); return t';
      const shown = await program
        .waitFor(`${inView}.length > 0 && t.every((f) => /^\\d+ms$/.test(f)) ? t : null`, "the figures in view", 60_000)
        .catch(() => program.execute(inView));
      expect(shown.length > 0 && shown.every((t) => /^\d+ms$/.test(t)), true, `the rows in view show figures (${shown.slice(0, 4)})`);
    });

    await test("the first sheet: the new-subscription sheet opened", async (expect) => {
      // The stretch closes once the panel stands in place (its entrance spring has ended).
      await program.execute("window.__frames.take()");
      await program.execute('window.__frames.closeWhen(() => { const d = document.querySelector("[role=dialog]"); return !!d && ["none", "matrix(1, 0, 0, 1, 0, 0)"].includes(getComputedStyle(d).transform); })');
      await program.click(".bmd-addb");
      const stretch = await program.waitFor("return window.__frames.done()", "the sheet in place", 60_000);
      report("first sheet", stretch);
      expect(await program.execute('return !!document.querySelector("[role=dialog] [data-testid=import-field]")'), true, "the sheet holds the import form");
      await program.execute('document.querySelector("[role=dialog] button[aria-label=Close]").click()');
      await program.waitFor('return document.querySelector("[role=dialog]") ? null : true', "the sheet closed");
    });

    await test("scroll to the end", async (expect) => {
      await program.execute("window.__frames.take()");
      const scroll = await executeAsync(`(${scrollThrough})(2600).then(arguments[arguments.length - 1])`);
      const stretch = await program.execute("return window.__frames.take()");
      expect(scroll.emptyFrames, 0, "frames without a row in view");
      expect(scroll.lastRowMounted, true, "the last row is reached");
      report("scroll to the end", { ...stretch, longest: Math.max(stretch.longest, scroll.longest) });
      const plain = await executeAsync(`(${baselineScroll})(2600).then(arguments[arguments.length - 1])`);
      console.log(`    a plain box of the same size scrolled the same way: longest frame ${plain.toFixed(1)} ms (this machine's jitter and the page's drawing now)`);
    });

    await test("a search typed key by key", async (expect) => {
      await program.execute("window.__frames.take()");
      await program.type("[data-testid=server-list] .bm-search input", "berlin");
      await program.waitFor(`return document.querySelector(${JSON.stringify(COUNT)})?.textContent === "${BERLIN_NODES}" || null`, "the filtered list");
      await executeAsync("requestAnimationFrame(() => requestAnimationFrame(arguments[arguments.length - 1]))");
      const stretch = await program.execute("return window.__frames.take()");
      report("search", stretch);
      const names = await program.execute('return [...document.querySelectorAll("[data-testid=server-list] [data-node-id]:not([data-node-id=\'\']) .bm-rname")].map((e) => e.textContent)');
      expect(names.length > 0 && names.every((n) => n.startsWith("Berlin ")), true, `only Berlin rows shown (${names.slice(0, 4)})`);
    });
  } finally {
    await program.end();
    program = undefined;
  }
}

const listeners = await startListeners();
const provider = await startProvider(Buffer.from(links(listeners.ports).join("\n")).toString("base64"));
try {
  for (const [i, mode] of MODES.entries()) {
    if (!["default", "later", "off"].includes(mode)) throw new Error(`unknown drawing mode ${mode} (default, later or off)`);
    if (mode === "later" && !MODES.slice(0, i).includes("default")) throw new Error("a later start follows the first one (default,later)");
    await runMode(mode);
  }
  writeFileSync(run.artifact("frames.json"), JSON.stringify(figures, null, 2));
} catch (error) {
  await run.test("the real program", () => {
    throw new Error(`${/** @type {Error} */ (error)?.message ?? error}\n${driverLog.slice(-2000)}`);
  });
} finally {
  await provider.close();
  await listeners.close();
}

clearTimeout(watchdog);
const { failed } = run.finish();
rmSync(work, { recursive: true, force: true });
process.exit(failed ? 1 : 0);
