import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getToast, hideToast } from "../../src/lib/toast";
import { markMeasuredCopy } from "../../src/model/measuredCopy";
import { readStoredSubscriptions, type SubscriptionRecord } from "../../src/model/subscription";
import { chooseSubscription, createAppModel, patch, type AppModel } from "../../src/state/app";
import { systemClock } from "../../src/lib/clock";
import { askDeleteSubscription, confirmDeleteSubscription } from "../../src/subscriptions/list";
import { documentVisibility, serialiseSubscriptions, startSubscriptionMirror } from "../../src/subscriptions/mirror";
import { MemoryStorage } from "./memory-storage";
import { deferred, fakeStore, node, record, settle, type FakeStore } from "./subscription-fakes";

const A = "https://sub.example/a";
const B = "https://sub.example/b";
const C = "https://sub.example/c";

interface Run {
  app: AppModel;
  storage: MemoryStorage;
  store: FakeStore;
  visible(): void;
  stop(): void;
}

function start(local: Record<string, string>, store: FakeStore): Run {
  const storage = new MemoryStorage(local);
  const app = createAppModel(storage, 1240);
  app.settings.completeRead();
  let onVisible = () => undefined as void;
  const stop = startSubscriptionMirror({
    app,
    invoke: store.invoke,
    clock: systemClock,
    onVisible: (listener) => {
      onVisible = listener;
      return () => undefined;
    },
  });
  return { app, storage, store, visible: () => onVisible(), stop };
}

const storeSets = (store: FakeStore, key: string) =>
  store.calls.filter(([cmd, args]) => cmd === "store_set" && args?.key === key).map(([, args]) => args?.value);
const storeGets = (store: FakeStore) => store.calls.filter(([cmd]) => cmd === "store_get").map(([, args]) => args?.key);
const listIds = (app: AppModel) => app.state.get().subscriptions.map((s) => s.id);

/** The store's read of `key` waits for `gate`; other commands answer at once. */
function holdRead(store: FakeStore, key: string, gate: Promise<void>): void {
  const invoke = store.invoke;
  store.invoke = async (cmd, args) => {
    if (cmd === "store_get" && args?.key === key) {
      store.calls.push([cmd, args]);
      await gate;
      return store.files.get(key) ?? null;
    }
    return invoke(cmd, args);
  };
}

/** The store fails to read the active id, and only that. */
function failActiveRead(store: FakeStore): void {
  const invoke = store.invoke;
  store.invoke = async (cmd, args) => {
    if (cmd === "store_get" && args?.key === "active_sub_id") {
      store.calls.push([cmd, args]);
      throw "Permission denied (os error 13)";
    }
    return invoke(cmd, args);
  };
}

const START = Date.parse("2026-03-01T00:00:00Z");

let runs: Run[] = [];
beforeEach(() => {
  vi.useFakeTimers({ now: START });
  runs = [];
});
afterEach(() => {
  for (const run of runs) run.stop();
  vi.useRealTimers();
});

async function started(local: Record<string, string>, store = fakeStore()): Promise<Run> {
  const run = start(local, store);
  runs.push(run);
  await settle();
  return run;
}

