// The real program on Linux under a real window manager (Debian's openbox): a second start with
// a stored subscription and the light theme shows, from the first frames after its window is
// mapped, only the settled Linux frame or a blank page in the stored theme (never macOS's top bar,
// never the dark theme); the tray item is named "BRINDLEMAR" over D-Bus.
// Run through scripts/e2e-app (a private network namespace, D-Bus session and Xvfb):
//   scripts/e2e-app tests/e2e/app-chrome.mjs [artifact-dir]
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchProgram, processesOf, programFolders } from "./app-program.mjs";
import { createRun } from "./harness.mjs";
import { sleep } from "./webdriver.mjs";

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const outDir = path.resolve(process.argv[2] ?? path.join(uiDir, "../build/test-logs/e2e-app-chrome"));
const run = createRun("app-chrome", outDir);
const step = (what) => process.stderr.write(`app-chrome: ${what}\n`);
const work = mkdtempSync(path.join(os.tmpdir(), "brindlemar-chrome-"));
const FRAMES = 3;
// The light theme's page background (--bg-base).
const LIGHT = [0xf3, 0xf5, 0xf9];

const SUBSCRIPTION = JSON.stringify([
  {
    id: "home",
    url: "https://provider.example/sub/home",
    addedAt: 1,
    profileTitle: "Home",
    nodes: [{ id: "n1", name: "Berlin", address: "127.0.0.1", port: 443, type: "vless", rawLink: "vless://u@127.0.0.1:443" }],
  },
]);

const x = (tool, args) => execFileSync(tool, args, { encoding: "utf8" }).trim();

/** The window's rectangle once mapped and visible, or null. */
function mappedWindow() {
  try {
    const id = x("/usr/bin/xdotool", ["search", "--onlyvisible", "--name", "^BRINDLEMAR$"]).split("\n")[0];
    const geometry = x("/usr/bin/xwininfo", ["-id", id]);
    const n = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(geometry)?.[1]);
    return { x: n("Absolute upper-left X"), y: n("Absolute upper-left Y"), width: n("Width"), height: n("Height") };
  } catch {
    return null;
  }
}

/** A binary PPM (what scrot writes for .ppm) as width, height and RGB bytes. */
function readPpm(file) {
  const data = readFileSync(file);
  const fields = [];
  let at = 0;
  while (fields.length < 4) {
    while (/\s/.test(String.fromCharCode(data[at]))) at += 1;
    if (data[at] === 0x23) {
      while (data[at] !== 0x0a) at += 1;
      continue;
    }
    const start = at;
    while (!/\s/.test(String.fromCharCode(data[at]))) at += 1;
    fields.push(data.subarray(start, at).toString("latin1"));
  }
  return { width: Number(fields[1]), height: Number(fields[2]), rgb: data.subarray(at + 1) };
}

/** The share of the window's pixels that differ from `other` by more than a small amount. */
function difference(a, b, r) {
  let differ = 0;
  for (let yy = r.y; yy < r.y + r.height; yy += 2) {
    for (let xx = r.x; xx < r.x + r.width; xx += 2) {
      const i = (yy * a.width + xx) * 3;
      if (Math.abs(a.rgb[i] - b.rgb[i]) + Math.abs(a.rgb[i + 1] - b.rgb[i + 1]) + Math.abs(a.rgb[i + 2] - b.rgb[i + 2]) > 24) differ += 1;
    }
  }
  return differ / ((r.width / 2) * (r.height / 2));
}

/** The share of the window's pixels within a small distance of `colour`. */
function coverage(shot, r, colour) {
  let near = 0;
  for (let yy = r.y; yy < r.y + r.height; yy += 2) {
    for (let xx = r.x; xx < r.x + r.width; xx += 2) {
      const i = (yy * shot.width + xx) * 3;
      if (Math.abs(shot.rgb[i] - colour[0]) + Math.abs(shot.rgb[i + 1] - colour[1]) + Math.abs(shot.rgb[i + 2] - colour[2]) <= 12) near += 1;
    }
  }
  return near / ((r.width / 2) * (r.height / 2));
}

/** The StatusNotifierItem the program exports: its bus name and the object path. */
function trayItem(pid) {
  const names = x("/usr/bin/gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"]);
  for (const name of names.match(/':[0-9.]+'/g) ?? []) {
    const bus = name.slice(1, -1);
    let owner;
    try {
      owner = x("/usr/bin/gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", bus]);
    } catch {
      continue;
    }
    if (!owner.includes(`${pid},`)) continue;
    const tree = x("/usr/bin/gdbus", ["introspect", "--session", "--dest", bus, "--object-path", "/", "--recurse"]);
    let current = null;
    for (const line of tree.split("\n")) {
      const node = /^\s*node (\S+)/.exec(line);
      if (node) current = node[1];
      if (line.includes("interface org.kde.StatusNotifierItem")) return { bus, path: current };
    }
  }
  return null;
}

