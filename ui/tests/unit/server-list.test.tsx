import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { makeTranslate } from "../../src/i18n/strings";
import type { NodeRecord } from "../../src/model/node";
import { FlagIcon } from "../../src/servers/FlagIcon";
import { ServerList, type ServerListProps } from "../../src/servers/ServerList";
import { node } from "./node-fixture";
import { mountEach } from "./react-root";

const view = mountEach();

const NODES = [
  node("0", { name: "🇩🇪 | Frankfurt", transport: "XHTTP", pingMs: 0 }),
  node("1", { name: "Plain server", type: "shadowsocks", pingMs: -1 }),
  node("2", { name: "🇫🇮 Helsinki", transport: "Reality", pingMs: 120 }),
];

function props(overrides: Partial<ServerListProps> = {}): ServerListProps {
  return {
    nodes: NODES,
    bestNode: NODES[0],
    activeNodeId: null,
    autoServerEnabled: true,
    serverSort: "none",
    setServerSort: vi.fn(),
    onSyncPings: vi.fn(),
    isRefreshing: false,
    onSelectAuto: vi.fn(),
    onSelectNode: vi.fn(),
    isWindows: false,
    t: makeTranslate("en"),
    ...overrides,
  };
}

async function render(p: ServerListProps) {
  await act(async () => view.root.render(<ServerList {...p} />));
  return p;
}

const q = (sel: string) => view.container.querySelector(sel);
const row = (id: string) => q(`[data-node-id="${id}"]`) as HTMLButtonElement;
const text = (el: Element | null) => el?.textContent ?? null;

