import { describe, expect, it, vi } from "vitest";
import { createConsentQueue } from "../../src/deeplink/consent";
import { handleDeepLink, repairAddress, type DeepLinkDeps, type DeepLinkRequest } from "../../src/deeplink/handler";
import { registerDeepLinks, type DeepLinkSources } from "../../src/deeplink/registration";
import type { BridgeEvent } from "../../src/lib/bridge";
import type { ConnectionStatus } from "../../src/state/app";
import { actionSpies } from "./deeplink-spies";
import { node } from "./subscription-fakes";

const NODES = [node("n1"), node("node two"), node("Bx")];

interface Setup {
  status?: ConnectionStatus;
  platform?: string;
  /** The phone's tunnel: running or not, or a failed query. */
  tunnel?: boolean | "fails";
  /** The user's answer to every question. */
  allow?: boolean;
}

function harness({ status = "disconnected", platform = "linux", tunnel = false, allow = true }: Setup = {}) {
  const asked: DeepLinkRequest[] = [];
  const deps = {
    status: () => status,
    platform: () => platform,
    activeNodes: () => NODES,
    selectNode: vi.fn(),
    ...actionSpies(),
    confirm: vi.fn(async (request: DeepLinkRequest) => {
      asked.push(request);
      return allow;
    }),
    showWindow: vi.fn(),
    invoke: vi.fn(async (cmd: string) => {
      if (cmd !== "plugin:vpn|vpn_status") throw new Error(`unexpected ${cmd}`);
      if (tunnel === "fails") throw new Error("Command plugin:vpn|vpn_status not allowed by ACL");
      return { running: tunnel };
    }),
  } satisfies DeepLinkDeps;
  return { deps, asked };
}

type Harness = ReturnType<typeof harness>["deps"];
type Operation = "startConnection" | "stopConnection" | "toggleConnection" | "addSubscription" | "importRoutingProfile" | "resetRouting" | "selectNode";
const OPERATIONS: Operation[] = ["startConnection", "stopConnection", "toggleConnection", "addSubscription", "importRoutingProfile", "resetRouting", "selectNode"];

/** Every operation's calls, with the node passed as its id; operations not called are left out. */
function calls(deps: Harness): Partial<Record<Operation, unknown[][]>> {
  const out: Partial<Record<Operation, unknown[][]>> = {};
  for (const op of OPERATIONS) {
    const list = deps[op].mock.calls.map((args: unknown[]) => args.map((a) => (a && typeof a === "object" && "id" in a ? `node:${String(a.id)}` : a)));
    if (list.length > 0) out[op] = list;
  }
  return out;
}

