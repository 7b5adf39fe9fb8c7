// The clean-up of an older operation against a newer request made at each of its steps: the newest
// request decides the end state, and a core runs exactly when the status says connected.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { NodeRecord } from "../../../src/model/node";
import { makeHarness, NODES, settle, useFakeClock, type Harness } from "./harness";

beforeEach(() => useFakeClock());
afterEach(() => vi.useRealTimers());

const STOP_ALL = ["clear_system_proxy", "stop_tun", "stop_xray", "stop_korvantide"];

/** Advances the clock in small steps until `run` ends (the TUN engine wait runs on it). */
async function finish(run: Promise<unknown>, limitMs = 60_000): Promise<void> {
  let done = false;
  void run.then(() => (done = true));
  for (let t = 0; t < limitMs && !done; t += 100) await vi.advanceTimersByTimeAsync(100);
  await run;
}

async function connectedHarness(settings: Record<string, string>): Promise<Harness> {
  const h = makeHarness({ settings });
  h.controller.attach();
  await finish(h.controller.startConnection(NODES.vless));
  expect(h.app.state.get().status).toBe("connected");
  return h;
}

interface Older {
  name: string;
  settings: Record<string, string>;
  /** The clean-up's commands, in the order it sends them. */
  steps: string[];
  /** Brings the harness to the moment before the clean-up and starts it. */
  begin(h: Harness): Promise<unknown>;
  connected: boolean;
  /** The status a chosen node meets while this clean-up runs. */
  choiceReconnects: boolean;
}

const coreExits = async (h: Harness) => {
  h.backend.world.core = null;
  h.backend.emit("xray://exited");
};

const OLDER: Older[] = [
  {
    name: "cancel",
    settings: {},
    steps: STOP_ALL,
    connected: false,
    choiceReconnects: false,
    begin: async (h) => h.controller.cancelConnection(),
  },
  {
    name: "disconnect",
    settings: {},
    steps: STOP_ALL,
    connected: true,
    choiceReconnects: true,
    begin: async (h) => h.controller.stopConnection(),
  },
  {
    name: "loss clean-up",
    settings: {},
    steps: ["stop_xray", "stop_korvantide", "clear_system_proxy"],
    connected: true,
    choiceReconnects: true,
    begin: coreExits,
  },
  {
    name: "kill switch",
    settings: { kill_switch: "true" },
    steps: ["stop_xray"],
    connected: true,
    choiceReconnects: true,
    begin: coreExits,
  },
  {
    name: "TUN engine loss",
    settings: { tunnel_mode: "tun" },
    steps: STOP_ALL,
    connected: true,
    choiceReconnects: true,
    begin: coreExits,
  },
  {
    name: "failed connect",
    settings: {},
    steps: STOP_ALL,
    connected: false,
    choiceReconnects: true,
    begin: async () => undefined,
  },
];

const NEWER = [
  { request: "connect", act: (h: Harness, node: NodeRecord) => h.controller.startConnection(node) },
  { request: "choose a node", act: (h: Harness, node: NodeRecord) => h.controller.selectNode(node) },
] as const;

const table = OLDER.flatMap((older) =>
  older.steps.flatMap((step, index) =>
    NEWER.flatMap((newer) =>
      [NODES.korvantide, NODES.vless].map((node) => ({
        older,
        step,
        index,
        newer,
        node,
        reconnects: newer.request === "connect" || older.choiceReconnects,
      })),
    ),
  ),
);

describe("a newer request during an older clean-up", () => {
  it.each(table)(
    "$older.name, then $newer.request ($node.type) while $step runs",
    async ({ older, step, index, newer, node, reconnects }) => {
      const h = older.connected ? await connectedHarness(older.settings) : makeHarness({ settings: older.settings });
      if (!older.connected) h.controller.attach();
      // A connect still in flight waits at its tunnel check, which fails for the failed connect.
      let firstFlow: Promise<void> | undefined;
      let check: { release(): void } | undefined;
      if (!older.connected) {
        if (older.name === "failed connect") h.backend.fail("check_connection", "no route to the server");
        const held = h.backend.hold("check_connection");
        firstFlow = h.controller.startConnection(NODES.vless);
        await held.reached;
        check = held;
      }
      // The earlier commands of the clean-up answer at once; the user acts while `step` runs.
      const gate = h.backend.hold(step);
      const cleanup = older.begin(h);
      if (older.name === "failed connect") check?.release();
      await gate.reached;
      h.backend.failures.clear();
      const sent = h.backend.names().filter((c) => older.steps.includes(c));
      expect(sent.slice(-index - 1)).toEqual(older.steps.slice(0, index + 1));
      const request = newer.act(h, node);
      await settle();
      gate.release();
      check?.release();
      await finish(Promise.all([request, cleanup, firstFlow]));
      await finish(settle());

      const state = h.app.state.get();
      const world = h.backend.world;
      if (reconnects) {
        expect(state).toMatchObject({ status: "connected", currentConnection: { node: { id: node.id } } });
        expect(world.korvantide).toBe(node.type === "korvantide");
        if (older.settings.tunnel_mode === "tun") expect(world.tun).toBe(true);
        else expect(world.proxy).toBe(true);
      } else {
        expect(state.status).toBe("disconnected");
        expect(world).toEqual({ core: null, korvantide: false, proxy: false, tun: false, vpn: false });
      }
      expect(world.core !== null).toBe(state.status === "connected");
      expect(h.notices.filter((n) => n.kind === "error")).toEqual([]);
    },
  );
});
