// Links of the application's URL scheme: connect, disconnect or toggle the tunnel, add a
// subscription, import or reset the routing profile. The sender of a link is unknown (any web
// page or message can open one), so a link that adds a subscription or changes routing only asks
// the user; the change follows their answer.

import type { Platform } from "../lib/platform";
import type { NodeRecord } from "../model/node";
import type { ConnectionStatus } from "../state/app";

export const DEEP_LINK_PREFIX = "brindlemar://";

/** What a link asks the user to allow before anything changes. */
export type DeepLinkRequest =
  | { kind: "subscription"; address: string }
  | { kind: "routing-import"; payload: string }
  | { kind: "routing-reset" };

export interface DeepLinkDeps {
  status(): ConnectionStatus;
  platform(): Platform;
  /** The nodes of the active subscription (none without one). */
  activeNodes(): readonly NodeRecord[];
  /** Makes `node` the selected node. */
  selectNode(node: NodeRecord): void;
  startConnection(node?: NodeRecord): unknown;
  stopConnection(): unknown;
  toggleConnection(): unknown;
  addSubscription(address: string, activate: boolean): unknown;
  importRoutingProfile(payload: string): unknown;
  resetRouting(): unknown;
  /** Asks the user; resolves true when they allow the change. */
  confirm(request: DeepLinkRequest): Promise<boolean>;
  /** Brings the window to the front: the link needs the user. */
  showWindow(): unknown;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
}

/** "https//" and "http//" (a colon lost on the way) get their colon back; nothing else changes. */
export function repairAddress(text: string): string {
  if (text.startsWith("https//") && !text.startsWith("https://")) return "https://" + text.slice(7);
  if (text.startsWith("http//") && !text.startsWith("http://")) return "http://" + text.slice(6);
  return text;
}

function splitAtSlash(text: string): [string, string] {
  const slash = text.indexOf("/");
  return slash < 0 ? [text, ""] : [text.slice(0, slash), text.slice(slash + 1)];
}

/** The node id of a connect or open link: cut at "/" and "?", percent-decoded; null when malformed. */
function nodeIdOf(argument: string): string | null {
  const id = argument.split("/")[0].split("?")[0];
  try {
    return decodeURIComponent(id);
  } catch {
    return null;
  }
}

const busy = (status: ConnectionStatus) => status === "connected" || status === "connecting";

/** The tunnel's state on a phone; null when the query failed. */
async function tunnelRunning(deps: DeepLinkDeps): Promise<boolean | null> {
  try {
    const answer = (await deps.invoke("plugin:vpn|vpn_status", { payload: {} })) as { running?: unknown } | null;
    return answer?.running === true;
  } catch {
    return null;
  }
}

async function connectWithoutNode(deps: DeepLinkDeps): Promise<void> {
  if (deps.platform() === "android") {
    const running = await tunnelRunning(deps);
    const start = running === null ? !busy(deps.status()) : !running && deps.status() !== "connecting";
    if (start) void deps.startConnection();
    return;
  }
  if (!busy(deps.status())) void deps.startConnection();
}

async function toggle(deps: DeepLinkDeps): Promise<void> {
  if (deps.platform() !== "android") {
    void deps.toggleConnection();
    return;
  }
  const running = await tunnelRunning(deps);
  if (running === null) void deps.toggleConnection();
  else if (running) void deps.stopConnection();
  else if (deps.status() !== "connecting") void deps.startConnection();
}

async function afterConsent(deps: DeepLinkDeps, request: DeepLinkRequest, act: () => unknown): Promise<void> {
  void deps.showWindow();
  if (await deps.confirm(request)) void act();
}

/** Handles one link; the operations it starts report their own failures. */
export async function handleDeepLink(deps: DeepLinkDeps, url: string): Promise<void> {
  const rest = url.slice(DEEP_LINK_PREFIX.length);
  const [rawAction, argument] = splitAtSlash(rest);
  const action = rawAction.toLowerCase();

  switch (action) {
    case "connect":
    case "open": {
      const id = argument === "" ? "" : nodeIdOf(argument);
      if (id === null) return;
      if (action === "open") void deps.showWindow();
      const node = id === "" ? undefined : deps.activeNodes().find((n) => n.id === id);
      if (node) {
        deps.selectNode(node);
        void deps.startConnection(node);
        return;
      }
      await connectWithoutNode(deps);
      return;
    }
    case "disconnect":
    case "close":
      void deps.stopConnection();
      return;
    case "toggle":
      await toggle(deps);
      return;
    case "add":
    case "import":
    case "sub": {
      if (argument === "") return;
      const address = repairAddress(argument);
      await afterConsent(deps, { kind: "subscription", address }, () => deps.addSubscription(address, true));
      return;
    }
    case "routing": {
      const [sub, payload] = splitAtSlash(argument);
      const subAction = sub.toLowerCase();
      if (subAction === "off") {
        await afterConsent(deps, { kind: "routing-reset" }, () => deps.resetRouting());
      } else if (subAction === "add" || subAction === "onadd") {
        await afterConsent(deps, { kind: "routing-import", payload }, () => deps.importRoutingProfile(payload));
      }
      return;
    }
    default: {
      if (rest === "") return;
      const address = repairAddress(rest);
      await afterConsent(deps, { kind: "subscription", address }, () => deps.addSubscription(address, true));
    }
  }
}
