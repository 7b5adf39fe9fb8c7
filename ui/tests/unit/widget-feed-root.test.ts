import { afterEach, describe, expect, it } from "vitest";
import { createConsentQueue } from "../../src/deeplink/consent";
import { rootDeepLinkActions } from "../../src/deeplink/wiring";
import type { NodeRecord } from "../../src/model/node";
import type { SubscriptionRecord } from "../../src/model/subscription";
import { patch, type AppModel } from "../../src/state/app";
import { startRoot } from "../../src/wiring/root";
import { createAppServices, type AppServices } from "../../src/wiring/services";
import { modelWith } from "./subscription-fakes";

const CABINET = "https://cab.example";
const SUB_URL = "https://sub.example/s";
const LINK = "vless://3f1c2a9e-7b4d-4e21-9a55-0c8d6e2f4b11@de.example:443?security=tls#Berlin";
const node = (id: string): NodeRecord => ({ id, name: `N${id}`, type: "vless", address: `n${id}.example`, port: 443, rawLink: LINK });

/** The page's back end: latency probes answer `ping.ms`; the portal signs in and sells. */
function backEnd(ping: { ms: number }) {
  const widgets: { quickNodes: string }[] = [];
  window.__BRINDLEMAR_TRANSPORT__ = {
    invoke: async (cmd, args) => {
      switch (cmd) {
        case "tcp_ping":
          return ping.ms;
        case "plugin:vpn|write_widget":
          widgets.push((args as { payload: { quickNodes: string } }).payload);
          return null;
        case "fetch_subscription_native":
          return { body: LINK };
        case "cabinet_request": {
          const url = String(args.url);
          if (url === `${CABINET}/api/client/auth/by-subscription`) {
            return { status: 200, body: JSON.stringify({ token: "tok", client: { balance: 500 } }) };
          }
          if (url === `${CABINET}/api/client/payments/balance`) return { status: 200, body: "{}" };
          return { status: 404, body: "" };
        }
        case "plugin:event|listen":
          return 1;
        default:
          return null;
      }
    },
  };
  /** The pings of the quick lists written so far. */
  return () => widgets.flatMap((w) => (JSON.parse(w.quickNodes) as { ping: number }[]).map((q) => q.ping));
}

async function settle(): Promise<void> {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
}

let stop: () => void = () => undefined;
afterEach(() => {
  stop();
  delete window.__BRINDLEMAR_TRANSPORT__;
});

function started(sub: SubscriptionRecord): { app: AppModel; services: AppServices } {
  window.history.replaceState(null, "", "/?platform=macos");
  const app = modelWith();
  // The root has drawn its frame, as the running interface's has.
  patch(app, { subscriptions: [sub], activeSubId: sub.id, framePainted: true });
  const services = createAppServices(app);
  const deepLinks = rootDeepLinkActions(app, services.controller, services.actions.addSubscription);
  stop = startRoot({ app, services, deepLinks, consent: createConsentQueue() });
  return { app, services };
}

describe("every latency pass of the running interface reaches the widget feed", () => {
  const rows: { name: string; nodes: NodeRecord[]; trigger: (s: ReturnType<typeof started>) => unknown }[] = [
    {
      name: "a run of the node-list watcher (a new set of node ids)",
      nodes: [],
      trigger: ({ app }) => app.state.set((p) => ({ ...p, subscriptions: p.subscriptions.map((s) => ({ ...s, nodes: [node("0"), node("1")] })) })),
    },
    {
      name: "a run after the account screen's purchase refreshes the subscription",
      nodes: [node("0")],
      trigger: ({ services }) => services.account.buyTariff({ id: 7, price: 100 }),
    },
  ];
  it.each(rows)("$name", async ({ nodes, trigger }) => {
    const ping = { ms: 42 };
    const pings = backEnd(ping);
    const s = started({ id: "a", url: SUB_URL, addedAt: 1, nodes, cabinetUrl: CABINET });
    await settle();
    expect(s.services.account.state.get().token).toBe("tok");
    // A later figure tells this pass's write from the start-up's.
    ping.ms = 77;
    await trigger(s);
    await settle();
    expect(pings()).toContain(77);
  });
});
