import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { pageDeps } from "../../../src/connection/pageDeps";
import { getToast, hideToast } from "../../../src/lib/toast";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

/** A fetch that answers `status` after `delayMs`, or fails when aborted first. */
function stubFetch(status: number | "network error", delayMs = 0) {
  const fetch = vi.fn(
    (_url: string, init: RequestInit) =>
      new Promise<Response>((resolve, reject) => {
        init.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
        setTimeout(() => {
          if (status === "network error") reject(new TypeError("Failed to fetch"));
          else resolve(new Response(status === 204 ? null : "x", { status }));
        }, delayMs);
      }),
  );
  vi.stubGlobal("fetch", fetch);
  return fetch;
}

describe("the connectivity check page", () => {
  it.each([
    { name: "204 within the time-out", status: 204, delayMs: 2999, reached: true },
    { name: "another success", status: 200, delayMs: 0, reached: true },
    { name: "a server error", status: 500, delayMs: 0, reached: false },
    { name: "a network error", status: "network error", delayMs: 0, reached: false },
    { name: "no answer within the time-out", status: 204, delayMs: 3001, reached: false },
  ] as const)("$name", async ({ status, delayMs, reached }) => {
    stubFetch(status, delayMs);
    const answer = pageDeps().reachable(3000);
    await vi.advanceTimersByTimeAsync(3001);
    expect(await answer).toBe(reached);
  });

  it("asks the network each time, never a cached answer", async () => {
    const fetch = stubFetch(204);
    const answer = pageDeps().reachable(3000);
    await vi.advanceTimersByTimeAsync(0);
    await answer;
    expect(fetch.mock.calls[0][1]).toMatchObject({ cache: "no-store" });
  });
});

describe("the web view's network and visibility state", () => {
  let visibility: DocumentVisibilityState = "visible";
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => visibility });

  it.each([
    { onLine: true, online: true },
    { onLine: false, online: false },
  ])("navigator.onLine $onLine: online $online", ({ onLine, online }) => {
    vi.spyOn(navigator, "onLine", "get").mockReturnValue(onLine);
    expect(pageDeps().page.online()).toBe(online);
  });

  it("the online event reaches the handler until it is removed", () => {
    const handler = vi.fn();
    const remove = pageDeps().page.onOnline(handler);
    window.dispatchEvent(new Event("online"));
    remove();
    window.dispatchEvent(new Event("online"));
    expect(handler).toHaveBeenCalledTimes(1);
  });

  it("only a page that becomes visible reaches the handler, until it is removed", () => {
    // Which change reached it, not how many: a handler run on hiding instead would count the same.
    const seen: DocumentVisibilityState[] = [];
    const remove = pageDeps().page.onVisible(() => seen.push(visibility));
    for (const next of ["hidden", "visible"] as const) {
      visibility = next;
      document.dispatchEvent(new Event("visibilitychange"));
    }
    remove();
    document.dispatchEvent(new Event("visibilitychange"));
    expect(seen).toEqual(["visible"]);
  });

  it("the clock reads the page's time and sleeps the time asked", async () => {
    vi.setSystemTime(new Date("2026-01-02T03:04:05Z"));
    expect(pageDeps().clock.now()).toBe(Date.parse("2026-01-02T03:04:05Z"));
    const woke = vi.fn();
    void pageDeps().clock.sleep(700).then(woke);
    await vi.advanceTimersByTimeAsync(699);
    expect(woke).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(woke).toHaveBeenCalled();
  });
});

describe("the page's bridge and toast", () => {
  afterEach(() => {
    delete window.__BRINDLEMAR_TRANSPORT__;
    hideToast();
  });

  it("a command answers the back end's answer, a failure its text", async () => {
    window.__BRINDLEMAR_TRANSPORT__ = {
      invoke: async (cmd, args) => {
        if (cmd === "tun_status") throw new Error("no lock");
        return { cmd, args };
      },
    };
    const { invoke } = pageDeps();
    await expect(invoke("check_connection", { httpPort: "10809" })).resolves.toEqual({ cmd: "check_connection", args: { httpPort: "10809" } });
    await expect(invoke("tun_status")).rejects.toBe("no lock");
  });

  it("a back-end event reaches the handler", async () => {
    let handlerId = 0;
    window.__BRINDLEMAR_TRANSPORT__ = {
      invoke: async (cmd, args) => {
        if (cmd === "plugin:event|listen") handlerId = args.handler as number;
        return 1;
      },
    };
    const exited = vi.fn();
    await pageDeps().listen("xray://exited", exited);
    window.__BRINDLEMAR_IPC__?.runCallback(handlerId, { event: "xray://exited", id: 1, payload: null });
    expect(exited).toHaveBeenCalledTimes(1);
  });

  it("the controller's notices are the page's toast", () => {
    const { notices } = pageDeps();
    notices.show("Соединение восстановлено", "info", 2600);
    expect(getToast()).toEqual({ text: "Соединение восстановлено", kind: "info" });
    notices.hide();
    expect(getToast().text).toBeNull();
  });
});