describe("handleDeepLink", () => {
  const cases: { url: string; setup?: Setup; expected: Partial<Record<Operation, unknown[][]>>; asks?: DeepLinkRequest[] }[] = [
    { url: "brindlemar://connect", expected: { startConnection: [[]] } },
    { url: "brindlemar://CONNECT", expected: { startConnection: [[]] } },
    { url: "brindlemar://connect", setup: { status: "connected" }, expected: {} },
    { url: "brindlemar://connect", setup: { status: "connecting" }, expected: {} },
    { url: "brindlemar://connect", setup: { status: "error" }, expected: { startConnection: [[]] } },
    { url: "brindlemar://connect/n1", setup: { status: "connected" }, expected: { selectNode: [["node:n1"]], startConnection: [["node:n1"]] } },
    { url: "brindlemar://open/n1?from=site&x=1", setup: { status: "connected" }, expected: { selectNode: [["node:n1"]], startConnection: [["node:n1"]] } },
    { url: "brindlemar://open/node%20two/more", expected: { selectNode: [["node:node two"]], startConnection: [["node:node two"]] } },
    // The id keeps its letter case; another case is another node.
    { url: "brindlemar://open/bx", expected: { startConnection: [[]] } },
    { url: "brindlemar://connect/unknown", setup: { status: "connected" }, expected: {} },
    { url: "brindlemar://connect/unknown", expected: { startConnection: [[]] } },
    { url: "brindlemar://open/n%ZZ1", expected: {} },
    { url: "brindlemar://connect/%E0%A4%A", expected: {} },
    { url: "brindlemar://disconnect", expected: { stopConnection: [[]] } },
    { url: "brindlemar://Close/whatever", expected: { stopConnection: [[]] } },
    { url: "brindlemar://toggle", setup: { status: "connected" }, expected: { toggleConnection: [[]] } },
    {
      url: "brindlemar://sub/https//p.example/s/AbC",
      expected: { addSubscription: [["https://p.example/s/AbC", true]] },
      asks: [{ kind: "subscription", address: "https://p.example/s/AbC" }],
    },
    {
      url: "brindlemar://add/http//p.example/s?t=%41",
      expected: { addSubscription: [["http://p.example/s?t=%41", true]] },
      asks: [{ kind: "subscription", address: "http://p.example/s?t=%41" }],
    },
    {
      url: "brindlemar://IMPORT/vless://id@h:443#Name",
      expected: { addSubscription: [["vless://id@h:443#Name", true]] },
      asks: [{ kind: "subscription", address: "vless://id@h:443#Name" }],
    },
    { url: "brindlemar://add", expected: {} },
    { url: "brindlemar://add/", expected: {} },
    {
      url: "brindlemar://https://p.example/sub/1",
      expected: { addSubscription: [["https://p.example/sub/1", true]] },
      asks: [{ kind: "subscription", address: "https://p.example/sub/1" }],
    },
    {
      url: "brindlemar://https//p.example/sub/1",
      expected: { addSubscription: [["https://p.example/sub/1", true]] },
      asks: [{ kind: "subscription", address: "https://p.example/sub/1" }],
    },
    { url: "brindlemar://", expected: {} },
    { url: "brindlemar://routing/OFF", expected: { resetRouting: [[]] }, asks: [{ kind: "routing-reset" }] },
    {
      url: "brindlemar://routing/add/eyJhIjoxfQ/x",
      expected: { importRoutingProfile: [["eyJhIjoxfQ/x"]] },
      asks: [{ kind: "routing-import", payload: "eyJhIjoxfQ/x" }],
    },
    { url: "brindlemar://routing/onadd/", expected: { importRoutingProfile: [[""]] }, asks: [{ kind: "routing-import", payload: "" }] },
    { url: "brindlemar://routing/add", expected: { importRoutingProfile: [[""]] }, asks: [{ kind: "routing-import", payload: "" }] },
    { url: "brindlemar://routing/other/x", expected: {} },
    { url: "brindlemar://routing", expected: {} },
    // The user says no: nothing changes.
    { url: "brindlemar://sub/https://p.example/s", setup: { allow: false }, expected: {}, asks: [{ kind: "subscription", address: "https://p.example/s" }] },
    { url: "brindlemar://p.example/s", setup: { allow: false }, expected: {}, asks: [{ kind: "subscription", address: "p.example/s" }] },
    { url: "brindlemar://routing/add/{}", setup: { allow: false }, expected: {}, asks: [{ kind: "routing-import", payload: "{}" }] },
    { url: "brindlemar://routing/off", setup: { allow: false }, expected: {}, asks: [{ kind: "routing-reset" }] },
    // Android asks the tunnel first.
    { url: "brindlemar://connect", setup: { platform: "android", status: "connected", tunnel: false }, expected: { startConnection: [[]] } },
    { url: "brindlemar://connect", setup: { platform: "android", status: "disconnected", tunnel: true }, expected: {} },
    { url: "brindlemar://connect", setup: { platform: "android", status: "connecting", tunnel: false }, expected: {} },
    { url: "brindlemar://connect", setup: { platform: "android", status: "error", tunnel: "fails" }, expected: { startConnection: [[]] } },
    { url: "brindlemar://connect", setup: { platform: "android", status: "connected", tunnel: "fails" }, expected: {} },
    { url: "brindlemar://open/n1", setup: { platform: "android", tunnel: true }, expected: { selectNode: [["node:n1"]], startConnection: [["node:n1"]] } },
    { url: "brindlemar://toggle", setup: { platform: "android", status: "disconnected", tunnel: true }, expected: { stopConnection: [[]] } },
    { url: "brindlemar://toggle", setup: { platform: "android", status: "connected", tunnel: false }, expected: { startConnection: [[]] } },
    { url: "brindlemar://toggle", setup: { platform: "android", status: "connecting", tunnel: false }, expected: {} },
    { url: "brindlemar://toggle", setup: { platform: "android", status: "connected", tunnel: "fails" }, expected: { toggleConnection: [[]] } },
    // Other platforms never ask the tunnel.
    { url: "brindlemar://toggle", setup: { platform: "macos", tunnel: "fails" }, expected: { toggleConnection: [[]] } },
    { url: "brindlemar://connect", setup: { platform: "ios", status: "disconnected", tunnel: true }, expected: { startConnection: [[]] } },
  ];

  it.each(cases)("$url with $setup", async ({ url, setup, expected, asks = [] }) => {
    const { deps, asked } = harness(setup);
    await handleDeepLink(deps, url);
    expect(calls(deps)).toEqual(expected);
    expect(asked).toEqual(asks);
  });

  it("asks before adding or changing routing, and acts only on the answer", async () => {
    const consent = createConsentQueue();
    const { deps } = harness();
    deps.confirm.mockImplementation((request) => consent.ask(request));

    const sub = handleDeepLink(deps, "brindlemar://sub/https//p.example/s");
    const routing = handleDeepLink(deps, "brindlemar://routing/add/{}");
    await Promise.resolve();
    expect(consent.current.get()).toEqual({ kind: "subscription", address: "https://p.example/s" });
    expect(deps.addSubscription).not.toHaveBeenCalled();
    expect(deps.showWindow).toHaveBeenCalledTimes(2);

    consent.answer(true);
    await sub;
    expect(deps.addSubscription).toHaveBeenCalledWith("https://p.example/s", true);
    expect(consent.current.get()).toEqual({ kind: "routing-import", payload: "{}" });
    expect(deps.importRoutingProfile).not.toHaveBeenCalled();

    consent.answer(false);
    await routing;
    expect(deps.importRoutingProfile).not.toHaveBeenCalled();
    expect(consent.current.get()).toBeNull();
  });

  it.each([
    ["brindlemar://open", true],
    ["brindlemar://open/n1", true],
    ["brindlemar://open/%zz", false],
    ["brindlemar://connect/n1", false],
    ["brindlemar://disconnect", false],
    ["brindlemar://toggle", false],
    ["brindlemar://add/", false],
    ["brindlemar://routing/off", true],
    ["brindlemar://x.example/s", true],
  ])("%s brings the window forward: %s", async (url, shown) => {
    const { deps } = harness();
    await handleDeepLink(deps, url);
    expect(deps.showWindow.mock.calls.length > 0).toBe(shown);
  });
});

