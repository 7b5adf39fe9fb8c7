// The operations on the user's subscription list: add, refresh, delete, rename and activation.
// Every answer is applied to the list as it stands when the answer arrives, so overlapping adds
// and refreshes never undo each other.

import type { Timers } from "../lib/clock";
import { hideToast, showToast } from "../lib/toast";
import type { SubscriptionRecord } from "../model/subscription";
import { readSettingNow } from "../settings/settings";
import { patch, type AppModel, type AppState } from "../state/app";
import type { FetchSubscriptionFn, PingAllNodesFn, SubscriptionFields } from "./types";

export interface SubscriptionListDeps {
  app: AppModel;
  fetchSubscription: FetchSubscriptionFn;
  /** True when `fetchSubscription` reads the text as pasted share links rather than an address. */
  isPastedLinks(text: string): boolean;
  pingAllNodes: PingAllNodesFn;
  /** Drops the selected node (automatic choice). */
  clearSelectedNode(): void;
  clock: Timers;
  /** The web view's version-4 UUID source; absent where it offers none. */
  randomUUID?: () => string;
  random?: () => number;
}

/** Provider metadata a server answer brings; each one replaces or clears the stored value. */
export const METADATA_FIELDS = [
  "profileTitle",
  "userInfo",
  "traffic",
  "logoUrl",
  "subscriptionPage",
  "publicWeb",
  "supportTg",
  "botUrl",
  "updateInterval",
  "announce",
  "announcement",
  "announcementImage",
  "theme",
  "autoServer",
  "routing",
  "stories",
  "cabinetUrl",
] as const satisfies readonly (keyof SubscriptionRecord)[];

const OWN_FIELDS = ["id", "url", "addedAt", "customTitle"] as const;

const BASE36 = "0123456789abcdefghijklmnopqrstuvwxyz";

/** A random version-4 UUID where the web view has one, else a time-and-random id. */
export function newSubscriptionId(deps: Pick<SubscriptionListDeps, "clock" | "randomUUID" | "random">): string {
  if (deps.randomUUID) return deps.randomUUID();
  const random = deps.random ?? Math.random;
  let tail = "";
  for (let i = 0; i < 8; i += 1) tail += BASE36[Math.floor(random() * 36) % 36];
  return `sub-${deps.clock.now().toString(36)}-${tail}`;
}

function webViewUUID(): (() => string) | undefined {
  const c = globalThis.crypto as Crypto | undefined;
  return typeof c?.randomUUID === "function" ? () => c.randomUUID() : undefined;
}

function messageOf(reason: unknown, fallback: string): string {
  if (typeof reason === "string" && reason !== "") return reason;
  if (reason instanceof Error && reason.message !== "") return reason.message;
  return fallback;
}

/** The answer without the keys the list owns, should a fetcher ever send them. */
function answerFields(fields: SubscriptionFields): Record<string, unknown> {
  const out: Record<string, unknown> = { ...fields };
  for (const key of OWN_FIELDS) delete out[key];
  return out;
}

function setList(app: AppModel, subscriptions: SubscriptionRecord[], changes: Partial<AppState> = {}) {
  patch(app, { subscriptions, ...changes });
}

function fetchArgs(app: AppModel): [boolean, string] {
  return [readSettingNow(app.storage, "send_hwid"), readSettingNow(app.storage, "custom_ua")];
}

/** Adds what the user entered, or replaces the record with the same address at its place. */
export async function addSubscription(deps: SubscriptionListDeps, text: string, activate = false): Promise<void> {
  if (text === "") return;
  const { app } = deps;
  patch(app, { busy: true });
  hideToast();
  try {
    const fields = await deps.fetchSubscription(text, ...fetchArgs(app));
    const placed: SubscriptionRecord = {
      id: newSubscriptionId({ ...deps, randomUUID: deps.randomUUID ?? webViewUUID() }),
      url: text,
      addedAt: deps.clock.now(),
      ...answerFields(fields),
      nodes: Array.isArray(fields.nodes) ? fields.nodes : [],
    };
    const { subscriptions, activeSubId } = app.state.get();
    const activeExists = subscriptions.some((s) => s.id === activeSubId);
    const at = subscriptions.findIndex((s) => s.url === text);
    const next = [...subscriptions];
    if (at >= 0) {
      // A stored entry without a usable id keeps the new one.
      const kept: unknown = subscriptions[at].id;
      if (typeof kept === "string" && kept !== "") placed.id = kept;
      next[at] = placed;
    } else {
      next.push(placed);
    }
    const wasActive = activeExists && placed.id === activeSubId;
    const becomesActive = activate || !activeExists || subscriptions.length === 0;
    setList(app, next, {
      activeSubId: becomesActive ? placed.id : activeSubId,
      importOpen: false,
      importText: "",
    });
    // A newly active record is pinged by the change of the active id; an unchanged one here.
    if (wasActive && placed.nodes.length > 0) deps.pingAllNodes(placed.nodes);
  } catch (reason) {
    showToast(messageOf(reason, "Failed to sync subscription"), "error", 4000);
  } finally {
    patch(app, { busy: false });
  }
}

