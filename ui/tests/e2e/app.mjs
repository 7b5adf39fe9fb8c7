// The real program end to end: build/brindlemar in its own WebKitGTK view, driven through
// WebKitWebDriver, fetches a subscription from a local provider and connects a vless, a vmess and a
// trojan node through Debian's v2ray to a v2ray server peer, all on loopback.
// Run through scripts/e2e-app (a private network namespace, D-Bus session and Xvfb):
//   scripts/e2e-app tests/e2e/app.mjs [artifact-dir]
import { execFile, spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";
import { LOCAL_PORTS, coresRunning, desktopProxy, launchProgram, programFolders } from "./app-program.mjs";
import { NODES, PROBE_HOST, PROVIDER_TITLE, TARGET_URL, startPeers } from "./app-peers.mjs";
import { NODE_ROWS, STATUS, addSubscription, connect, disconnect } from "./app-flow.mjs";
import { trayLabels } from "./app-tray.mjs";
import { createRun } from "./harness.mjs";
import { sleep } from "./webdriver.mjs";

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const outDir = path.resolve(process.argv[2] ?? path.join(uiDir, "../build/test-logs/e2e-app"));
const run = createRun("app", outDir);
const step = (what) => process.stderr.write(`app: ${what}\n`);
const work = mkdtempSync(path.join(os.tmpdir(), "brindlemar-e2e-"));
let driverLog = "";
const onLog = (d) => (driverLog += d);
let program;

const watchdog = setTimeout(() => {
  console.log(driverLog.slice(-2000));
  program?.driver.kill("SIGKILL");
  run.abort("run timed out");
  process.exit(1);
}, 540_000);

// A GET of the target through one of the program's inbounds, the name resolved by the proxy.
const fetchThrough = async (proxyArgs) => {
  const { stdout } = await promisify(execFile)("/usr/bin/curl", ["-sS", "--max-time", "10", ...proxyArgs, TARGET_URL], { maxBuffer: 4 << 20 });
  return stdout;
};
const viaSocks = () => fetchThrough(["--socks5-hostname", `127.0.0.1:${LOCAL_PORTS.socks}`]);
const viaHttp = () => fetchThrough(["--proxy", `http://127.0.0.1:${LOCAL_PORTS.http}`]);
const firstLine = (text) => text.split("\n")[0];

const textOf = (sel) => `return document.querySelector(${JSON.stringify(sel)})?.textContent ?? null`;

async function waitUntil(check, what, timeoutMs = 10_000, everyMs = 100) {
  const until = Date.now() + timeoutMs;
  let last;
  while (Date.now() < until) {
    last = await check();
    if (last) return last;
    await sleep(everyMs);
  }
  throw new Error(`timed out waiting for ${what}`);
}

const ourProxy = (p) => p.socks === `'127.0.0.1':${LOCAL_PORTS.socks}` || p.http === `'127.0.0.1':${LOCAL_PORTS.http}`;
const pointsAtUs = (p) => p.mode === "'manual'" && ourProxy(p);

const peers = await startPeers(work);
try {
  const folders = programFolders(path.join(work, "program"));
  step("starting the program");
  program = await launchProgram(folders, { step, onLog });
  const env = folders.env;

  await run.test("welcome: the subscription address pasted, the dashboard and its server list appear", async (expect) => {
    await program.waitFor('return document.querySelector("[data-screen=welcome]") ? true : null', "the welcome screen");
    expect(await program.execute(textOf("[data-testid=welcome-title]")), "Добро пожаловать", "welcome title");
    expect(await program.execute('return document.querySelector("[data-testid=import-submit]").disabled'), true, "continue disabled while empty");
    writeFileSync(run.artifact("welcome.png"), await program.screenshot());
    await addSubscription(program, peers.subscriptionUrl, NODES.length);
    expect(await program.execute(textOf("[data-testid=sub-card-name]")), PROVIDER_TITLE, "the provider's title on the card");
    const names = await program.execute('return [...document.querySelectorAll(arguments[0])].map((e) => e.querySelector(".bm-rname")?.textContent).sort()', [NODE_ROWS]);
    expect(JSON.stringify(names), JSON.stringify(NODES.map((n) => n.name).sort()), "the three nodes of the subscription");
    // Without a routing header the program asks a second time under another agent.
    expect(peers.fetches.length >= 1 && peers.fetches.every((f) => f.url === "/sub/loopback"), true, "the subscription fetched from the address pasted");
    expect(peers.fetches[0]?.headers["user-agent"], "BRINDLEMAR/1.0", "the first fetch under the program's own agent");
    expect(await program.execute(STATUS), "disconnected", "status before connecting");
    expect(JSON.stringify(coresRunning(peers.serverPid)), "[]", "no core before connecting");
  });

  // The page's own calls work under its content security policy (the welcome case above went
  // through the bridge); a script put into the page never runs, a frame's call is refused, and
  // the providers' images (any http or https address) still load.
  await run.test("page policy: injected scripts never run, frames are refused, provider images still load", async (expect) => {
    // An inline script runs as it is inserted, or never.
    const injected = await program.execute(`const s = document.createElement("script");
      s.textContent = "window.__e2eInjected = true";
      document.body.append(s);
      return window.__e2eInjected === true;`);
    expect(injected, false, "a script added to the page ran");
    // A frame of the page (about:blank, srcdoc) holds WebKit's handler but not the top frame's
    // sender: its call is refused.
    for (const frame of ['f.src = "about:blank"', `f.srcdoc = "<p>x</p>"`]) {
      const answer = await program.execute(`const f = document.createElement("iframe");
        ${frame};
        document.body.append(f);
        return f.contentWindow.webkit.messageHandlers.brindlemar.postMessage(JSON.stringify({ cmd: "get_platform", args: {} })).then((a) => "answered " + a, (e) => "refused: " + (e.message || e));`);
      expect(answer, "refused: Command get_platform not allowed for this page", `a call from a frame (${frame})`);
    }
    const logo = new URL("/e2e-logo.png", peers.subscriptionUrl).href;
    await program.execute(`const img = new Image(); img.src = arguments[0]; document.body.append(img);`, [logo]);
    await waitUntil(async () => peers.fetches.some((f) => f.url === "/e2e-logo.png"), "the provider's image to be asked for", 10_000);
    expect(peers.fetches.some((f) => f.url === "/e2e-logo.png"), true, "the image was asked for");
  });

  for (const [index, node] of NODES.entries()) {
    await run.test(`${node.protocol}: connect, check through the tunnel, system proxy, tray, traffic; disconnect`, async (expect) => {
      const probesBefore = peers.probe.seen.length;
      await connect(program, node);
      expect(await program.execute(textOf("[data-testid=status-line]")), "ПОДКЛЮЧЕНО", "dashboard status line");
      expect(await program.execute('return document.querySelector("[data-testid=orb]")?.getAttribute("data-s")'), "connected", "orb state");
      const subLine = (await program.execute(textOf("[data-testid=sub-line]"))) ?? "";
      expect(subLine.startsWith(node.name), true, `the status names the node (${subLine})`);
      // check_connection went out through the program's HTTP inbound and the tunnel to the 204 server.
      const probes = peers.probe.seen.slice(probesBefore);
      expect(probes.length >= 1 && probes.every((p) => p.host === PROBE_HOST), true, `the connectivity check reached the 204 server as ${PROBE_HOST} (${JSON.stringify(probes)})`);
      expect(firstLine(await viaSocks()), `via ${node.protocol}`, "a request through the SOCKS inbound");
      expect(firstLine(await viaHttp()), `via ${node.protocol}`, "a request through the HTTP inbound");
      const cores = coresRunning(peers.serverPid);
      expect(cores.length, 1, "one core runs");

      // Read back until all four keys agree (a bounded wait): once in about fifteen runs one read
      // saw the HTTPS key still empty after the mode was already manual.
      const wanted = (p) => p.mode === "'manual'" && [p.socks, p.http, p.https].join() === `'127.0.0.1':${LOCAL_PORTS.socks},'127.0.0.1':${LOCAL_PORTS.http},'127.0.0.1':${LOCAL_PORTS.http}`;
      const readAt = performance.now();
      const first = desktopProxy(env);
      const proxy = wanted(first) ? first : await waitUntil(async () => {
        const p = desktopProxy(env);
        return wanted(p) ? p : null;
      }, "the desktop proxy", 15_000, 100).catch(() => desktopProxy(env));
      if (proxy !== first) console.log(`    desktop proxy read ${JSON.stringify(first)} first, ${JSON.stringify(proxy)} after ${(performance.now() - readAt).toFixed(0)} ms`);
      expect(proxy.mode, "'manual'", "GSettings proxy mode");
      expect(proxy.socks, `'127.0.0.1':${LOCAL_PORTS.socks}`, "GSettings SOCKS proxy");
      expect(proxy.http, `'127.0.0.1':${LOCAL_PORTS.http}`, "GSettings HTTP proxy");
      expect(proxy.https, `'127.0.0.1':${LOCAL_PORTS.http}`, "GSettings HTTPS proxy");

      // Traffic through the tunnel moves the dashboard's figures and the tray's speed line.
      const pills = await waitUntil(async () => {
        await viaSocks();
        const p = await program.execute('return [...document.querySelectorAll("[data-testid=speed-pills] .bm-spd")].map((e) => e.textContent)');
        return /[1-9]/.test(p[0] ?? "") && /[1-9]/.test(p[2] ?? "") ? p : null;
      }, "moving traffic figures", 15_000, 300);
      expect(/^↓[1-9][\d.]* (КБ|МБ)\/s$/.test(pills[0]), true, `download speed shown (${pills[0]})`);
      expect(/^[1-9][\d.]* (КБ|МБ)$/.test(pills[2]), true, `total traffic shown (${pills[2]})`);
      const tray = await waitUntil(async () => {
        await viaSocks();
        const labels = trayLabels(env);
        return /^↓ [1-9]/.test(labels[2] ?? "") ? labels : null;
      }, "the tray's speed line", 20_000, 300).catch(() => trayLabels(env));
      expect(tray[0], "🟢  ПОДКЛЮЧЕНО", "tray status line");
      expect(tray[1], node.name, "tray server line");
      expect(/^↓ [1-9][\d.]* (КБ|МБ)\/s   ↑ [\d.]+ (Б|КБ|МБ)\/s$/.test(tray[2] ?? ""), true, `tray speed line (${tray[2]})`);
      expect(tray[3], "Отключить", "tray toggle");
      if (index === 0) writeFileSync(run.artifact("dashboard-connected.png"), await program.screenshot());

      await disconnect(program);
      const gone = await waitUntil(async () => coresRunning(peers.serverPid).length === 0, "the core to stop", 15_000, 50).catch(() => false);
      expect(gone, true, "disconnect stops the core");
      const cleared = await waitUntil(async () => {
        const p = desktopProxy(env);
        return p.mode === "'none'" ? p : null;
      }, "the desktop proxy turned off", 15_000, 100).catch(() => desktopProxy(env));
      expect(cleared.mode, "'none'", "GSettings proxy mode after disconnect");
      const statusLine = await program
        .waitFor('const t = document.querySelector("[data-testid=status-line]")?.textContent; return t === "НЕ ПОДКЛЮЧЕНО" ? t : null', "the status line after disconnect")
        .catch(() => program.execute(textOf("[data-testid=status-line]")));
      expect(statusLine, "НЕ ПОДКЛЮЧЕНО", "dashboard status line after disconnect");
      // The page sends the tray its texts after the status changed.
      const trayAfter = await waitUntil(async () => {
        const labels = trayLabels(env);
        return labels[0]?.startsWith("⚪") ? labels : null;
      }, "the tray's disconnected texts", 15_000, 100).catch(() => trayLabels(env));
      expect(trayAfter[0], "⚪  НЕ ПОДКЛЮЧЕНО", "tray status line after disconnect");
      expect(trayAfter[3], "Подключить", "tray toggle after disconnect");
      if (index === 0) writeFileSync(run.artifact("dashboard-disconnected.png"), await program.screenshot());
    });
  }

  await run.test("SIGKILL while connected: no core within one second, the next start cleans up", async (expect) => {
    await connect(program, NODES[0]);
    expect(coresRunning(peers.serverPid).length, 1, "one core before the kill");
    expect(typeof program.pid, "number", "the program's pid");
    const killedAt = performance.now();
    process.kill(program.pid, "SIGKILL");
    let left = coresRunning(peers.serverPid);
    while (left.length && performance.now() - killedAt < 1000) {
      await sleep(10);
      left = coresRunning(peers.serverPid);
    }
    const ms = performance.now() - killedAt;
    console.log(`    cores gone ${left.length ? "not " : ""}within ${ms.toFixed(0)} ms of the kill`);
    expect(JSON.stringify(left), "[]", "live cores one second after SIGKILL");
    // Nothing ran the exit steps: the proxy still names us until the next start sweeps it.
    expect(pointsAtUs(desktopProxy(env)), true, "the killed program's proxy is left");
    await program.end();

    step("starting the program again");
    program = await launchProgram(folders, { step, onLog });
    await program.waitFor('return document.querySelector("[data-testid=dashboard]") ? true : null', "the dashboard after the restart");
    expect(await program.waitFor('return document.body.dataset.status || null', "a status after the restart"), "disconnected", "status after the restart");
    expect(JSON.stringify(coresRunning(peers.serverPid)), "[]", "no core after the restart");
    // The start's sweep runs beside the page's own start.
    const proxy = await waitUntil(async () => {
      const p = desktopProxy(env);
      return pointsAtUs(p) ? null : p;
    }, "the start's sweep of the proxy", 15_000, 100).catch(() => desktopProxy(env));
    expect(pointsAtUs(proxy), false, `no proxy points at our ports after the restart (${JSON.stringify(proxy)})`);
  });

  // A bare window manager whose session keeps no proxy settings (GSettings only in memory, as
  // without dconf): proxy mode stays connected and the page names the local ports instead.
  await run.test("a bare window manager, GSettings in memory: connected, the core serves 10808, the page names the ports", async (expect) => {
    await program.end();
    const wm = spawn("/usr/bin/openbox", ["--sm-disable"], { env: folders.env, stdio: "ignore" });
    try {
      step("starting the program under openbox with GSettings in memory");
      program = await launchProgram({ ...folders, env: { ...env, GSETTINGS_BACKEND: "memory" } }, { step, onLog });
      await program.waitFor('return document.querySelector("[data-testid=dashboard]") ? true : null', "the dashboard");
      expect(wm.exitCode, null, "openbox manages the session");
      await connect(program, NODES[0]);
      expect(await program.execute(textOf("[data-testid=status-line]")), "ПОДКЛЮЧЕНО", "dashboard status line");
      expect(coresRunning(peers.serverPid).length, 1, "the core runs");
      expect(firstLine(await viaSocks()), `via ${NODES[0].protocol}`, "a request through 127.0.0.1:10808");
      expect(firstLine(await viaHttp()), `via ${NODES[0].protocol}`, "a request through 127.0.0.1:10809");
      const told = await program.waitFor(`return document.querySelector("[data-testid=toast]")?.textContent || null`, "the notice of the local ports");
      expect(
        told,
        "Подключено. У этого рабочего стола нет системных настроек прокси: укажите приложениям SOCKS5 127.0.0.1:10808 или HTTP 127.0.0.1:10809",
        "the page names the local ports",
      );
      writeFileSync(run.artifact("no-system-proxy.png"), await program.screenshot());
      // The notice lies over the connect button for its 15 s: closed first, as a user would.
      await program.click("[data-testid=toast] button[aria-label=Close]");
      await program.waitFor('return document.querySelector("[data-testid=toast]") ? null : true', "the notice closed");
      await disconnect(program);
      const gone = await waitUntil(async () => coresRunning(peers.serverPid).length === 0, "the core to stop", 5000, 50).catch(() => false);
      expect(gone, true, "disconnect stops the core");
    } finally {
      wm.kill();
    }
  });
} catch (error) {
  await run.test("the real program", () => {
    throw new Error(`${/** @type {Error} */ (error)?.message ?? error}\n${driverLog.slice(-2000)}\nserver peer: ${peers.serverLog().slice(-1000)}`);
  });
} finally {
  await program?.end();
  await peers.close();
}

clearTimeout(watchdog);
const { failed } = run.finish();
// A failed run keeps the program's folders (its core configuration and logs) for a look.
if (failed) console.log(`app: the run's folders stay in ${work}`);
else rmSync(work, { recursive: true, force: true });
process.exit(failed ? 1 : 0);
