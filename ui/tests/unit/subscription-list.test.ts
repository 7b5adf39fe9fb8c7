import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getToast, hideToast } from "../../src/lib/toast";
import type { NodeRecord } from "../../src/model/node";
import { subscriptionName, type SubscriptionRecord } from "../../src/model/subscription";
import { patch, type AppModel } from "../../src/state/app";
import { watchActivePings } from "../../src/subscriptions/active";
import { copyText, pageClipboard } from "../../src/subscriptions/copy";
import {
  addSubscription,
  askDeleteSubscription,
  cancelDeleteSubscription,
  cancelRenameSubscription,
  commitRenameSubscription,
  confirmDeleteSubscription,
  mergeRefresh,
  newSubscriptionId,
  openRenameSubscription,
  refreshSubscription,
  setRenameText,
  switchSubscription,
  type SubscriptionListDeps,
} from "../../src/subscriptions/list";
import { parseSubscriptionResponse } from "../../src/model/subscriptionParse";
import type { SubscriptionFields } from "../../src/subscriptions/types";
import { deferred, fakeFetch, fixedClock, modelWith, node, record, settle } from "./subscription-fakes";

const NOW = 1_760_000_000_000;
const A = "https://sub.example/a";
const B = "https://sub.example/b";
const ANSWER_A: SubscriptionFields = { nodes: [node("0"), node("1")], profileTitle: "Alpha" };
const ANSWER_B: SubscriptionFields = { nodes: [node("0", { name: "B0" })], profileTitle: "Beta" };

interface Harness {
  app: AppModel;
  deps: SubscriptionListDeps;
  pinged: string[][];
  selectionCleared: number;
  fetchCalls: [string, boolean, string][];
}

function harness(
  list: SubscriptionRecord[],
  activeSubId: string | null,
  answers: Parameters<typeof fakeFetch>[0] = {},
  stored: Record<string, string> = {},
): Harness {
  const app = modelWith(stored);
  patch(app, { subscriptions: list, activeSubId });
  const pinged: string[][] = [];
  const fake = fakeFetch(answers);
  let uuid = 0;
  const h: Harness = {
    app,
    pinged,
    selectionCleared: 0,
    fetchCalls: fake.calls,
    deps: {
      app,
      fetchSubscription: fake.fetch,
      isPastedLinks: (text) => text.trim().startsWith("vless://"),
      pingAllNodes: (nodes: NodeRecord[]) => pinged.push(nodes.map((n) => n.name)),
      clearSelectedNode: () => {
        h.selectionCleared += 1;
      },
      clock: fixedClock(NOW),
      randomUUID: () => `uuid-${++uuid}`,
    },
  };
  // The pings of a newly active subscription come from the active-id watcher, as in the app.
  watchActivePings(app, h.deps.pingAllNodes);
  pinged.length = 0;
  return h;
}

const ids = (app: AppModel) => app.state.get().subscriptions.map((s) => s.id);
const urls = (app: AppModel) => app.state.get().subscriptions.map((s) => s.url);

beforeEach(() => hideToast());

