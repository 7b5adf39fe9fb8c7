import { describe, expect, it, vi } from "vitest";
import { makeTranslate } from "../../src/i18n/strings";
import type { NodeRecord } from "../../src/model/node";
import type { SubscriptionRecord, TrafficInfo } from "../../src/model/subscription";
import { pasteFromClipboard, type PasteDeps } from "../../src/screens/clipboard";
import { announceText, barWidth, expiryDot, linkButtons, shownName, statusKey, subLine, trafficLine } from "../../src/screens/view";

const node = (fields: Partial<NodeRecord>): NodeRecord => ({ id: "0", name: "n", type: "vless", rawLink: "", ...fields });
const sub = (fields: Partial<SubscriptionRecord>): SubscriptionRecord => ({ id: "s", url: "https://p.example/s", addedAt: 1, nodes: [], ...fields });
const GB = 1024 ** 3;
const traffic = (fields: Partial<TrafficInfo>): TrafficInfo => ({ used: 0, total: 0, expire: 0, label: "", ...fields });

describe("status line and sub-line", () => {
  it.each([
    ["connected", "statusProtected", "tapDisconnect"],
    ["connecting", "statusConnecting", "connectingHint"],
    ["error", "statusError", "errorHint"],
    ["disconnected", "statusUnprotected", "tapConnect"],
  ] as const)("%s shows %s and, without a node, the hint %s", (status, line, hint) => {
    expect(statusKey(status)).toBe(line);
    expect(subLine(status, undefined, null)).toEqual({ kind: "hint", key: hint });
  });

  it.each([
    ["a measured node shows its ping and the timer", node({ name: "🇩🇪 | Berlin 1", pingMs: 42 }), 1000, { flag: "🇩🇪", label: "Berlin 1", pingMs: 42, since: 1000 }],
    ["a node not yet pinged shows name and timer, no ping", node({ name: "🇳🇱 Amsterdam" }), 5, { flag: "🇳🇱", label: "Amsterdam", pingMs: null, since: 5 }],
    ["a failed probe shows no ping", node({ name: "Backup", pingMs: -1 }), null, { flag: null, label: "Backup", pingMs: null, since: null }],
    ["0 ms is not above 0", node({ name: "Backup", pingMs: 0 }), 7, { flag: null, label: "Backup", pingMs: null, since: 7 }],
  ])("connected: %s", (_what, n, since, expected) => {
    expect(subLine("connected", n, since)).toEqual({ kind: "node", ...expected });
  });

  it("only a connection shows the node; connecting keeps the hint", () => {
    expect(subLine("connecting", node({ name: "Berlin", pingMs: 40 }), null)).toEqual({ kind: "hint", key: "connectingHint" });
    expect(subLine("error", node({ name: "Berlin" }), 3)).toEqual({ kind: "hint", key: "errorHint" });
  });
});

describe("traffic line", () => {
  it.each([
    ["no total: infinity, no bar (ru)", "ru", traffic({ used: 5 * GB, total: 0 }), "5.0 ГБ", " из ∞", null],
    ["no total (en)", "en", traffic({ used: 0, total: 0 }), "0 Б", " of ∞", null],
    ["1 % draws a 3 % bar", "ru", traffic({ used: GB, total: 100 * GB, usagePercent: 1 }), "1.0 ГБ", " / 100.0 ГБ", { width: 3, danger: false }],
    ["95 % draws a red bar", "en", traffic({ used: 95 * GB, total: 100 * GB, usagePercent: 95 }), "95.0 ГБ", " / 100.0 ГБ", { width: 95, danger: true }],
    ["90 % is not red yet", "en", traffic({ used: 9 * GB, total: 10 * GB, usagePercent: 90 }), "9.0 ГБ", " / 10.0 ГБ", { width: 90, danger: false }],
    ["over the quota fills the track", "en", traffic({ used: 12 * GB, total: 10 * GB, usagePercent: 120 }), "12.0 ГБ", " / 10.0 ГБ", { width: 100, danger: true }],
    ["a total without a percent draws the thinnest bar", "en", traffic({ used: 1, total: GB }), "1 Б", " / 1.0 ГБ", { width: 3, danger: false }],
  ])("%s", (_what, language, info, used, limit, bar) => {
    const line = trafficLine(info, language);
    expect(line?.used).toBe(used);
    expect(line?.limit).toBe(limit);
    expect(line?.bar).toEqual(bar);
  });

  it.each([
    ["ru", "до 17.03.2030"],
    ["en", "until 3/17/2030"],
  ])("an expiry is shown in the %s date form", (language, until) => {
    expect(trafficLine(traffic({ expire: 1_900_000_000 }), language)?.until).toBe(until);
  });

  it("no expiry and no traffic information", () => {
    expect(trafficLine(traffic({ expire: 0 }), "ru")?.until).toBeNull();
    expect(trafficLine(null, "ru")).toBeNull();
    expect(trafficLine(undefined, "en")).toBeNull();
  });

  it.each([
    [undefined, 3],
    [Number.NaN, 3],
    [-5, 3],
    [2.9, 3],
    [50, 50],
    [100, 100],
    [250, 100],
  ])("bar width of %s is %s", (percent, width) => {
    expect(barWidth(percent)).toBe(width);
  });
});

