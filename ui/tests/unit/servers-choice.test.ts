import { describe, expect, it } from "vitest";
import type { NodeRecord } from "../../src/model/node";
import type { SubscriptionRecord } from "../../src/model/subscription";
import { currentNode, currentNodeOf, pickBestNode, visibleNodes, type ServerSort } from "../../src/servers/choice";
import { createAppModel } from "../../src/state/app";
import { MemoryStorage } from "./memory-storage";

let seq = 0;
const node = (name: string, fields: Partial<NodeRecord> = {}): NodeRecord => ({
  id: String(seq++),
  name,
  type: "vless",
  rawLink: "",
  address: `${name.toLowerCase()}.example`,
  port: 443,
  ...fields,
});
const names = (nodes: readonly (NodeRecord | undefined)[]) => nodes.map((n) => n?.name);

describe("pickBestNode", () => {
  it.each<[string, NodeRecord[], string | null, string | undefined]>([
    ["fastest measured node", [node("A", { pingMs: 80 }), node("B", { pingMs: 30 }), node("C")], null, "B"],
    ["equal latencies: the earlier node", [node("A", { pingMs: 50 }), node("B", { pingMs: 40 }), node("C", { pingMs: 40 })], null, "B"],
    ["0 ms is not measured", [node("A", { pingMs: 0 }), node("B", { pingMs: 70 })], null, "B"],
    ["a failed probe is not measured", [node("A", { pingMs: -1 }), node("B", { pingMs: 70 })], null, "B"],
    [
      "only hysteria2 nodes: chosen among them",
      [node("H1", { type: "hysteria2", pingMs: 90 }), node("H2", { type: "hysteria2", pingMs: 20 })],
      null,
      "H2",
    ],
    [
      "one vless among hysteria2 nodes wins unmeasured",
      [node("H1", { type: "hysteria2", pingMs: 10 }), node("V"), node("H2", { type: "hysteria2", pingMs: 5 })],
      null,
      "V",
    ],
    ["placeholders are no candidates", [node("Unsupported Link", { type: "unknown", pingMs: 3 }), node("V", { pingMs: 99 })], null, "V"],
    ["unmeasured: the node of the last connection", [node("A"), node("B", { address: "b.test", port: 8443 })], "b.test:8443", "B"],
    ["unmeasured, last node gone: the first candidate", [node("H", { type: "hysteria2" }), node("A"), node("B")], "gone.test:1", "A"],
    ["a measured node beats the last connection", [node("A", { address: "a.test", port: 1 }), node("B", { pingMs: 200 })], "a.test:1", "B"],
    ["empty list", [], "a.test:1", undefined],
  ])("%s", (_what, nodes, lastKey, want) => {
    expect(pickBestNode(nodes, lastKey)?.name).toBe(want);
  });

  it("answers a new last-node key for the same list", () => {
    const nodes = [node("A", { address: "a.test", port: 1 }), node("B", { address: "b.test", port: 2 })];
    expect(pickBestNode(nodes, "b.test:2")?.name).toBe("B");
    expect(pickBestNode(nodes, "a.test:1")?.name).toBe("A");
    expect(pickBestNode(nodes, null)?.name).toBe("A");
  });
});

describe("currentNode", () => {
  const nodes = [node("A"), node("B"), node("C")];
  const best = nodes[2];
  it.each<[string, string | null, boolean, string | undefined]>([
    ["the selected node", nodes[1].id, true, "B"],
    ["the selected node also without automatic choice", nodes[1].id, false, "B"],
    ["none selected: the automatic choice", null, true, "C"],
    ["none selected, automatic choice off: the first node", null, false, "A"],
    ["a selection that names no node counts as none", "missing", true, "C"],
  ])("%s", (_what, selected, auto, want) => {
    expect(currentNode(nodes, selected, auto, best)?.name).toBe(want);
  });

  it("an empty list gives none", () => {
    expect(currentNode([], null, false, undefined)).toBeUndefined();
  });
});

describe("visibleNodes", () => {
  const list = [
    node("🇩🇪 Berlin", { address: "de1.fast.net", pingMs: 60 }),
    node("Amsterdam", { address: "nl.Example.ORG", pingMs: -1 }),
    node("berlin 2", { address: "de2.fast.net" }),
    node("Zürich", { address: "ch.fast.net", pingMs: 60 }),
    node("Århus", { address: "dk.fast.net", pingMs: 12 }),
  ];
  it.each<[string, string, ServerSort, string[]]>([
    ["an empty search keeps every node in order", "", "none", ["🇩🇪 Berlin", "Amsterdam", "berlin 2", "Zürich", "Århus"]],
    ["the name matches without letter case", "BERLIN", "none", ["🇩🇪 Berlin", "berlin 2"]],
    ["the address matches without letter case", "example.org", "none", ["Amsterdam"]],
    ["nothing matches", "tokyo", "ping", []],
    ["by ping: unmeasured and failed last, ties in list order", "", "ping", ["Århus", "🇩🇪 Berlin", "Zürich", "Amsterdam", "berlin 2"]],
    ["filter, then sort", "fast.net", "ping", ["Århus", "🇩🇪 Berlin", "Zürich", "berlin 2"]],
    ["filtered in list order, whatever the figures", "fast.net", "none", ["🇩🇪 Berlin", "berlin 2", "Zürich", "Århus"]],
  ])("%s", (_what, search, sort, want) => {
    expect(names(visibleNodes(list, search, sort))).toEqual(want);
  });

  it("unfiltered in list order is the list itself; sorted or filtered, a copy", () => {
    expect(visibleNodes(list, "", "none")).toBe(list);
    expect(visibleNodes(list, "", "ping")).not.toBe(list);
    expect(visibleNodes(list, "a", "none")).not.toBe(list);
  });

  it("by name uses the locale's comparison, not code points", () => {
    // "Å" and "Z" with umlaut sit beside their base letters; lower case does not sort after upper case.
    expect(names(visibleNodes(list, "", "name"))).toEqual(["🇩🇪 Berlin", "Amsterdam", "Århus", "berlin 2", "Zürich"]);
  });

  it("leaves the subscription's list untouched", () => {
    const copy = [...list];
    visibleNodes(list, "", "ping");
    expect(list).toEqual(copy);
  });
});

describe("currentNodeOf", () => {
  const list = [node("A", { pingMs: 90 }), node("B", { pingMs: 25 }), node("C")];
  const state = (sub: Partial<SubscriptionRecord>, selectedNodeId: string | null) => {
    const app = createAppModel(new MemoryStorage(), 1240);
    const record: SubscriptionRecord = { id: "s", url: "u", addedAt: 1, nodes: list, ...sub };
    return { ...app.state.get(), subscriptions: [record], activeSubId: "s", selectedNodeId };
  };
  it.each<[string, Partial<SubscriptionRecord>, string | null, string | undefined]>([
    ["the fastest node of the active subscription", {}, null, "B"],
    ["the selected node", {}, list[2].id, "C"],
    ["the first node when the provider turns automatic choice off", { autoServer: false }, null, "A"],
    ["none for a stored record without nodes", { nodes: undefined }, null, undefined],
  ])("%s", (_what, sub, selected, want) => {
    expect(currentNodeOf(state(sub, selected))?.name).toBe(want);
  });
});
