import { afterEach, describe, expect, it } from "vitest";
import type { ConnectionStatus } from "../../../src/state/app";
import { notificationBody } from "../../../src/status/notifications";
import { NODES, subscription } from "../connection/harness";
import { makeStatusHarness, type StatusHarness } from "./harness";

const STATUSES: ConnectionStatus[] = ["disconnected", "connecting", "connected", "error"];

// Every change not listed here is not announced.
const ANNOUNCED: Record<string, [ru: string, en: string]> = {
  "disconnected>connected": ["Подключено · Berlin", "Connected · Berlin"],
  "connecting>connected": ["Подключено · Berlin", "Connected · Berlin"],
  "error>connected": ["Подключено · Berlin", "Connected · Berlin"],
  "connected>disconnected": ["Отключено", "Disconnected"],
  "connecting>disconnected": ["Отключено", "Disconnected"],
  "connected>error": ["Соединение потеряно", "Connection lost"],
};

const pairs = STATUSES.flatMap((from) => STATUSES.filter((to) => to !== from).map((to) => [from, to] as const));

describe("notification decision", () => {
  it.each(pairs)("%s -> %s", (from, to) => {
    const expected = ANNOUNCED[`${from}>${to}`] ?? [null, null];
    expect([notificationBody(from, to, "ru", "Berlin"), notificationBody(from, to, "en", "Berlin")]).toEqual(expected);
  });

  it("names the tunnel when there is no node, in English for any language but ru", () => {
    expect(notificationBody("connecting", "connected", "de", undefined)).toBe("Connected · VPN");
  });
});

describe("notifications", () => {
  let h: StatusHarness;
  afterEach(() => h?.detach());
  const bodies = () => h.args("notify").map((a) => [a.title, a.body]);

  it("announces changes only while the window is not in front", () => {
    h = makeStatusHarness();
    h.view.isFocused = true;
    h.setStatus("connecting");
    h.setStatus("connected");
    h.view.isFocused = false;
    h.setStatus("error"); // lost while in the background
    h.view.isFocused = true;
    h.setStatus("disconnected");
    expect(bodies()).toEqual([["BRINDLEMAR", "Соединение потеряно"]]);
  });

  it("names the tunnel when the subscription has no node", () => {
    h = makeStatusHarness({ subscriptions: [subscription([])] });
    h.setStatus("connected");
    h.setStatus("disconnected");
    expect(bodies()).toEqual([
      ["BRINDLEMAR", "Подключено · VPN"],
      ["BRINDLEMAR", "Отключено"],
    ]);
  });

  it("does not report a failed reconnection as a lost connection", () => {
    h = makeStatusHarness();
    h.setStatus("connected");
    h.setStatus("connecting"); // reconnecting after a loss
    h.setStatus("error");
    h.setStatus("connecting");
    h.setStatus("disconnected");
    expect(bodies()).toEqual([
      ["BRINDLEMAR", `Подключено · ${NODES.vless.name}`],
      ["BRINDLEMAR", "Отключено"],
    ]);
  });
});
