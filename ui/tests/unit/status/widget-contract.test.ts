// The widget feed's side of the write_widget contract. The reader cases
// (tests/contract/widget_reader_cases.json) pin this port of the back end's payload reader to the
// real one, which vpn-plugin/tests/widget_contract_test.cpp replays them through; every payload the
// feed sends in the scenarios below passes the port and is kept in widget_payloads.json, which the
// C++ test sends through the real command. Regenerate with BRINDLEMAR_WRITE_CONTRACT=1.
import { readFileSync, writeFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";
import { patch } from "../../../src/state/app";
import { settle, subscription, useFakeClock as installFakeClock } from "../connection/harness";
import { makeStatusHarness, node, type StatusHarness } from "./harness";
import { readWriteWidgetRequest } from "./widgetReader";

const contract = (name: string) => resolve(import.meta.dirname, "../../contract", name);

describe("payload reader port", () => {
  const cases = JSON.parse(readFileSync(contract("widget_reader_cases.json"), "utf8")) as {
    payload: string;
    reason: string | null;
  }[];
  it.each(cases)("$payload", ({ payload, reason }) => {
    expect(readWriteWidgetRequest(payload)).toBe(reason);
  });
});

const NODES = [
  node("0", "🇩🇪 | Berlin", 35.4),
  node("1", '🇫🇮 — Helsinki "north"', 20),
  node("2", "Backup \\ relay", -1),
  node("3", "🇺🇸", 2_000_000_000),
];

type Scenario = (h: StatusHarness) => Promise<void>;

const SCENARIOS: Record<string, { options?: Parameters<typeof makeStatusHarness>[0]; run: Scenario }> = {
  "mount and a latency pass": {
    options: { subscriptions: [subscription(NODES, { traffic: { used: 1.5e9, total: 5e10, expire: 0, label: "" } })] },
    run: async (h) => h.live.updateWidgetNodes(undefined, NODES),
  },
  "a connection with traffic, then a disconnect": {
    options: { subscriptions: [subscription(NODES, { traffic: { used: 123.75, total: 0, expire: 0, label: "" } })] },
    run: async (h) => {
      patch(h.app, { selectedNodeId: "1" });
      h.setStatus("connecting");
      h.setStatus("connected");
      for (let i = 1; i <= 16; i++) {
        h.counters.up = i * 333.3;
        h.counters.down = i * i * 77_777;
        await vi.advanceTimersByTimeAsync(1000);
      }
      h.setStatus("disconnected");
    },
  },
  "figures without a value": {
    run: async (h) => {
      // A provider header that did not read as numbers; set in memory, as storage would turn it into null.
      const traffic = { used: Number.NaN, total: Number.POSITIVE_INFINITY, expire: 0, label: "" };
      patch(h.app, { subscriptions: [subscription([node("0", "A", Number.NaN)], { traffic })] });
      h.counters.up = Number.NaN;
      h.counters.down = "12";
      h.setStatus("connected");
      await vi.advanceTimersByTimeAsync(3000);
      h.live.updateWidgetNodes(h.app.state.get().subscriptions[0].nodes[0]);
    },
  },
  "a long session with large counters": {
    options: { subscriptions: [subscription(NODES, { traffic: { used: 2 ** 53, total: 1024 ** 5, expire: 0, label: "" } })] },
    run: async (h) => {
      h.counters.down = 2 ** 52;
      h.counters.up = 2 ** 50;
      h.setStatus("connected");
      await vi.advanceTimersByTimeAsync(2000);
      h.view.setVisible(false);
      h.counters.down = 2 ** 52 + 5e9;
      await vi.advanceTimersByTimeAsync(15000);
    },
  },
};

describe("widget payloads", () => {
  let h: StatusHarness | undefined;
  afterEach(() => {
    h?.detach();
    vi.useRealTimers();
  });

  it("every payload the feed sends passes the back end's reader", async () => {
    const sent: unknown[] = [];
    for (const { options, run } of Object.values(SCENARIOS)) {
      installFakeClock();
      h = makeStatusHarness(options);
      await run(h);
      await settle();
      // The bridge sends the arguments as JSON text.
      for (const args of h.args("plugin:vpn|write_widget")) sent.push(JSON.parse(JSON.stringify(args.payload)));
      h.detach();
      h = undefined;
      vi.useRealTimers();
    }
    for (const payload of sent) expect(readWriteWidgetRequest(JSON.stringify(payload)), JSON.stringify(payload)).toBeNull();

    const text = `${JSON.stringify(sent, null, 1)}\n`;
    const fixture = contract("widget_payloads.json");
    if (process.env.BRINDLEMAR_WRITE_CONTRACT === "1") writeFileSync(fixture, text);
    expect(readFileSync(fixture, "utf8")).toBe(text);
  });
});
