// Keeps the subscription list in local storage at once and in the back end's store after a pause,
// and restores it from the store when local storage holds none.

import { inlineText } from "../i18n/strings";
import type { Timers, TimerHandle } from "../lib/clock";
import { parseJson } from "../lib/json";
import { showToast } from "../lib/toast";
import { storedOriginal } from "../model/measuredCopy";
import type { NodeRecord } from "../model/node";
import { subscriptionsFromJson, type SubscriptionRecord } from "../model/subscription";
import { safeGet, safeSet } from "../settings/settings";
import type { AppModel, AppState } from "../state/app";
import type { InvokeFn } from "./types";

/** A burst of changes costs one store write, this long after the last one. */
export const STORE_WRITE_DELAY_MS = 2500;
/** While the store cannot be read, it is read again this often (and on each return to view). */
export const STORE_RETRY_MS = 10_000;
/** How long the notice that the list could not be saved to the store stays. */
export const UNSAVED_NOTICE_MS = 8000;

export const SUBSCRIPTIONS_KEY = "subscriptions";
export const ACTIVE_SUB_KEY = "active_sub_id";
/** A stored list that cannot be read is kept under its key + this + a number (as the store does). */
export const UNREADABLE_SUFFIX = "-unreadable-";

function withoutLatency(node: NodeRecord): NodeRecord {
  // A new list has no figures yet: its nodes are written as they are, without a copy each.
  if (!("pingMs" in node)) return node;
  const copy = { ...node };
  delete copy.pingMs;
  return copy;
}

function storedRecord(record: SubscriptionRecord): SubscriptionRecord {
  return Array.isArray(record.nodes) ? { ...record, nodes: record.nodes.map(withoutLatency) } : record;
}

/** The stored text of the list: latencies are measurements, never saved. */
export function serialiseSubscriptions(list: readonly SubscriptionRecord[]): string {
  return JSON.stringify(list.map(storedRecord));
}

/**
 * The stored text of each record, kept per record: records are replaced, never changed in place,
 * and a latency write's copy shares its source's text, so a pass over a long list costs no
 * serialising. Answers the list's text (as `serialiseSubscriptions`) and whether it changed.
 */
function storedTexts() {
  const texts = new WeakMap<SubscriptionRecord, string>();
  let last: readonly string[] = [];
  const textOf = (record: SubscriptionRecord) => {
    const original = storedOriginal(record);
    let text = texts.get(original);
    if (text === undefined) texts.set(original, (text = JSON.stringify(storedRecord(original))));
    return text;
  };
  return (list: readonly SubscriptionRecord[]) => {
    const parts = list.map(textOf);
    const changed = parts.length !== last.length || parts.some((text, i) => text !== last[i]);
    last = parts;
    return { changed, text: () => `[${parts.join(",")}]` };
  };
}

/**
 * The store's list with the records added before it arrived: a record of the same address takes
 * the stored record's place and id (as adding an address again does), the others follow in order.
 */
export function mergeLoadedList(
  stored: SubscriptionRecord[],
  inMemory: SubscriptionRecord[],
  activeId: string | null,
): { list: SubscriptionRecord[]; activeId: string | null } {
  const list = [...stored];
  let active = activeId;
  for (const record of inMemory) {
    const at = list.findIndex((s) => s.url === record.url);
    if (at < 0) {
      list.push(record);
      continue;
    }
    if (active === record.id) active = list[at].id;
    list[at] = { ...record, id: list[at].id };
  }
  return { list, activeId: active };
}

export interface MirrorDeps {
  app: AppModel;
  invoke: InvokeFn;
  clock: Timers;
  /** Calls the listener each time the window becomes visible again; answers the unsubscriber. */
  onVisible?: (listener: () => void) => () => void;
  /** A further value whose change runs the write pass (the selected node). */
  watchExtra?: () => unknown;
}