describe("the write pass", () => {
  it("ten changes within two seconds give one store write, 2500 ms after the last", async () => {
    const run = await started({ subscriptions: JSON.stringify([record("a", A)]), active_sub_id: "a" });
    vi.advanceTimersByTime(2500);
    run.store.calls.length = 0;
    for (let i = 1; i <= 10; i += 1) {
      patch(run.app, { subscriptions: [record("a", A, { customTitle: `t${i}` })] });
      expect(readStoredSubscriptions(run.storage.getItem("subscriptions"))[0].customTitle).toBe(`t${i}`);
      vi.advanceTimersByTime(200);
    }
    vi.advanceTimersByTime(2500 - 200 - 1);
    expect(storeSets(run.store, "subscriptions")).toEqual([]);
    vi.advanceTimersByTime(1);
    await settle();
    expect(storeSets(run.store, "subscriptions")).toEqual([run.storage.getItem("subscriptions")]);
    expect(JSON.parse(run.store.files.get("subscriptions") as string)[0].customTitle).toBe("t10");
  });

  it("leaves latencies out, so a ping run writes nothing", async () => {
    const run = await started({ subscriptions: JSON.stringify([record("a", A)]), active_sub_id: "a" });
    vi.advanceTimersByTime(2500);
    const writes = run.storage.writes.length;
    run.store.calls.length = 0;
    patch(run.app, { subscriptions: [record("a", A, { nodes: [node("0", { pingMs: 87 })] })] });
    vi.advanceTimersByTime(5000);
    expect(run.storage.writes.slice(writes).filter((k) => k === "subscriptions")).toEqual([]);
    expect(run.store.calls).toEqual([]);
    expect(serialiseSubscriptions(run.app.state.get().subscriptions)).not.toContain("pingMs");
    expect(JSON.parse(serialiseSubscriptions(run.app.state.get().subscriptions))[0].nodes).toEqual([node("0")]);
  });

  it("writes a change to a record after its latency copies, as the text of the whole list", async () => {
    const run = await started({ subscriptions: JSON.stringify([record("a", A, { nodes: [node("0")] }), record("b", B)]), active_sub_id: "a" });
    const writes = run.storage.writes.length;
    const [a, b] = run.app.state.get().subscriptions;
    const measured = markMeasuredCopy({ ...a, nodes: [node("0", { pingMs: 40 })] }, a);
    patch(run.app, { subscriptions: [markMeasuredCopy({ ...measured, nodes: [node("0", { pingMs: 41 })] }, measured), b] });
    expect(run.storage.writes.slice(writes).filter((k) => k === "subscriptions")).toEqual([]);
    const renamed = [{ ...run.app.state.get().subscriptions[0], customTitle: "Mine" }, b];
    patch(run.app, { subscriptions: renamed });
    expect(run.storage.getItem("subscriptions")).toBe(serialiseSubscriptions(renamed));
    expect(readStoredSubscriptions(run.storage.getItem("subscriptions")).map((s) => s.customTitle)).toEqual(["Mine", undefined]);
  });

  it("writes a list that lost its last record", async () => {
    const run = await started({ subscriptions: JSON.stringify([record("a", A), record("b", B)]), active_sub_id: "a" });
    patch(run.app, { subscriptions: run.app.state.get().subscriptions.slice(0, 1) });
    expect(readStoredSubscriptions(run.storage.getItem("subscriptions")).map((s) => s.id)).toEqual(["a"]);
  });

  it("writes a new active id to both stores at once, as the bare id", async () => {
    const run = await started({ subscriptions: JSON.stringify([record("a", A), record("b", B)]), active_sub_id: "a" });
    run.store.calls.length = 0;
    chooseSubscription(run.app, "b");
    await settle();
    expect(run.storage.getItem("active_sub_id")).toBe("b");
    expect(storeSets(run.store, "active_sub_id")).toEqual(["b"]);
    expect(run.store.files.get("active_sub_id")).toBe("b");
  });

  it("ignores a failing store; local storage still holds the list", async () => {
    const store = fakeStore();
    store.failWith = "Permission denied (os error 13)";
    const run = await started({ subscriptions: JSON.stringify([record("a", A)]), active_sub_id: "a" }, store);
    patch(run.app, { subscriptions: [record("a", A), record("b", B)] });
    vi.advanceTimersByTime(2500);
    await settle();
    expect(readStoredSubscriptions(run.storage.getItem("subscriptions")).map((s) => s.id)).toEqual(["a", "b"]);
  });

  it("after deleting the active subscription none is active, also after a restart", async () => {
    const run = await started({ subscriptions: JSON.stringify([record("a", A), record("b", B)]), active_sub_id: "a" });
    askDeleteSubscription(run.app, "a");
    confirmDeleteSubscription({ app: run.app, clearSelectedNode: () => undefined });
    vi.advanceTimersByTime(2500);
    await settle();
    expect(run.storage.getItem("active_sub_id")).toBe("a");
    expect(run.store.files.get("active_sub_id")).toBe("a");
    const again = await started(Object.fromEntries(run.storage.map), run.store);
    expect(listIds(again.app)).toEqual(["b"]);
    expect(again.app.state.get().subscriptions.find((s) => s.id === again.app.state.get().activeSubId)).toBeUndefined();
  });
});