describe("card texts", () => {
  it.each([
    [{ customTitle: "Mine", profileTitle: "Provider" }, "Mine"],
    [{ customTitle: "", profileTitle: "Provider" }, "Provider"],
    [{ customTitle: null, profileTitle: null }, "—"],
    [{}, "—"],
  ])("%j is shown as %s", (fields, name) => {
    expect(shownName(sub(fields))).toBe(name);
  });

  it.each([
    ["plain text stays", "Maintenance tonight", "Maintenance tonight"],
    ["base64: is decoded", `base64:${btoa(unescape(encodeURIComponent("Скидка 20%")))}`, "Скидка 20%"],
    ["the prefix is matched without case", `BASE64:${btoa("hello")}`, "hello"],
    ["the prefix later in the text is plain", `see base64:${btoa("x")}`, `see base64:${btoa("x")}`],
  ])("announce: %s", (_what, text, shown) => {
    expect(announceText(text)).toBe(shown);
  });

  const t = makeTranslate("en");
  it("the link buttons keep their order and show only the set links", () => {
    const all = sub({ supportTg: "https://t.me/help", publicWeb: "https://p.example", botUrl: "https://t.me/bot", subscriptionPage: "https://p.example/me" });
    expect(linkButtons(all, t, "en").map((b) => [b.field, b.label])).toEqual([
      ["publicWeb", "Website"],
      ["botUrl", "Bot"],
      ["subscriptionPage", "Subscription"],
      ["supportTg", "Support"],
    ]);
    expect(linkButtons(sub({ supportTg: "https://t.me/help", botUrl: "  ", publicWeb: null }), makeTranslate("ru"), "ru")).toEqual([
      { field: "supportTg", url: "https://t.me/help", label: "Поддержка" },
    ]);
    expect(linkButtons(sub({}), t, "en")).toEqual([]);
  });

  it.each([
    [7, "warn"],
    [0, "warn"],
    [8, "ok"],
    [undefined, "ok"],
  ] as const)("%s days left gives the %s dot", (leftDays, dot) => {
    expect(expiryDot(sub({ traffic: traffic({ leftDays }) }))).toBe(dot);
  });
  it("no traffic information gives the green dot", () => {
    expect(expiryDot(sub({ traffic: null }))).toBe("ok");
  });
});

describe("pasteFromClipboard", () => {
  const run = async (shell: () => Promise<unknown>, web?: () => Promise<string>) => {
    const deps: PasteDeps = {
      invoke: vi.fn(shell),
      webClipboard: web ? { readText: web } : undefined,
      setText: vi.fn(),
      empty: vi.fn(),
    };
    await pasteFromClipboard(deps);
    return deps;
  };

  it.each([
    ["the shell's text, trimmed", () => Promise.resolve("  https://p.example/sub \n"), () => Promise.resolve("web"), "https://p.example/sub"],
    ["the web clipboard when the shell fails", () => Promise.reject("The clipboard contains no text"), () => Promise.resolve("vless://x@h:1"), "vless://x@h:1"],
  ])("fills the form with %s", async (_what, shell, web, text) => {
    const deps = await run(shell, web);
    expect(deps.setText).toHaveBeenCalledWith(text);
    expect(deps.empty).not.toHaveBeenCalled();
  });

  it.each([
    ["blanks only", () => Promise.resolve("   "), undefined],
    ["both readers failing", () => Promise.reject("no"), () => Promise.reject(new Error("denied"))],
    ["no web clipboard after a failed shell read", () => Promise.reject("no"), undefined],
  ])("reports an empty clipboard for %s and keeps the text", async (_what, shell, web) => {
    const deps = await run(shell, web);
    expect(deps.empty).toHaveBeenCalledOnce();
    expect(deps.setText).not.toHaveBeenCalled();
  });
});