/** The stored record updated by a refresh answer; the list's own fields always survive. */
export function mergeRefresh(stored: SubscriptionRecord, fields: SubscriptionFields, pastedLinks: boolean): SubscriptionRecord {
  const merged: SubscriptionRecord = { ...stored };
  const answer = fields as Record<string, unknown>;
  const take = (key: string) => {
    if (answer[key] === undefined) delete merged[key];
    else merged[key] = answer[key];
  };
  if (pastedLinks) {
    take("profileTitle");
  } else {
    for (const key of METADATA_FIELDS) take(key);
    // Only a panel answer carries the key (null for no limit); other formats leave it alone.
    if ("deviceLimit" in answer) {
      if (typeof answer.deviceLimit === "number") merged.deviceLimit = answer.deviceLimit;
      else delete merged.deviceLimit;
    }
  }
  if (Array.isArray(fields.nodes) && fields.nodes.length > 0) merged.nodes = fields.nodes;
  return merged;
}

/** Fetches a record's address again and merges the answer into it. */
export async function refreshSubscription(deps: SubscriptionListDeps, id: string): Promise<void> {
  const { app } = deps;
  const record = app.state.get().subscriptions.find((s) => s.id === id);
  if (!record) return;
  patch(app, { busy: true });
  try {
    const fields = await deps.fetchSubscription(record.url, ...fetchArgs(app));
    const { subscriptions, activeSubId } = app.state.get();
    const at = subscriptions.findIndex((s) => s.id === id);
    if (at < 0) return; // deleted while the fetch ran
    const next = [...subscriptions];
    next[at] = mergeRefresh(subscriptions[at], fields, deps.isPastedLinks(record.url));
    setList(app, next);
    const answered = Array.isArray(fields.nodes) ? fields.nodes : [];
    if (activeSubId === id && answered.length > 0) deps.pingAllNodes(answered);
  } catch (reason) {
    showToast(messageOf(reason, "Failed to refresh"), "error", 4000);
  } finally {
    patch(app, { busy: false });
  }
}

/** Makes a record the active subscription (the sidebar's switch). */
export function activateSubscription(app: AppModel, id: string | null): void {
  patch(app, { activeSubId: id });
}

export interface SwitchDeps extends SubscriptionListDeps {
  /** Ends a running or starting connection. */
  stopConnection(): unknown;
  clearServerSearch(): void;
}

/** The subscriptions screen's chip: stop, activate, drop the selection and search, refresh. */
export function switchSubscription(deps: SwitchDeps, id: string): void {
  const { app } = deps;
  const { activeSubId, status } = app.state.get();
  if (id === activeSubId) return;
  if (status === "connected" || status === "connecting") deps.stopConnection();
  activateSubscription(app, id);
  deps.clearSelectedNode();
  deps.clearServerSearch();
  void refreshSubscription(deps, id);
}

/** First step of deleting: remember the record and ask for confirmation. */
export function askDeleteSubscription(app: AppModel, id: string): void {
  patch(app, { deleteTargetId: id, deleteOpen: true });
}

/** Removes the remembered record; deleting the active one leaves none active and no node selected. */
export function confirmDeleteSubscription(deps: Pick<SubscriptionListDeps, "app" | "clearSelectedNode">): void {
  const { app } = deps;
  const { subscriptions, activeSubId, deleteTargetId } = app.state.get();
  if (deleteTargetId === null) {
    patch(app, { deleteOpen: false });
    return;
  }
  const wasActive = activeSubId === deleteTargetId && subscriptions.some((s) => s.id === deleteTargetId);
  setList(
    app,
    subscriptions.filter((s) => s.id !== deleteTargetId),
    { deleteOpen: false, deleteTargetId: null, ...(wasActive ? { activeSubId: null } : {}) },
  );
  if (wasActive) deps.clearSelectedNode();
}

export function cancelDeleteSubscription(app: AppModel): void {
  patch(app, { deleteOpen: false });
}

/** First step of renaming: the field starts with the name the record shows. */
export function openRenameSubscription(app: AppModel, record: SubscriptionRecord): void {
  patch(app, {
    renameTargetId: record.id,
    renameText: record.customTitle || record.profileTitle || "",
    renameOpen: true,
  });
}

export function setRenameText(app: AppModel, renameText: string): void {
  patch(app, { renameText });
}

/** Stores the field as typed; an empty name lets the provider's title show again. */
export function commitRenameSubscription(app: AppModel): void {
  const { subscriptions, renameTargetId, renameText } = app.state.get();
  if (renameTargetId === null) return;
  setList(
    app,
    subscriptions.map((s) => (s.id === renameTargetId ? { ...s, customTitle: renameText } : s)),
    { renameOpen: false, renameTargetId: null },
  );
}

export function cancelRenameSubscription(app: AppModel): void {
  patch(app, { renameOpen: false });
}