describe("ServerList", () => {
  it("draws the header with the count of the nodes shown", async () => {
    await render(props({ t: makeTranslate("ru") }));
    expect(text(q(".bm-phead"))).toContain("СЕРВЕРЫ");
    expect(text(q(".bm-phead .cnt"))).toBe("3");
    expect(text(q(".bm-sort"))).toBe("По пингу");
    expect(q(".bm-refresh")?.getAttribute("aria-label")).toBe("Обновить");
  });

  it.each([
    ["name", "ping", false],
    ["none", "ping", false],
    ["ping", "none", true],
  ] as const)("the sort button turns %s into %s", async (from, to, active) => {
    const p = await render(props({ serverSort: from }));
    expect(q(".bm-sort")?.classList.contains("act")).toBe(active);
    await act(async () => (q(".bm-sort") as HTMLButtonElement).click());
    expect(p.setServerSort).toHaveBeenCalledWith(to);
  });

  it("the refresh button syncs the pings and spins while refreshing", async () => {
    const p = await render(props({ isRefreshing: true }));
    expect(q(".bm-refresh svg")?.classList.contains("animate-spin")).toBe(true);
    await act(async () => (q(".bm-refresh") as HTMLButtonElement).click());
    expect(p.onSyncPings).toHaveBeenCalledTimes(1);
    await render(props({ isRefreshing: false }));
    expect(q(".bm-refresh svg")?.classList.contains("animate-spin")).toBe(false);
  });

  it("shows the search field only with a setter", async () => {
    await render(props());
    expect(q(".bm-search")).toBeNull();
    const setSearchQuery = vi.fn();
    await render(props({ searchQuery: "fra", setSearchQuery }));
    const input = q(".bm-search input") as HTMLInputElement;
    expect(input.value).toBe("fra");
    expect(input.placeholder).toBe("Search location…");
    expect(input.getAttribute("spellcheck")).toBe("false");
    await act(async () => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      set.call(input, "hel");
      input.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(setSearchQuery).toHaveBeenLastCalledWith("hel");
  });

  it("draws each node row: flag or globe, label, chips, latency, selection", async () => {
    const p = await render(props({ activeNodeId: "2" }));
    const frankfurt = row("0");
    expect(text(frankfurt.querySelector(".bm-flag"))).toBe("🇩🇪");
    expect(text(frankfurt.querySelector(".bm-rname"))).toBe("Frankfurt");
    expect([...frankfurt.querySelectorAll(".bm-c")].map((c) => [c.textContent, c.classList.contains("hl")])).toEqual([
      ["VLESS", false],
      ["XHTTP", true],
    ]);
    // 0 ms is a figure of its own row, in the good class.
    expect(text(frankfurt.querySelector(".bm-ping"))).toBe("0ms");
    expect(frankfurt.querySelector(".bm-pd")?.classList.contains("good")).toBe(true);

    const plain = row("1");
    expect(plain.querySelector(".bm-flag svg")).not.toBeNull();
    expect(text(plain.querySelector(".bm-rname"))).toBe("Plain server");
    expect(text(plain.querySelector(".bm-chips"))).toBe("SS");
    expect(plain.querySelector(".bm-ping")?.classList.contains("na")).toBe(true);
    expect(text(plain.querySelector(".bm-ping"))).toBe("—");

    const helsinki = row("2");
    expect(helsinki.classList.contains("sel")).toBe(true);
    expect(frankfurt.classList.contains("sel")).toBe(false);
    expect(helsinki.querySelector(".bm-pd")?.classList.contains("bad")).toBe(true);
    expect(helsinki.lastElementChild?.tagName.toLowerCase()).toBe("svg");
    expect(row("").classList.contains("sel")).toBe(false);

    await act(async () => plain.click());
    expect(p.onSelectNode).toHaveBeenCalledWith(NODES[1]);
  });

  it.each<[string, NodeRecord | undefined, string | null]>([
    ["with the best node's latency", { ...NODES[2] }, "120ms"],
    ["without a latency for a best node at 0 ms", NODES[0], null],
    ["without a latency when nothing is measured", undefined, null],
  ])("draws the automatic row %s", async (_what, bestNode, latency) => {
    const p = await render(props({ bestNode }));
    const auto = row("");
    expect(auto.classList.contains("sel")).toBe(true);
    expect(text(auto.querySelector(".bm-rname"))).toBe("Auto");
    expect(text(auto.querySelector(".bm-fast"))).toBe("Fastest");
    expect(text(auto.querySelector(".bm-chips"))).toBe("AUTO");
    expect(text(auto.querySelector(".bm-ping"))).toBe(latency);
    await act(async () => auto.click());
    expect(p.onSelectAuto).toHaveBeenCalledTimes(1);
  });

  it("has no automatic row when the subscription turns automatic choice off", async () => {
    await render(props({ autoServerEnabled: false, activeNodeId: null }));
    expect(row("")).toBeNull();
    expect(view.container.querySelectorAll(".bm-row")).toHaveLength(3);
  });

  it("mounts only the rows near the view of a long list", async () => {
    const many = Array.from({ length: 10_000 }, (_, i) => node(String(i)));
    await render(props({ nodes: many, fill: true }));
    const rows = view.container.querySelectorAll("[data-node-id]:not([data-node-id=''])");
    expect(rows.length).toBeGreaterThan(0);
    expect(rows.length).toBeLessThan(100);
    expect(text(q(".bm-phead .cnt"))).toBe("10000");
    // The scroll height stands for every row.
    expect((rows[0].parentElement as HTMLElement).style.height).toBe("520000px");
  });
});

describe("FlagIcon", () => {
  it("shows the emoji on this system", async () => {
    await act(async () => view.root.render(<FlagIcon flag="🇩🇪" code="DE" isWindows={false} emojiClass="emo" />));
    expect(q("span.emo")?.textContent).toBe("🇩🇪");
    expect(q("img")).toBeNull();
  });

  it("on Windows shows the flag image and falls back to a badge with the code", async () => {
    await act(async () => view.root.render(<FlagIcon flag="🇩🇪" code="DE" isWindows emojiClass="emo" />));
    const img = q("img") as HTMLImageElement;
    expect(img.getAttribute("src")).toBe("/flags/de.svg");
    await act(async () => img.dispatchEvent(new Event("error")));
    expect(q("img")).toBeNull();
    expect(view.container.textContent).toBe("DE");
  });
});