export interface SubscriptionMirror {
  /** The write pass: group A of the settings, then the list and the active id. */
  writePass(): void;
  /** The load step; tried again on visibility while the list has not been loaded. A call while
   *  one runs answers that one. */
  load(): Promise<void>;
  isLoaded(): boolean;
  dispose(): void;
}

export function documentVisibility(listener: () => void): () => void {
  const onChange = () => {
    if (document.visibilityState === "visible") listener();
  };
  document.addEventListener("visibilitychange", onChange);
  return () => document.removeEventListener("visibilitychange", onChange);
}

export function createSubscriptionMirror(deps: MirrorDeps): SubscriptionMirror {
  const { app, invoke, clock } = deps;
  // A non-empty local list counts as loaded from the start and wins over the store.
  let loaded = app.state.get().subscriptions.length > 0;
  let firstLoad = true;
  let disposed = false;
  // The store answered an error for the list: what the user adds meanwhile is kept in local
  // storage at once, and the store is read again until the two can be merged.
  let unreadable = false;
  let unsavedSaid = false;
  let retryTimer: TimerHandle | undefined;
  const listText = storedTexts();
  let lastActiveId: string | undefined;
  let storeTimer: TimerHandle | undefined;

  const storeSet = (key: string, value: string) => {
    void invoke("store_set", { key, value }).catch(() => undefined);
  };

  const cancelStoreWrite = () => {
    if (storeTimer !== undefined) clock.clearTimeout(storeTimer);
    storeTimer = undefined;
  };

  // The list as local storage gave it: until the user changes it, there is nothing to keep.
  const initialList = app.state.get().subscriptions;

  const keepUnmerged = () => {
    const { subscriptions } = app.state.get();
    if (subscriptions === initialList) return;
    safeSet(app.storage, SUBSCRIPTIONS_KEY, serialiseSubscriptions(subscriptions));
    if (subscriptions.length === 0 || unsavedSaid) return;
    unsavedSaid = true;
    showToast(inlineText(app.settings.get().language, "subscriptionsUnsaved"), "error", UNSAVED_NOTICE_MS);
  };

  const writePass = () => {
    if (disposed) return;
    app.settings.writeGroupA();
    if (!loaded) {
      if (unreadable) keepUnmerged();
      return;
    }
    const { subscriptions, activeSubId } = app.state.get();
    const stored = listText(subscriptions);
    if (stored.changed) {
      const text = stored.text();
      safeSet(app.storage, SUBSCRIPTIONS_KEY, text);
      cancelStoreWrite();
      storeTimer = clock.setTimeout(() => {
        storeTimer = undefined;
        storeSet(SUBSCRIPTIONS_KEY, text);
      }, STORE_WRITE_DELAY_MS);
    }
    // With none active nothing is written: the last id stays and names no record.
    if (activeSubId && activeSubId !== lastActiveId) {
      lastActiveId = activeSubId;
      safeSet(app.storage, ACTIVE_SUB_KEY, activeSubId);
      storeSet(ACTIVE_SUB_KEY, activeSubId);
    }
  };

  const storeGet = async (key: string): Promise<{ ok: true; value: unknown } | { ok: false }> => {
    try {
      return { ok: true, value: await invoke("store_get", { key }) };
    } catch {
      return { ok: false };
    }
  };

  /** Applies a non-empty stored list; false when the root went away meanwhile. */
  const restore = async (stored: SubscriptionRecord[]) => {
    let storedActive: string | null = null;
    if (safeGet(app.storage, ACTIVE_SUB_KEY) === null) {
      const answer = await storeGet(ACTIVE_SUB_KEY);
      if (disposed) return false;
      if (answer.ok && typeof answer.value === "string" && answer.value !== "") storedActive = answer.value;
    }
    // Merged against the list as it stands now: an add may have landed while the store answered.
    const { subscriptions, activeSubId } = app.state.get();
    const merged = mergeLoadedList(stored, subscriptions, activeSubId);
    const named = merged.list.some((s) => s.id === merged.activeId);
    const activeId = !named && storedActive !== null ? storedActive : merged.activeId;
    app.state.set((prev) => ({ ...prev, subscriptions: merged.list, activeSubId: activeId }));
    return true;
  };

  const loadOnce = async () => {
    let answer = await storeGet(SUBSCRIPTIONS_KEY);
    // The store sets a file it cannot decode aside as it answers its error, so a second read
    // tells a broken file (gone now) from a store that cannot be read at all.
    if (!answer.ok && !disposed) answer = await storeGet(SUBSCRIPTIONS_KEY);
    if (disposed) return;
    if (!answer.ok) {
      unreadable = true;
      keepUnmerged();
      if (retryTimer === undefined) {
        retryTimer = clock.setTimeout(() => {
          retryTimer = undefined;
          void load();
        }, STORE_RETRY_MS);
      }
      return;
    }
    if (typeof answer.value === "string") {
      const read = parseJson(answer.value);
      // A broken copy must not keep the user's later changes from being saved: its text is kept
      // under a key of its own (the store answers commands in order, before the next save).
      if (!read.ok) storeSet(`${SUBSCRIPTIONS_KEY}${UNREADABLE_SUFFIX}${clock.now()}`, answer.value);
      const parsed = read.ok ? read.value : null;
      if (Array.isArray(parsed) && parsed.length > 0 && !(await restore(subscriptionsFromJson(parsed)))) return;
    } else if (answer.value !== null && answer.value !== undefined) {
      return; // the store answers a text or null; anything else is no answer
    }
    loaded = true;
    unreadable = false;
    writePass();
  };

  let pending: Promise<void> | undefined;
  const load = () => {
    if (disposed) return Promise.resolve();
    if (pending) return pending;
    if (loaded) {
      if (firstLoad) storeSet(SUBSCRIPTIONS_KEY, serialiseSubscriptions(app.state.get().subscriptions));
      firstLoad = false;
      return Promise.resolve();
    }
    firstLoad = false;
    pending = loadOnce().finally(() => {
      pending = undefined;
    });
    return pending;
  };

  return {
    writePass,
    load,
    isLoaded: () => loaded,
    dispose() {
      disposed = true;
      cancelStoreWrite();
      if (retryTimer !== undefined) clock.clearTimeout(retryTimer);
      retryTimer = undefined;
    },
  };
}

