// The real build/brindlemar for a test run: its own home, configuration, data and temp folders,
// GSettings on the keyfile back end, Debian's v2ray as its core, and WebKitWebDriver driving its own
// view (automation is allowed only with the driver's flag and BRINDLEMAR_AUTOMATION=1).
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, readdirSync, readlinkSync, symlinkSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { FRAME_TICK, FRAME_TICK_END, endProcessesOf, sleep, startSession, webdriver } from "./webdriver.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
export const LOCAL_PORTS = { socks: 10808, http: 10809 };

export function programFolders(dir) {
  const folders = {};
  for (const name of ["home", "config", "data", "cache", "tmp", "bin"]) {
    folders[name] = path.join(dir, name);
    mkdirSync(folders[name], { recursive: true });
  }
  // The program finds its cores next to its executable (a link would name the build folder).
  folders.program = path.join(folders.bin, "brindlemar");
  copyFileSync(path.join(root, "build/brindlemar"), folders.program);
  symlinkSync(path.join(root, "tests/fakes/bin/v2ray-as-xray"), path.join(folders.bin, "xray"));
  const env = { ...process.env };
  delete env.XDG_CURRENT_DESKTOP;
  Object.assign(env, {
    HOME: folders.home,
    XDG_CONFIG_HOME: folders.config,
    XDG_DATA_HOME: folders.data,
    XDG_CACHE_HOME: folders.cache,
    TMPDIR: folders.tmp,
    GSETTINGS_BACKEND: "keyfile",
    BRINDLEMAR_AUTOMATION: "1",
    LANG: "C.UTF-8",
    TZ: "UTC",
    WEBKIT_DISABLE_COMPOSITING_MODE: "1",
  });
  folders.env = env;
  return folders;
}

// `gsettings get` of the desktop's proxy keys, as the program's keyfile back end holds them.
export function desktopProxy(env) {
  const get = (schema, key) => execFileSync("/usr/bin/gsettings", ["get", schema, key], { env, encoding: "utf8" }).trim();
  const p = "org.gnome.system.proxy";
  return {
    mode: get(p, "mode"),
    socks: `${get(`${p}.socks`, "host")}:${get(`${p}.socks`, "port")}`,
    http: `${get(`${p}.http`, "host")}:${get(`${p}.http`, "port")}`,
    https: `${get(`${p}.https`, "host")}:${get(`${p}.https`, "port")}`,
  };
}

const readOr = (file, fallback) => {
  try {
    return readFileSync(file, "utf8");
  } catch {
    return fallback;
  }
};

// Live processes (zombies are not) whose executable is `exe`, with their command lines.
export function processesOf(exe) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let target;
    try {
      target = readlinkSync(`/proc/${entry}/exe`);
    } catch {
      continue;
    }
    if (target !== exe) continue;
    const stat = readOr(`/proc/${entry}/stat`, "");
    const state = stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3);
    if (!state || state === "Z" || state === "X") continue;
    found.push({ pid: Number(entry), cmdline: readOr(`/proc/${entry}/cmdline`, "").split("\0").filter(Boolean) });
  }
  return found;
}

// The cores the program runs: v2ray processes other than the server peer.
export const coresRunning = (serverPid) => processesOf("/usr/bin/v2ray").filter((p) => p.pid !== serverPid);

// Starts the program through WebKitWebDriver and answers the session's calls.
/**
 * @param {any} folders
 * @param {{ step?: (what: string) => unknown, onLog?: (text: string) => unknown }} hooks
 */
export async function launchProgram(folders, { step, onLog }) {
  const started = await startSession({ binary: folders.program, args: ["--automation"], env: folders.env, step, onLog });
  const { base, session } = started;
  const s = (route) => `/session/${session}${route}`;
  const call = (method, route, body, timeoutMs) => webdriver(base, method, s(route), body, timeoutMs);
  const execute = (script, args = []) => call("POST", "/execute/sync", { script, args });
  const program = processesOf(folders.program);
  return {
    ...started,
    pid: program[0]?.pid,
    call,
    execute,
    // Runs `script` until it answers something other than null, undefined or false.
    async waitFor(script, what, timeoutMs = 60_000) {
      const until = Date.now() + timeoutMs;
      let last;
      while (Date.now() < until) {
        try {
          last = await execute(script);
          if (last !== null && last !== undefined && last !== false) return last;
        } catch (error) {
          last = `error: ${/** @type {Error} */ (error).message}`;
        }
        await sleep(150);
      }
      throw new Error(`timed out waiting for ${what} (last ${JSON.stringify(last)})`);
    },
    async click(selector) {
      const el = await call("POST", "/element", { using: "css selector", value: selector });
      await call("POST", `/element/${Object.values(el)[0]}/click`, {});
    },
    async type(selector, text) {
      const el = await call("POST", "/element", { using: "css selector", value: selector });
      await call("POST", `/element/${Object.values(el)[0]}/value`, { text });
    },
    async screenshot() {
      await execute(FRAME_TICK);
      try {
        return Buffer.from(await call("GET", "/screenshot", undefined, 30_000), "base64");
      } finally {
        await execute(FRAME_TICK_END).catch(() => undefined);
      }
    },
    // The driver ends the program it started once the session is deleted. On a loaded machine the
    // deletion can outlast its wait and the driver go first, leaving the program in the tray; a
    // later start would hand over to it, so what is still running then is ended.
    async end() {
      await webdriver(base, "DELETE", s(""), undefined, 120_000).catch(() => undefined);
      for (const until = Date.now() + 60_000; processesOf(folders.program).length > 0 && Date.now() < until; ) await sleep(100);
      started.driver.kill();
      await endProcessesOf(folders.program);
    },
  };
}