let openbox;
let program;
try {
  openbox = spawn("/usr/bin/openbox", [], { stdio: "ignore" });
  for (const until = Date.now() + 60_000; Date.now() < until; ) {
    try {
      if (x("/usr/bin/xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"]).includes("window id")) break;
    } catch {
      // not yet
    }
    await sleep(50);
  }
  const folders = programFolders(path.join(work, "program"));

  // The first start stores what the second one reads before its first frame.
  step("first start: store a subscription and the light theme");
  program = await launchProgram(folders, { step });
  await program.waitFor('return document.querySelector("[data-testid=client-app]") ? true : null', "the page");
  await program.execute('localStorage.setItem("subscriptions", arguments[0]); localStorage.setItem("active_sub_id", "home"); location.reload(); return true;', [SUBSCRIPTION]);
  await program.waitFor('return document.querySelector("[data-layout]") ? true : null', "the frame with the stored subscription");
  // The theme as a user chooses it: the settings store keeps it.
  await program.execute('document.querySelector("[data-screen=settings]").click(); return true;');
  await program.waitFor('return document.querySelector("[data-theme-choice=light]") ? true : null', "the settings screen");
  await program.execute('document.querySelector("[data-theme-choice=light]").click(); return true;');
  await program.waitFor('return localStorage.getItem("theme") === "light" || null', "the light theme stored");
  await program.execute('document.querySelector("[data-screen=dashboard]").click(); return true;');
  // A second instance would hand over to a first one still ending: end() waits for it.
  await program.end();
  program = undefined;

  await run.test("the first frames after mapping: the Linux frame in the stored theme", async (expect) => {
    step("second start: screenshots from the map on");
    const launching = launchProgram(folders, { step });
    let rect = null;
    // Bounded by time, not by tries: each look runs two tools, slow on a busy machine.
    const until = Date.now() + 120_000;
    while (!rect && Date.now() < until) {
      rect = mappedWindow();
      if (!rect) await sleep(10);
    }
    expect(rect !== null, true, "the window was mapped");
    const shots = [];
    for (let i = 0; rect && i < FRAMES; i += 1) {
      const file = run.artifact(`frame-${i + 1}.ppm`);
      execFileSync("/usr/bin/scrot", ["-o", file]);
      shots.push(file);
    }
    program = await launching;
    await program.waitFor('return document.querySelector("[data-layout]") ? true : null', "the settled frame");
    const layout = await program.execute(`return {
      layout: document.querySelector("[data-layout]")?.getAttribute("data-layout"),
      topBar: document.querySelector("[data-testid=topbar]") !== null,
      buttons: document.querySelectorAll(".bmd-wc").length,
      light: document.documentElement.classList.contains("light") }`);
    expect(layout.layout, "wide", "settled: the wide layout");
    expect(layout.topBar, false, "settled: no second title");
    expect(layout.buttons, 0, "settled: no window buttons of the page's own");
    expect(layout.light, true, "settled: the stored theme");
    await sleep(1500);
    const settledFile = run.artifact("settled.ppm");
    execFileSync("/usr/bin/scrot", ["-o", settledFile]);
    const settled = readPpm(settledFile);
    if (!rect) return;
    const inner = { x: rect.x, y: rect.y, width: rect.width, height: rect.height };
    shots.forEach((file, i) => {
      const shot = readPpm(file);
      const same = difference(shot, settled, inner);
      const blankLight = coverage(shot, inner, LIGHT);
      // Either the settled page already, or the page's own light background before it drew.
      expect(same < 0.02 || blankLight > 0.98, true, `frame ${i + 1}: settled frame (${(same * 100).toFixed(1)} % differs) or blank light page (${(blankLight * 100).toFixed(1)} % light)`);
    });
  });

  await run.test("the tray item is named BRINDLEMAR over D-Bus", async (expect) => {
    const pid = processesOf(folders.program)[0]?.pid;
    let item = null;
    for (let i = 0; i < 50 && !item; i += 1) {
      item = trayItem(pid);
      if (!item) await sleep(100);
    }
    expect(item !== null, true, "the program exports a status notifier item");
    if (!item) return;
    const get = (property) => x("/usr/bin/gdbus", ["call", "--session", "--dest", item.bus, "--object-path", item.path, "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", property]);
    expect(get("Title"), "(<'BRINDLEMAR'>,)", "the item's title");
  });
} catch (error) {
  await run.test("app chrome run", () => {
    throw error;
  });
} finally {
  await program?.end();
  openbox?.kill();
  rmSync(work, { recursive: true, force: true });
}
writeFileSync(run.artifact("done"), "");
const { failed } = run.finish();
process.exit(failed ? 1 : 0);
