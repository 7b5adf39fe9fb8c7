// The live status wired to the controller's scripted back end, a fake clock and a page whose
// visibility and focus the test sets.

import type { FlagSplit, PageView, StatusDeps } from "../../../src/status/deps";
import { createLiveStatus, type LiveStatus } from "../../../src/status/liveStatus";
import type { NodeRecord } from "../../../src/model/node";
import { activeSubscription, patch, type AppState, type ConnectionStatus } from "../../../src/state/app";
import { makeHarness, type Harness } from "../connection/harness";

/** A node with a real-looking link, pinged in `pingMs` when given. */
export const node = (id: string, name: string, pingMs?: number): NodeRecord => ({
  id,
  name,
  address: `${id}.example`,
  port: 443,
  type: "vless",
  rawLink: `vless://u@${id}.example:443`,
  ...(pingMs === undefined ? {} : { pingMs }),
});

// The flag rule of node names: two regional indicators, then separators, then the label.
const FLAG = /^\s*([\u{1F1E6}-\u{1F1FF}])([\u{1F1E6}-\u{1F1FF}])[\u{FE0F}\u{200D}\s|·—-]*/u;

export function splitFlag(name: string): FlagSplit {
  const m = FLAG.exec(name);
  if (!m) return { code: null, label: name };
  const letter = (c: string) => String.fromCharCode(65 + (c.codePointAt(0) as number) - 0x1f1e6);
  const label = name.slice(m[0].length).trim();
  return { code: letter(m[1]) + letter(m[2]), label: label || name };
}

export function currentNode(s: AppState): NodeRecord | undefined {
  const nodes = activeSubscription(s)?.nodes ?? [];
  return nodes.find((n) => n.id === s.selectedNodeId) ?? nodes[0];
}

export class TestView implements PageView {
  isVisible = true;
  isFocused = false;
  private readonly handlers = new Set<() => void>();
  visible = () => this.isVisible;
  focused = () => this.isFocused;
  onVisibilityChange(handler: () => void) {
    this.handlers.add(handler);
    return () => this.handlers.delete(handler);
  }
  listeners(): number {
    return this.handlers.size;
  }
  setVisible(visible: boolean): void {
    this.isVisible = visible;
    for (const h of [...this.handlers]) h();
  }
}

export interface StatusHarness extends Harness {
  live: LiveStatus;
  view: TestView;
  detach: () => void;
  /** Each call of `cmd` with the fake clock's time. */
  times(cmd: string): number[];
  args(cmd: string): Record<string, unknown>[];
  setStatus(status: ConnectionStatus): void;
  /** The counters the fake core reports from now on. */
  counters: { up: unknown; down: unknown };
}

/** `selectedNodeId` is the user's stored choice at the mount (none: the automatic choice). */
export function makeStatusHarness(options: Parameters<typeof makeHarness>[0] = {}, selectedNodeId: string | null = null): StatusHarness {
  const h = makeHarness({ platform: "macos", ...options });
  if (selectedNodeId !== null) patch(h.app, { selectedNodeId });
  const view = new TestView();
  const start = Date.now();
  const stamps: { cmd: string; at: number }[] = [];
  const counters: { up: unknown; down: unknown } = { up: 0, down: 0 };
  h.backend.answers.set("xray_traffic", () => [counters.up, counters.down]);
  const invoke: StatusDeps["invoke"] = (cmd, args) => {
    stamps.push({ cmd, at: Date.now() - start });
    return h.backend.invoke(cmd, args);
  };
  const live = createLiveStatus({
    app: h.app,
    invoke,
    timers: {
      now: () => Date.now(),
      setTimeout: (run, ms) => setTimeout(run, ms),
      clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    },
    view,
    currentNode,
    splitFlag,
  });
  const detach = live.attach(h.controller);
  return {
    ...h,
    live,
    view,
    detach,
    counters,
    times: (cmd) => stamps.filter((s) => s.cmd === cmd).map((s) => s.at),
    args: (cmd) => h.backend.calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    setStatus: (status) => patch(h.app, { status, connectedSince: status === "connected" ? Date.now() : null }),
  };
}