describe("repairAddress", () => {
  it.each([
    ["https//a.example/x", "https://a.example/x"],
    ["http//a.example/x", "http://a.example/x"],
    ["https://a.example/x", "https://a.example/x"],
    ["http://a.example/x", "http://a.example/x"],
    ["https:/a.example", "https:/a.example"],
    ["HTTPS//a.example", "HTTPS//a.example"],
    ["a.example/https//b", "a.example/https//b"],
    ["https%3A%2F%2Fa.example", "https%3A%2F%2Fa.example"],
  ])("%s -> %s", (text, repaired) => {
    expect(repairAddress(text)).toBe(repaired);
  });
});

describe("registerDeepLinks", () => {
  function sources(current: unknown | Error) {
    let emit: ((event: BridgeEvent<unknown>) => void) | null = null;
    const timers: { fn: () => void; ms: number; cleared: boolean }[] = [];
    const unlisten = vi.fn();
    const src: DeepLinkSources = {
      listen: async (event, handler) => {
        expect(event).toBe("deep-link://new-url");
        emit = handler;
        return unlisten;
      },
      invoke: async (cmd) => {
        expect(cmd).toBe("plugin:deep-link|get_current");
        if (current instanceof Error) throw current;
        return current;
      },
      setTimeout: (fn, ms) => {
        const timer = { fn, ms, cleared: false };
        timers.push(timer);
        return timer;
      },
      clearTimeout: (handle) => {
        (handle as { cleared: boolean }).cleared = true;
      },
    };
    const send = (payload: unknown) => emit?.({ event: "deep-link://new-url", id: 1, payload });
    const runTimers = () => timers.filter((t) => !t.cleared).forEach((t) => t.fn());
    return { src, send, timers, runTimers, unlisten };
  }
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  it("hands on the scheme's links of an event in their order and skips the rest", async () => {
    const { src, send } = sources(null);
    const handled: string[] = [];
    registerDeepLinks(src, (url) => handled.push(url));
    await settle();
    send(["brindlemar://connect", "https://other.example", 5, "BRINDLEMAR://toggle", "brindlemar://sub/x"]);
    send("brindlemar://not-an-array");
    expect(handled).toEqual(["brindlemar://connect", "brindlemar://sub/x"]);
  });

  it.each<[string, unknown, string[]]>([
    ["the first start-up link, whatever its prefix", ["other://x", "brindlemar://toggle"], ["other://x"]],
    ["nothing for an empty answer", [], []],
    ["nothing for no answer", null, []],
    ["nothing for a failed call", new Error("plugin deep-link not found"), []],
  ])("takes %s after the pause", async (_name, current, expected) => {
    const { src, timers, runTimers } = sources(current);
    const handled: string[] = [];
    registerDeepLinks(src, (url) => handled.push(url));
    await settle();
    expect(handled).toEqual([]);
    // The start-up link waits 400 ms.
    expect(timers.map((t) => t.ms)).toEqual(expected.length ? [400] : []);
    runTimers();
    expect(handled).toEqual(expected);
  });

  it("stops listening and drops a pending start-up link when torn down", async () => {
    const { src, send, runTimers, unlisten } = sources(["brindlemar://connect"]);
    const handled: string[] = [];
    const stop = registerDeepLinks(src, (url) => handled.push(url));
    await settle();
    stop();
    runTimers();
    send(["brindlemar://toggle"]);
    expect(handled).toEqual([]);
    expect(unlisten).toHaveBeenCalledTimes(1);
  });

  it("removes a listener that arrives after the teardown", async () => {
    const { src, unlisten } = sources(null);
    const stop = registerDeepLinks(src, () => undefined);
    stop();
    await settle();
    expect(unlisten).toHaveBeenCalledTimes(1);
  });
});