describe("the load step", () => {
  const two = JSON.stringify([record("s1", A), record("s2", B)]);
  const one = JSON.stringify([record("l1", C)]);
  const cases: {
    name: string;
    local: Record<string, string>;
    store: Record<string, string>;
    fails?: boolean;
    activeFails?: boolean;
    undecodable?: boolean;
    aside?: string[];
    ids: string[];
    active: string | null;
    loaded: boolean;
    gets: string[];
  }[] = [
    { name: "a local list wins and replaces the store's", local: { subscriptions: one, active_sub_id: "l1" }, store: { subscriptions: two }, ids: ["l1"], active: "l1", loaded: true, gets: [] },
    { name: "an empty local list takes the store's list and id", local: {}, store: { subscriptions: two, active_sub_id: "s2" }, ids: ["s1", "s2"], active: "s2", loaded: true, gets: ["subscriptions", "active_sub_id"] },
    { name: "a local active id is kept and the store's not asked", local: { active_sub_id: "s1" }, store: { subscriptions: two, active_sub_id: "s2" }, ids: ["s1", "s2"], active: "s1", loaded: true, gets: ["subscriptions"] },
    { name: "an empty stored active id leaves none active", local: {}, store: { subscriptions: two, active_sub_id: "" }, ids: ["s1", "s2"], active: null, loaded: true, gets: ["subscriptions", "active_sub_id"] },
    { name: "a failed read of the stored active id leaves none active", local: {}, store: { subscriptions: two, active_sub_id: "s2" }, activeFails: true, ids: ["s1", "s2"], active: null, loaded: true, gets: ["subscriptions", "active_sub_id"] },
    { name: "no store file counts as loaded", local: {}, store: {}, ids: [], active: null, loaded: true, gets: ["subscriptions"] },
    { name: "an empty stored array counts as loaded", local: {}, store: { subscriptions: "[]" }, ids: [], active: null, loaded: true, gets: ["subscriptions"] },
    { name: "a stored object counts as loaded and changes nothing", local: {}, store: { subscriptions: '{"id":"x"}' }, ids: [], active: null, loaded: true, gets: ["subscriptions"] },
    { name: "a stored text that is not JSON counts as loaded and is kept aside", local: {}, store: { subscriptions: "[{" }, aside: ["[{"], ids: [], active: null, loaded: true, gets: ["subscriptions"] },
    { name: "a stored file that is not UTF-8 is set aside by the store and counts as loaded", local: {}, store: { subscriptions: two }, undecodable: true, aside: [two], ids: [], active: null, loaded: true, gets: ["subscriptions", "subscriptions"] },
    { name: "a failing store is tried again later", local: {}, store: { subscriptions: two }, fails: true, ids: [], active: null, loaded: false, gets: ["subscriptions", "subscriptions"] },
  ];
  it.each(cases)("$name", async (c) => {
    const store = fakeStore(c.store);
    if (c.fails) store.failWith = "Is a directory (os error 21)";
    if (c.undecodable) store.undecodable = new Set(["subscriptions"]);
    if (c.activeFails) failActiveRead(store);
    const run = await started(c.local, store);
    expect(listIds(run.app)).toEqual(c.ids);
    expect(run.app.state.get().activeSubId).toBe(c.active);
    expect(storeGets(store)).toEqual(c.gets);
    vi.advanceTimersByTime(2500);
    await settle();
    if (c.loaded && c.ids.length > 0) {
      // Local storage and the store both end with the list in memory.
      expect(readStoredSubscriptions(run.storage.getItem("subscriptions")).map((s) => s.id)).toEqual(c.ids);
      expect(readStoredSubscriptions(store.files.get("subscriptions") ?? null).map((s) => s.id)).toEqual(c.ids);
      expect(run.storage.getItem("active_sub_id")).toBe(c.active);
    }
    // A change reaches local storage, also while the store cannot be read; the store only once loaded.
    patch(run.app, { subscriptions: [record("n", "https://new.example")] });
    vi.advanceTimersByTime(2500);
    await settle();
    expect(readStoredSubscriptions(run.storage.getItem("subscriptions")).map((s) => s.id)).toEqual(["n"]);
    if (!c.fails) expect(readStoredSubscriptions(store.files.get("subscriptions") ?? null).map((s) => s.id)).toEqual(c.loaded ? ["n"] : []);
    // A stored list that could not be used is kept beside the key, never overwritten.
    const aside = [...store.files.entries()].filter(([key]) => key.startsWith("subscriptions-unreadable-")).map(([, text]) => text);
    expect(aside).toEqual(c.aside ?? []);
  });

  it.each([
    { language: "ru", text: "Не удалось сохранить подписки в store/subscriptions.json (папка данных программы). Они сохранены локально, запись повторится автоматически." },
    { language: "en", text: "Couldn't save subscriptions to store/subscriptions.json (the app's data folder). They are kept locally; saving will be retried automatically." },
  ])("a store that cannot be read ($language): additions kept locally, said once, read again every 10 s, then saved", async ({ language, text }) => {
    hideToast();
    const store = fakeStore({ subscriptions: JSON.stringify([record("s1", A)]) });
    store.failWith = "Is a directory (os error 21)";
    const run = await started({ language }, store);
    expect(getToast().text).toBeNull(); // nothing added yet, nothing lost
    patch(run.app, { subscriptions: [record("m1", B)], activeSubId: "m1" });
    expect(readStoredSubscriptions(run.storage.getItem("subscriptions")).map((s) => s.id)).toEqual(["m1"]);
    expect(getToast()).toMatchObject({ text, kind: "error" });
    hideToast();
    patch(run.app, { subscriptions: [record("m1", B), record("m2", C)] });
    expect(readStoredSubscriptions(run.storage.getItem("subscriptions")).map((s) => s.id)).toEqual(["m1", "m2"]);
    expect(getToast().text).toBeNull();

    const reads = storeGets(store).length;
    await vi.advanceTimersByTimeAsync(9_999);
    expect(storeGets(store)).toHaveLength(reads);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(storeGets(store).length).toBeGreaterThan(reads);
    delete store.failWith;
    await vi.advanceTimersByTimeAsync(10_000);
    await settle();
    expect(listIds(run.app)).toEqual(["s1", "m1", "m2"]);
    await vi.advanceTimersByTimeAsync(2500);
    await settle();
    expect(readStoredSubscriptions(store.files.get("subscriptions") ?? null).map((s) => s.id)).toEqual(["s1", "m1", "m2"]);
    expect(getToast().text).toBeNull();
  });

  it("a store that cannot be read leaves a local text it could not read alone until the list changes", async () => {
    const store = fakeStore();
    store.failWith = "Permission denied (os error 13)";
    const run = await started({ subscriptions: "[{broken" }, store);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(run.storage.getItem("subscriptions")).toBe("[{broken");
    patch(run.app, { subscriptions: [record("m1", B)] });
    expect(readStoredSubscriptions(run.storage.getItem("subscriptions")).map((s) => s.id)).toEqual(["m1"]);
  });

  it("a failed load is tried again when the window becomes visible, and keeps what was added meanwhile", async () => {
    const store = fakeStore({ subscriptions: JSON.stringify([record("s1", A, { customTitle: "Mine" }), record("s2", B)]), active_sub_id: "s1" });
    store.failWith = "Resource temporarily unavailable (os error 11)";
    const run = await started({}, store);
    // Added while the store could not be read: one new address and one the store already holds.
    patch(run.app, { subscriptions: [record("m1", C), record("m2", B, { profileTitle: "fresh" })], activeSubId: "m2" });
    delete store.failWith;
    run.visible();
    await settle();
    const list = run.app.state.get().subscriptions;
    expect(list.map((s) => [s.id, s.url])).toEqual([
      ["s1", A],
      ["s2", B],
      ["m1", C],
    ]);
    expect(list[1].profileTitle).toBe("fresh");
    expect(list[0].customTitle).toBe("Mine");
    expect(run.app.state.get().activeSubId).toBe("s2");
    vi.advanceTimersByTime(2500);
    await settle();
    expect(readStoredSubscriptions(store.files.get("subscriptions") ?? null).map((s) => s.id)).toEqual(["s1", "s2", "m1"]);
  });

  it("a local list reaches the store at once at start, not only after the pause", async () => {
    const one = JSON.stringify([record("l1", C)]);
    const run = await started({ subscriptions: one, active_sub_id: "l1" });
    expect(storeSets(run.store, "subscriptions")).toEqual([one]);
  });

  it("an add with the address of the store's first record takes its place; the active one stays", async () => {
    const store = fakeStore({ subscriptions: JSON.stringify([record("s1", A), record("s2", B)]) });
    const gate = deferred<void>();
    store.gate = gate.promise;
    const run = await started({}, store);
    patch(run.app, { subscriptions: [record("m1", A, { profileTitle: "fresh" }), record("m2", C)], activeSubId: "m2" });
    gate.resolve();
    await settle();
    expect(listIds(run.app)).toEqual(["s1", "s2", "m2"]);
    expect(run.app.state.get().subscriptions[0].profileTitle).toBe("fresh");
    expect(run.app.state.get().activeSubId).toBe("m2");
  });

  it("keeps an add that lands while the store's answer is on its way", async () => {
    const store = fakeStore({ subscriptions: JSON.stringify([record("s1", A)]) });
    const gate = deferred<void>();
    store.gate = gate.promise;
    const run = await started({}, store);
    patch(run.app, { subscriptions: [record("m1", C)], activeSubId: "m1" });
    gate.resolve();
    await settle();
    expect(listIds(run.app)).toEqual(["s1", "m1"]);
    expect(run.app.state.get().activeSubId).toBe("m1");
  });

  it.each<{ name: string; local: Record<string, string>; held?: string }>([
    { name: "", local: {} },
    // With the active id at hand locally no further store read comes between the answer and its use.
    { name: " (the active id kept locally)", local: { active_sub_id: "s1" } },
    { name: " (gone while the stored active id is read)", local: {}, held: "active_sub_id" },
  ])("does not apply an answer that arrives after the root is gone$name", async ({ local, held }) => {
    const store = fakeStore({ subscriptions: JSON.stringify([record("s1", A)]), active_sub_id: "s1" });
    const gate = deferred<void>();
    if (held === undefined) store.gate = gate.promise;
    else holdRead(store, held, gate.promise);
    const run = await started(local, store);
    expect(storeGets(store).at(-1)).toBe(held ?? "subscriptions");
    run.stop();
    gate.resolve();
    await settle();
    expect(listIds(run.app)).toEqual([]);
    expect(run.app.state.get().activeSubId).toBe(local.active_sub_id ?? null);
  });

  it("keeps stored entries of any shape, from local storage and from the store", async () => {
    const odd: unknown[] = [{ url: A, nodes: [] }, { id: 7, url: B, nodes: [] }, record("ok", C)];
    const local = await started({ subscriptions: JSON.stringify(odd) });
    expect(local.app.state.get().subscriptions.map((s: SubscriptionRecord) => s.url)).toEqual([A, B, C]);
    const restored = await started({}, fakeStore({ subscriptions: JSON.stringify(odd) }));
    expect(restored.app.state.get().subscriptions.map((s: SubscriptionRecord) => s.url)).toEqual([A, B, C]);
  });
});

it("the window's return to visibility is seen only when it becomes visible, until stopped", () => {
  let visibility: DocumentVisibilityState = "hidden";
  const spy = vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
  // Which change was seen, not how many: a listener run on hiding instead would count the same.
  const seen: DocumentVisibilityState[] = [];
  const stop = documentVisibility(() => seen.push(visibility));
  document.dispatchEvent(new Event("visibilitychange"));
  visibility = "visible";
  document.dispatchEvent(new Event("visibilitychange"));
  stop();
  document.dispatchEvent(new Event("visibilitychange"));
  expect(seen).toEqual(["visible"]);
  spy.mockRestore();
});