type Watched = readonly unknown[];

function watchedValues(app: AppModel, state: AppState, extra?: () => unknown): Watched {
  const settings = app.settings.get();
  return [state.subscriptions, state.activeSubId, settings.language, settings.theme, settings.send_hwid, extra?.()];
}

/**
 * Connects a mirror to the root: one write pass at once, the load step, a retry on every return
 * to visibility while unloaded, and a write pass whenever a watched value changes. Answers the
 * function that stops it all.
 */
export function connectSubscriptionMirror(mirror: SubscriptionMirror, deps: MirrorDeps): () => void {
  const { app } = deps;
  let last = watchedValues(app, app.state.get(), deps.watchExtra);
  const onChange = () => {
    const next = watchedValues(app, app.state.get(), deps.watchExtra);
    if (next.every((v, i) => Object.is(v, last[i]))) return;
    last = next;
    mirror.writePass();
  };
  const unsubscribeState = app.state.subscribe(onChange);
  const unsubscribeSettings = app.settings.subscribe(onChange);
  const unsubscribeVisible = (deps.onVisible ?? documentVisibility)(() => {
    if (!mirror.isLoaded()) void mirror.load();
  });
  mirror.writePass();
  void mirror.load();
  return () => {
    unsubscribeState();
    unsubscribeSettings();
    unsubscribeVisible();
    mirror.dispose();
  };
}

/** The mirror of the root component, created and connected. */
export function startSubscriptionMirror(deps: MirrorDeps): () => void {
  return connectSubscriptionMirror(createSubscriptionMirror(deps), deps);
}
