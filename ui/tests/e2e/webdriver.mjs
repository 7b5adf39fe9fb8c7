// WebKitWebDriver sessions for the runs in WebKitGTK: a driver on a free loopback port, one
// session of the browser binary given, and the W3C calls on it.
import { spawn } from "node:child_process";
import { readdirSync, readlinkSync } from "node:fs";
import net from "node:net";

export const freePort = () =>
  new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = /** @type {import("node:net").AddressInfo} */ (s.address());
      s.close(() => resolve(port));
    });
  });

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The driver takes a screenshot after the view's next presentation update, which a page at rest
// makes late or never: a dot the eye cannot see, changed every frame, keeps frames coming. Removed
// with FRAME_TICK_END.
export const FRAME_TICK = `const dot = Object.assign(document.createElement("div"), { id: "e2e-frame-tick" });
  dot.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647";
  document.body.append(dot);
  let n = 0;
  const tick = () => { if (!dot.isConnected) return; dot.style.background = n++ % 2 ? "rgba(0,0,0,0.02)" : "rgba(0,0,0,0.03)"; requestAnimationFrame(tick); };
  tick();`;
export const FRAME_TICK_END = 'document.getElementById("e2e-frame-tick")?.remove()';

/** Kills every process whose executable is `binary` and waits until none is left. */
export async function endProcessesOf(binary) {
  const pids = () =>
    readdirSync("/proc")
      .filter((entry) => /^\d+$/.test(entry))
      .filter((entry) => {
        try {
          return readlinkSync(`/proc/${entry}/exe`) === binary;
        } catch {
          return false;
        }
      })
      .map(Number);
  for (const pid of pids()) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
  for (let i = 0; i < 100 && pids().length > 0; i += 1) await sleep(100);
}

export async function webdriver(base, method, route, body, timeoutMs = 30_000) {
  const res = await fetch(`${base}${route}`, {
    method,
    headers: { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${route}: ${JSON.stringify(json.value)}`);
  return json.value;
}

// One WebKitWebDriver with one session of `binary`; a launch that does not answer is retried once.
// `env` is the driver's environment, which the browser inherits; `onLog` gets the driver's stderr.
/**
 * @param {{ binary: string, args: string[], env?: NodeJS.ProcessEnv,
 *   step?: (what: string) => unknown, onLog?: (text: string) => unknown }} options
 */
export async function startSession({ binary, args, env, step = () => undefined, onLog = () => undefined }) {
  /** @type {{ driver: import("node:child_process").ChildProcessByStdio<null, null, import("node:stream").Readable>, base: string, session: string | undefined }} */
  const state = { driver: /** @type {any} */ (undefined), base: "", session: undefined };
  for (let attempt = 1; ; attempt += 1) {
    const port = await freePort();
    state.driver = spawn("/usr/bin/WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
      stdio: ["ignore", "ignore", "pipe"],
      env,
    });
    state.driver.stderr.on("data", (d) => onLog(String(d)));
    state.base = `http://127.0.0.1:${port}`;
    try {
      for (let i = 0; i < 100; i += 1) {
        try {
          await webdriver(state.base, "GET", "/status", undefined, 2000);
          break;
        } catch {
          await sleep(100);
        }
      }
      step(`creating a session (attempt ${attempt})`);
      const created = await webdriver(state.base, "POST", "/session", {
        capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
      }, 120_000);
      state.session = created.sessionId;
      return state;
    } catch (error) {
      state.driver.kill("SIGKILL");
      // A browser the first attempt started outlives its driver; a second instance of a program
      // that keeps one instance would hand over to it and end, so it goes first.
      await endProcessesOf(binary);
      if (attempt >= 2) throw error;
    }
  }
}