describe("addSubscription", () => {
  const cases: {
    name: string;
    list: SubscriptionRecord[];
    active: string | null;
    text: string;
    activate: boolean;
    ids: string[];
    urls: string[];
    active_after: string | null;
    pinged: string[][];
  }[] = [
    { name: "first subscription", list: [], active: null, text: A, activate: false, ids: ["uuid-1"], urls: [A], active_after: "uuid-1", pinged: [["Node 0", "Node 1"]] },
    {
      name: "second one, activated, pings only the new one",
      list: [record("a", A, { nodes: [node("0", { name: "A0", pingMs: 40 })] })],
      active: "a",
      text: B,
      activate: true,
      ids: ["a", "uuid-1"],
      urls: [A, B],
      active_after: "uuid-1",
      pinged: [["B0"]],
    },
    { name: "second one, not activated, not pinged", list: [record("a", A)], active: "a", text: B, activate: false, ids: ["a", "uuid-1"], urls: [A, B], active_after: "a", pinged: [] },
    { name: "active id names no record: the new one becomes active", list: [record("a", A)], active: "gone", text: B, activate: false, ids: ["a", "uuid-1"], urls: [A, B], active_after: "uuid-1", pinged: [["B0"]] },
    {
      name: "same address again keeps place and id, pings the active record's new nodes",
      list: [record("a", A, { customTitle: "Mine" }), record("b", B)],
      active: "a",
      text: A,
      activate: true,
      ids: ["a", "b"],
      urls: [A, B],
      active_after: "a",
      pinged: [["Node 0", "Node 1"]],
    },
    {
      name: "same address as a stored entry with an empty id gives it one",
      list: [{ id: "", url: A, addedAt: 1, nodes: [] }],
      active: null,
      text: A,
      activate: false,
      ids: ["uuid-1"],
      urls: [A],
      active_after: "uuid-1",
      pinged: [["Node 0", "Node 1"]],
    },
    {
      name: "same address as a stored entry without an id gives it one",
      list: [{ url: A, addedAt: 1, nodes: [] } as unknown as SubscriptionRecord],
      active: null,
      text: A,
      activate: false,
      ids: ["uuid-1"],
      urls: [A],
      active_after: "uuid-1",
      pinged: [["Node 0", "Node 1"]],
    },
    { name: "same address with a trailing space is another record", list: [record("a", A)], active: "a", text: `${A} `, activate: true, ids: ["a", "uuid-1"], urls: [A, `${A} `], active_after: "uuid-1", pinged: [["Node 0", "Node 1"]] },
  ];
  it.each(cases)("$name", async (c) => {
    const h = harness(c.list, c.active, { [A]: ANSWER_A, [B]: ANSWER_B, [`${A} `]: ANSWER_A });
    patch(h.app, { importOpen: true, importText: c.text });
    await addSubscription(h.deps, c.text, c.activate);
    const s = h.app.state.get();
    expect(ids(h.app)).toEqual(c.ids);
    expect(urls(h.app)).toEqual(c.urls);
    expect(s.activeSubId).toBe(c.active_after);
    expect(h.pinged).toEqual(c.pinged);
    expect(s).toMatchObject({ busy: false, importOpen: false, importText: "" });
    const placed = s.subscriptions.find((r) => r.url === c.text) as SubscriptionRecord;
    expect(placed).toMatchObject({ addedAt: NOW, profileTitle: c.text === B ? "Beta" : "Alpha" });
    expect(placed.customTitle).toBeUndefined();
  });

  it("passes the stored HWID switch and user agent, read at the moment of the add", async () => {
    const h = harness([], null, { [A]: ANSWER_A }, { send_hwid: "false", custom_ua: "Agent/2" });
    await addSubscription(h.deps, A, true);
    h.app.storage.setItem("send_hwid", "0");
    await addSubscription(h.deps, A, true);
    expect(h.fetchCalls).toEqual([
      [A, false, "Agent/2"],
      [A, true, "Agent/2"],
    ]);
  });

  it("does nothing for an empty text", async () => {
    const h = harness([record("a", A)], "a");
    await addSubscription(h.deps, "", true);
    expect(h.fetchCalls).toEqual([]);
    expect(ids(h.app)).toEqual(["a"]);
  });

  const failures: { name: string; reason: Error | string; text: string }[] = [
    { name: "the back end's text", reason: "HTTP 403 Forbidden", text: "HTTP 403 Forbidden" },
    { name: "an error's message", reason: new Error("No valid protocols found"), text: "No valid protocols found" },
    { name: "no message at all", reason: new Error(""), text: "Failed to sync subscription" },
    { name: "an empty text", reason: "", text: "Failed to sync subscription" },
  ];
  it.each(failures)("a failure shows $name for 4000 ms and changes nothing", async ({ reason, text }) => {
    vi.useFakeTimers();
    try {
      const h = harness([record("a", A)], "a", { [B]: reason });
      patch(h.app, { importOpen: true, importText: B });
      const before = h.app.state.get().subscriptions;
      await addSubscription(h.deps, B, true);
      expect(getToast()).toEqual({ text, kind: "error" });
      expect(h.app.state.get()).toMatchObject({ subscriptions: before, activeSubId: "a", busy: false, importOpen: true, importText: B });
      vi.advanceTimersByTime(3999);
      expect(getToast().text).toBe(text);
      vi.advanceTimersByTime(1);
      expect(getToast().text).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("overlapping adds each land on the list as it stands when their answer arrives", async () => {
    const slow = deferred<SubscriptionFields>();
    const h = harness([], null, { [A]: slow, [B]: ANSWER_B });
    const first = addSubscription(h.deps, A, true);
    expect(h.app.state.get().busy).toBe(true);
    await addSubscription(h.deps, B, true);
    slow.resolve(ANSWER_A);
    await first;
    expect(urls(h.app)).toEqual([B, A]);
    expect(h.app.state.get().activeSubId).toBe(ids(h.app)[1]);
  });

  it("without the argument the added subscription is not made active", async () => {
    const h = harness([record("a", A)], "a", { [B]: ANSWER_B });
    await addSubscription(h.deps, B);
    expect(h.app.state.get().activeSubId).toBe("a");
  });

  it("takes the web view's version-4 UUID as the id", async () => {
    const h = harness([], null, { [A]: ANSWER_A });
    delete h.deps.randomUUID;
    await addSubscription(h.deps, A, true);
    expect(ids(h.app)[0]).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it.each([
    { name: "a crypto object without randomUUID", crypto: {} },
    { name: "no crypto object at all", crypto: undefined },
  ])("adds under a time-and-random id on a web view with $name", async ({ crypto }) => {
    vi.stubGlobal("crypto", crypto);
    try {
      const h = harness([], null, { [A]: ANSWER_A });
      delete h.deps.randomUUID;
      await addSubscription(h.deps, A, true);
      expect(ids(h.app)).toEqual([expect.stringMatching(/^sub-[0-9a-z]+-[0-9a-z]{8}$/)]);
      expect(getToast().text).toBeNull();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("makes a time-and-random id where the web view has no UUID source", () => {
    const id = newSubscriptionId({ clock: fixedClock(NOW), random: () => 0.5 });
    expect(id).toBe(`sub-${NOW.toString(36)}-${"i".repeat(8)}`);
  });
});

const VLESS_LINK = "vless://11111111-2222-3333-4444-555555555555@v.example:443?type=tcp#Vienna";

/** A panel JSON answer as the parser reads it. */
function panelAnswer(user: Record<string, unknown>): SubscriptionFields {
  return parseSubscriptionResponse({ body: JSON.stringify({ user, links: [VLESS_LINK] }) });
}

describe("mergeRefresh", () => {
  const stored = record("a", A, {
    addedAt: 7,
    customTitle: "Mine",
    nodes: [node("0", { pingMs: 35 })],
    profileTitle: "Old",
    logoUrl: "https://x.example/logo.png",
    routing: "{}",
    deviceLimit: 3,
    extra: "kept",
  });
  const cases: { name: string; answer: SubscriptionFields; pasted: boolean; expected: Partial<SubscriptionRecord>; absent: string[] }[] = [
    {
      name: "an address answer replaces metadata and clears what it lacks",
      answer: { nodes: [node("0"), node("1")], profileTitle: "New", theme: "t" },
      pasted: false,
      expected: { id: "a", url: A, addedAt: 7, customTitle: "Mine", profileTitle: "New", theme: "t", deviceLimit: 3, extra: "kept", nodes: [node("0"), node("1")] },
      absent: ["logoUrl", "routing"],
    },
    {
      name: "an answer without nodes keeps the nodes and their latencies",
      answer: { nodes: [], profileTitle: "New" },
      pasted: false,
      expected: { nodes: [node("0", { pingMs: 35 })], profileTitle: "New" },
      absent: ["logoUrl"],
    },
    {
      name: "a panel answer without a device limit clears the stored one",
      answer: panelAnswer({}),
      pasted: false,
      expected: { customTitle: "Mine" },
      absent: ["deviceLimit", "profileTitle"],
    },
    {
      name: "a panel answer with a limit of 0 clears the stored one",
      answer: panelAnswer({ hwidDeviceLimit: 0 }),
      pasted: false,
      expected: { customTitle: "Mine" },
      absent: ["deviceLimit"],
    },
    {
      name: "a panel answer changes the device limit",
      answer: panelAnswer({ hwidDeviceLimit: 5 }),
      pasted: false,
      expected: { deviceLimit: 5 },
      absent: [],
    },
    {
      name: "a plain list of links leaves the device limit alone",
      answer: parseSubscriptionResponse({ body: VLESS_LINK, profile_title: "Plain" }),
      pasted: false,
      expected: { deviceLimit: 3, profileTitle: "Plain" },
      absent: [],
    },
    {
      name: "pasted links change only the title",
      answer: { nodes: [node("5")], profileTitle: "Node 5" },
      pasted: true,
      expected: { profileTitle: "Node 5", logoUrl: "https://x.example/logo.png", routing: "{}", deviceLimit: 3, nodes: [node("5")] },
      absent: [],
    },
  ];
  it.each(cases)("$name", ({ answer, pasted, expected, absent }) => {
    const merged = mergeRefresh(stored, answer, pasted);
    expect(merged).toMatchObject(expected);
    for (const key of absent) expect(merged, key).not.toHaveProperty(key);
  });
});

describe("refreshSubscription", () => {
  const cases: { name: string; active: string; answer: SubscriptionFields | string | Error; pinged: string[][]; toast: string | null }[] = [
    { name: "the active record pings the answer's nodes", active: "a", answer: ANSWER_A, pinged: [["Node 0", "Node 1"]], toast: null },
    { name: "an answer without nodes pings nothing", active: "a", answer: { nodes: [], profileTitle: "x" }, pinged: [], toast: null },
    { name: "a record that is not active pings nothing", active: "b", answer: ANSWER_A, pinged: [], toast: null },
    { name: "a failure without a message", active: "a", answer: new Error(""), pinged: [], toast: "Failed to refresh" },
    { name: "a failure with the back end's text", active: "a", answer: "Subscription returned empty content", pinged: [], toast: "Subscription returned empty content" },
  ];
  it.each(cases)("$name", async ({ active, answer, pinged, toast }) => {
    const h = harness([record("a", A, { customTitle: "Mine" }), record("b", B)], active, { [A]: answer });
    const before = h.app.state.get().subscriptions[0];
    await refreshSubscription(h.deps, "a");
    const after = h.app.state.get().subscriptions[0];
    expect(h.pinged).toEqual(pinged);
    expect(getToast().text).toBe(toast);
    if (toast) expect(getToast().kind).toBe("error");
    expect(h.app.state.get().busy).toBe(false);
    if (toast) expect(after).toBe(before);
    else expect(after.customTitle).toBe("Mine");
  });

  it("changes nothing for an unknown id or a record deleted while it ran", async () => {
    const slow = deferred<SubscriptionFields>();
    const h = harness([record("a", A), record("b", B)], "a", { [A]: slow });
    await refreshSubscription(h.deps, "nope");
    expect(h.fetchCalls).toEqual([]);
    expect(getToast().text).toBeNull();
    const running = refreshSubscription(h.deps, "a");
    expect(h.app.state.get().busy).toBe(true);
    askDeleteSubscription(h.app, "a");
    confirmDeleteSubscription(h.deps);
    slow.resolve(ANSWER_A);
    await running;
    expect(ids(h.app)).toEqual(["b"]);
    expect(h.pinged).toEqual([]);
  });

  it("refreshing the second record changes that one only", async () => {
    const h = harness([record("a", A, { profileTitle: "Old A" }), record("b", B)], "a", { [B]: ANSWER_B });
    await refreshSubscription(h.deps, "b");
    expect(h.app.state.get().subscriptions.map((s) => s.profileTitle)).toEqual(["Old A", "Beta"]);
  });

  it("keeps a rename made while it ran", async () => {
    const slow = deferred<SubscriptionFields>();
    const h = harness([record("a", A)], "a", { [A]: slow });
    const running = refreshSubscription(h.deps, "a");
    openRenameSubscription(h.app, h.app.state.get().subscriptions[0]);
    setRenameText(h.app, "Renamed");
    commitRenameSubscription(h.app);
    slow.resolve(ANSWER_A);
    await running;
    expect(h.app.state.get().subscriptions[0]).toMatchObject({ customTitle: "Renamed", profileTitle: "Alpha" });
  });
});

describe("deleting and renaming", () => {
  const deletes: { name: string; target: string; active: string; ids: string[]; active_after: string | null; cleared: number }[] = [
    { name: "the active record leaves none active and no node selected", target: "a", active: "a", ids: ["b"], active_after: null, cleared: 1 },
    { name: "another record leaves the active one", target: "b", active: "a", ids: ["a"], active_after: "a", cleared: 0 },
  ];
  it.each(deletes)("deleting $name", ({ target, active, ids: left, active_after, cleared }) => {
    const h = harness([record("a", A), record("b", B)], active);
    patch(h.app, { status: "connected" });
    askDeleteSubscription(h.app, target);
    expect(h.app.state.get()).toMatchObject({ deleteOpen: true, deleteTargetId: target });
    confirmDeleteSubscription(h.deps);
    expect(ids(h.app)).toEqual(left);
    expect(h.app.state.get()).toMatchObject({ activeSubId: active_after, deleteOpen: false, deleteTargetId: null, status: "connected" });
    expect(h.selectionCleared).toBe(cleared);
  });

  it("cancelling a delete only closes the sheet", () => {
    const h = harness([record("a", A)], "a");
    askDeleteSubscription(h.app, "a");
    cancelDeleteSubscription(h.app);
    expect(ids(h.app)).toEqual(["a"]);
    expect(h.app.state.get()).toMatchObject({ deleteOpen: false, activeSubId: "a" });
  });

  const renames: { name: string; stored: Partial<SubscriptionRecord>; field: string; typed: string; shown: string }[] = [
    { name: "a custom title", stored: { customTitle: "Mine", profileTitle: "Prov" }, field: "Mine", typed: "Work", shown: "Work" },
    { name: "the provider's title", stored: { profileTitle: "Prov" }, field: "Prov", typed: "Home ", shown: "Home " },
    { name: "no title; an empty name shows the provider's again", stored: { customTitle: "", profileTitle: "Prov" }, field: "Prov", typed: "", shown: "Prov" },
    { name: "nothing at all", stored: {}, field: "", typed: "X", shown: "X" },
  ];
  it.each(renames)("renaming from $name", ({ stored, field, typed, shown }) => {
    const h = harness([record("a", A, stored)], "a");
    openRenameSubscription(h.app, h.app.state.get().subscriptions[0]);
    expect(h.app.state.get()).toMatchObject({ renameOpen: true, renameTargetId: "a", renameText: field });
    setRenameText(h.app, typed);
    commitRenameSubscription(h.app);
    const sub = h.app.state.get().subscriptions[0];
    expect(sub.customTitle).toBe(typed);
    expect(subscriptionName(sub, "—")).toBe(shown);
    expect(h.app.state.get()).toMatchObject({ renameOpen: false, renameTargetId: null });
  });

  it("renaming one record leaves the others alone", () => {
    const h = harness([record("a", A, { customTitle: "First" }), record("b", B, { customTitle: "Second" })], "a");
    openRenameSubscription(h.app, h.app.state.get().subscriptions[1]);
    setRenameText(h.app, "Renamed");
    commitRenameSubscription(h.app);
    expect(h.app.state.get().subscriptions.map((s) => s.customTitle)).toEqual(["First", "Renamed"]);
  });

  it("cancelling a rename keeps the title", () => {
    const h = harness([record("a", A, { customTitle: "Mine" })], "a");
    openRenameSubscription(h.app, h.app.state.get().subscriptions[0]);
    setRenameText(h.app, "Other");
    cancelRenameSubscription(h.app);
    expect(h.app.state.get().subscriptions[0].customTitle).toBe("Mine");
    expect(h.app.state.get().renameOpen).toBe(false);
  });
});

describe("switchSubscription (the subscriptions screen's chips)", () => {
  const cases: { name: string; status: "connected" | "connecting" | "disconnected"; target: string; stops: number; refreshed: string[] }[] = [
    { name: "another chip while connected stops, then refreshes it", status: "connected", target: "b", stops: 1, refreshed: [B] },
    { name: "another chip while connecting stops too", status: "connecting", target: "b", stops: 1, refreshed: [B] },
    { name: "another chip while disconnected only switches", status: "disconnected", target: "b", stops: 0, refreshed: [B] },
    { name: "the active chip does nothing", status: "connected", target: "a", stops: 0, refreshed: [] },
  ];
  it.each(cases)("$name", async ({ status, target, stops, refreshed }) => {
    const h = harness([record("a", A), record("b", B)], "a", { [B]: ANSWER_B });
    patch(h.app, { status });
    let stopped = 0;
    let searchCleared = 0;
    switchSubscription(
      {
        ...h.deps,
        stopConnection: () => {
          stopped += 1;
          // The stop runs before the switch.
          expect(h.app.state.get().activeSubId).toBe("a");
        },
        clearServerSearch: () => {
          searchCleared += 1;
        },
      },
      target,
    );
    await settle();
    expect(stopped).toBe(stops);
    expect(h.app.state.get().activeSubId).toBe(target);
    expect(h.fetchCalls.map((c) => c[0])).toEqual(refreshed);
    expect(h.selectionCleared).toBe(refreshed.length);
    expect(searchCleared).toBe(refreshed.length);
  });
});

describe("copyText", () => {
  it("falls back to the web view's own clipboard", () => {
    expect(pageClipboard()).toBe(navigator.clipboard);
    expect(pageClipboard()).toBeDefined();
  });

  const cases: { name: string; shell: boolean; web: boolean | undefined; copied: boolean; written: string[] }[] = [
    { name: "the shell's clipboard", shell: true, web: true, copied: true, written: ["shell"] },
    { name: "the web view's clipboard when the shell fails", shell: false, web: true, copied: true, written: ["web"] },
    { name: "nothing when both fail", shell: false, web: false, copied: false, written: [] },
    { name: "nothing when the shell fails and there is no web clipboard", shell: false, web: undefined, copied: false, written: [] },
  ];
  it.each(cases)("$name", async ({ shell, web, copied, written }) => {
    const wrote: string[] = [];
    const ok = await copyText(
      {
        language: "en",
        invoke: async (cmd, args) => {
          expect([cmd, args]).toEqual(["plugin:clipboard-manager|write_text", { text: A }]);
          if (!shell) throw "The clipboard is not available";
          wrote.push("shell");
          return null;
        },
        webClipboard:
          web === undefined
            ? undefined
            : {
                writeText: async (text: string) => {
                  expect(text).toBe(A);
                  if (!web) throw new Error("NotAllowedError");
                  wrote.push("web");
                },
              },
      },
      A,
    );
    expect(ok).toBe(copied);
    expect(wrote).toEqual(written);
    expect(getToast()).toEqual(copied ? { text: "Link copied", kind: "info" } : { text: null, kind: "info" });
  });
});

afterEach(() => hideToast());
