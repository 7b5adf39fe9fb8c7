import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeHarness, NODES, settle, useFakeClock } from "./harness";

beforeEach(() => useFakeClock());
afterEach(() => vi.useRealTimers());

// The back end's answer on a desktop that keeps no proxy settings (a bare window manager).
const NO_SETTINGS =
  "This desktop has no system proxy settings; use TUN mode or set applications to 127.0.0.1:10808";

describe("a desktop without system proxy settings", () => {
  it.each([
    {
      language: "ru",
      text: "Подключено. У этого рабочего стола нет системных настроек прокси: укажите приложениям SOCKS5 127.0.0.1:10808 или HTTP 127.0.0.1:10809",
    },
    {
      language: "en",
      text: "Connected. This desktop has no system proxy settings: set applications to SOCKS5 127.0.0.1:10808 or HTTP 127.0.0.1:10809",
    },
  ])("the connection stays up and the local ports are named once ($language)", async ({ language, text }) => {
    const h = makeHarness({ settings: { language, auto_reconnect: "true" } });
    h.controller.attach();
    h.backend.fail("set_system_proxy", NO_SETTINGS);
    await h.controller.startConnection(NODES.vless);

    expect(h.app.state.get()).toMatchObject({ status: "connected", currentConnection: { node: NODES.vless, mode: "proxy" } });
    expect(h.backend.world).toMatchObject({ core: "xray", proxy: false });
    expect(h.backend.names()).not.toContain("stop_xray");
    expect(h.notices).toEqual([{ text, kind: "info", durationMs: 15_000 }]);

    // A reconnection after a loss restores the connection without naming the ports again.
    h.backend.world.core = null;
    h.backend.emit("xray://exited");
    await settle();
    expect(h.app.state.get().status).toBe("connected");
    expect(h.notices.slice(1).map((n) => n.text)).toEqual([language === "ru" ? "Соединение восстановлено" : "Connection restored"]);
  });

  it("any other failure of the system proxy still ends the connection", async () => {
    const h = makeHarness();
    h.backend.fail("set_system_proxy", "the desktop's proxy settings are locked");
    await h.controller.startConnection(NODES.vless);
    expect(h.app.state.get().status).toBe("error");
    expect(h.backend.world).toMatchObject({ core: null, proxy: false });
    expect(h.notices).toEqual([{ text: "the desktop's proxy settings are locked", kind: "error", durationMs: 4000 }]);
  });
});
