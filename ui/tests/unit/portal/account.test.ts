import { afterEach, describe, expect, it } from "vitest";
import type { SubscriptionRecord } from "../../../src/model/subscription";
import { createAccountSession, type AccountSession } from "../../../src/portal/account";
import type { Tariff } from "../../../src/portal/client";
import { createAppModel, patch, type AppModel } from "../../../src/state/app";
import { MemoryStorage } from "../memory-storage";
import { deferred, fakePortal, settle, type PortalAnswer } from "./fake-portal";

const A = "https://a.example";
const B = "https://b.example";
const SUBS: SubscriptionRecord[] = [
  { id: "a", url: "https://sub.example/a", addedAt: 1, nodes: [], cabinetUrl: `${A}/lk` },
  { id: "b", url: "https://sub.example/b", addedAt: 2, nodes: [], cabinetUrl: B },
  { id: "none", url: "https://sub.example/n", addedAt: 3, nodes: [] },
];

const TARIFF: Tariff = { id: 7, name: "Month", price: 300, currency: "rub", durationDays: 30 };

function portalFor(origin: string, token: string, extra: Record<string, PortalAnswer> = {}) {
  return {
    [`POST ${origin}/api/client/auth/by-subscription`]: { status: 200, body: { token, client: { balance: 100, autoRenewEnabled: false } } },
    [`GET ${origin}/api/public/tariffs`]: { status: 200, body: [TARIFF] },
    [`GET ${origin}/api/public/config`]: { status: 200, body: { config: { lavaEnabled: true } } },
    [`GET ${origin}/api/client/auth/me`]: { status: 200, body: { balance: 100, autoRenewEnabled: false } },
    ...extra,
  };
}

let stops: (() => void)[] = [];
afterEach(() => {
  for (const stop of stops) stop();
  stops = [];
});

function setup(routes: Parameters<typeof fakePortal>[0], active = "a") {
  const storage = new MemoryStorage({ subscriptions: JSON.stringify(SUBS), active_sub_id: active });
  const app: AppModel = createAppModel(storage, 1240);
  const portal = fakePortal(routes);
  const toasts: [string, string, number | undefined][] = [];
  const opened: string[] = [];
  const refreshed: string[] = [];
  const session: AccountSession = createAccountSession({
    app,
    invoke: portal.invoke,
    openUrl: async (url) => void opened.push(url),
    refreshSubscription: (id) => refreshed.push(id),
    toast: (text, kind, ms) => void toasts.push([text, kind, ms]),
  });
  stops.push(session.start());
  return { app, storage, portal, session, toasts, opened, refreshed, account: () => session.state.get() };
}

describe("sign-in", () => {
  it("signs in at start with the subscription's address, keeps the token in memory only", async () => {
    const s = setup(portalFor(A, "secret-token-1"));
    expect(s.account().loading).toBe(true);
    await settle();
    const account = s.account();
    expect(account).toMatchObject({ token: "secret-token-1", client: { balance: 100 }, tariffs: [TARIFF], loading: false });
    expect(account.publicConfig).toEqual({ lavaEnabled: true });
    expect(s.portal.calls[0]).toMatchObject({ body: { subscriptionUrl: "https://sub.example/a" }, token: null });
    expect(s.portal.callsTo("GET", `${A}/api/public/tariffs`)[0].token).toBe("secret-token-1");
    expect([...s.storage.map.values()].some((v) => v.includes("secret-token-1"))).toBe(false);
  });

  it.each([
    ["no token", { status: 200, body: { client: {} } }],
    ["no client", { status: 200, body: { token: "t" } }],
    ["refused", { status: 403, body: { token: "t", client: {} } }],
  ])("an answer with %s stays signed out without tariff calls", async (_, answer) => {
    const s = setup({ ...portalFor(A, "t"), [`POST ${A}/api/client/auth/by-subscription`]: answer });
    await settle();
    expect(s.account()).toMatchObject({ token: null, client: null, loading: false });
    expect(s.portal.calls.length).toBe(1);
  });

  it("a slow answer for the previous subscription never replaces the current one", async () => {
    const slowA = deferred<PortalAnswer>();
    const s = setup({ ...portalFor(A, "token-a"), ...portalFor(B, "token-b"), [`POST ${A}/api/client/auth/by-subscription`]: () => slowA.promise });
    await settle();
    patch(s.app, { activeSubId: "b" });
    await settle();
    expect(s.account().token).toBe("token-b");
    slowA.resolve({ status: 200, body: { token: "token-a", client: { balance: 1 } } });
    await settle();
    expect(s.account()).toMatchObject({ token: "token-b", loading: false });
    expect(s.portal.callsTo("GET", `${A}/api/public/tariffs`)).toEqual([]);
  });

  it("switching to a subscription without a portal signs out", async () => {
    const s = setup(portalFor(A, "t"));
    await settle();
    patch(s.app, { activeSubId: "none" });
    await settle();
    expect(s.account()).toMatchObject({ endpoints: null, token: null, client: null, tariffs: [], payments: [] });
  });

  it("a portal over plain http elsewhere is never sent the subscription address", async () => {
    const subs = [{ ...SUBS[0], cabinetUrl: "http://a.example" }];
    const storage = new MemoryStorage({ subscriptions: JSON.stringify(subs), active_sub_id: "a" });
    const app = createAppModel(storage, 1240);
    const portal = fakePortal(portalFor("http://a.example", "t"));
    const session = createAccountSession({ app, invoke: portal.invoke, openUrl: async () => undefined, refreshSubscription: () => undefined });
    stops.push(session.start());
    await settle();
    expect(portal.calls).toEqual([]);
    expect(session.state.get()).toMatchObject({ token: null, loading: false });
  });
});

describe("buying from the balance", () => {
  const BUY = `POST ${A}/api/client/payments/balance`;
  it.each<[string, PortalAnswer | Error, { toast: [string, string, number | undefined]; topUp: boolean; refreshed: boolean }]>([
    ["OK", { status: 200, body: { ok: true } }, { toast: ["Готово! Тариф активирован.", "info", undefined], topUp: false, refreshed: true }],
    ["402", { status: 402, body: "" }, { toast: ["Недостаточно средств. Пополните баланс.", "error", undefined], topUp: true, refreshed: false }],
    ["message with INSUFFICIENT", { status: 400, body: { message: "INSUFFICIENT funds" } }, { toast: ["Недостаточно средств. Пополните баланс.", "error", undefined], topUp: true, refreshed: false }],
    ["message with Balance", { status: 409, body: { message: "Low Balance" } }, { toast: ["Недостаточно средств. Пополните баланс.", "error", undefined], topUp: true, refreshed: false }],
    ["message with средств", { status: 400, body: { message: "Недостаточно средств" } }, { toast: ["Недостаточно средств. Пополните баланс.", "error", undefined], topUp: true, refreshed: false }],
    ["other message", { status: 409, body: { message: "Tariff is archived" } }, { toast: ["Tariff is archived", "error", 4500], topUp: false, refreshed: false }],
    ["other status without message", { status: 500, body: "oops" }, { toast: ["Не удалось создать платёж", "error", 4500], topUp: false, refreshed: false }],
    ["no answer", new Error("connection refused"), { toast: ["Не удалось создать платёж", "error", undefined], topUp: false, refreshed: false }],
  ])("%s", async (_, answer, want) => {
    const s = setup({ ...portalFor(A, "t"), [BUY]: answer });
    await settle();
    const meBefore = s.portal.callsTo("GET", `${A}/api/client/auth/me`).length;
    const buying = s.session.buyTariff(TARIFF, "opt-1");
    expect(s.account().buyingTariff).toBe(7);
    await buying;
    await settle();
    expect(s.account().buyingTariff).toBeNull();
    expect(s.toasts).toEqual([want.toast]);
    expect(s.account().topUpOpen).toBe(want.topUp);
    expect(s.refreshed).toEqual(want.refreshed ? ["a"] : []);
    expect(s.portal.callsTo("GET", `${A}/api/client/auth/me`).length - meBefore).toBe(want.refreshed ? 1 : 0);
    expect(s.portal.callsTo("POST", `${A}/api/client/payments/balance`)[0]).toMatchObject({
      token: "t",
      body: { tariffId: 7, tariffPriceOptionId: "opt-1" },
    });
  });

  it("buys without an option id when none is given", async () => {
    const s = setup({ ...portalFor(A, "t"), [BUY]: { status: 200 } });
    await settle();
    await s.session.buyTariff(TARIFF, undefined);
    expect(s.portal.callsTo("POST", `${A}/api/client/payments/balance`)[0].body).toEqual({ tariffId: 7 });
  });
});

describe("top-up", () => {
  it("without a configuration from the sign-in, fetches it; an empty list is tried again, a found one kept", async () => {
    const s = setup({ ...portalFor(A, "t"), [`GET ${A}/api/public/config`]: { status: 503 } });
    await settle();
    expect(s.account().publicConfig).toBeNull();
    s.portal.route(`GET ${A}/api/public/config`, { status: 200, body: {} });
    await s.session.openTopUp();
    expect(s.account()).toMatchObject({ topUpOpen: true, providers: [] });
    const configCalls = s.portal.callsTo("GET", `${A}/api/public/config`).length;
    s.portal.route(`GET ${A}/api/public/config`, { status: 200, body: { config: { heleketEnabled: true } } });
    s.session.closeTopUp();
    await s.session.openTopUp();
    expect(s.portal.callsTo("GET", `${A}/api/public/config`).length).toBe(configCalls + 1);
    expect(s.account().providers.map((p) => p.key)).toEqual(["heleket"]);
    s.session.closeTopUp();
    await s.session.openTopUp();
    expect(s.portal.callsTo("GET", `${A}/api/public/config`).length).toBe(configCalls + 1);
  });

  it("another portal does not keep the previous portal's payment methods", async () => {
    const s = setup({
      ...portalFor(A, "ta"),
      ...portalFor(B, "tb", { [`GET ${B}/api/public/config`]: { status: 200, body: { overpayEnabled: true } } }),
    });
    await settle();
    await s.session.openTopUp();
    expect(s.account().providers.map((p) => p.key)).toEqual(["lava"]);
    patch(s.app, { activeSubId: "b" });
    await settle();
    await s.session.openTopUp();
    expect(s.account().providers.map((p) => p.key)).toEqual(["overpay"]);
  });

  it.each([
    ["a payment page opens in the browser", { status: 200, body: { paymentUrl: "https://pay.example/1" } }, ["https://pay.example/1"], false, ["Страница оплаты открыта в браузере", "info", undefined]],
    ["no address", { status: 200, body: {} }, [], true, ["Не удалось создать платёж", "error", 4500]],
    ["no answer", new Error("down"), [], true, ["Не удалось создать платёж", "error", 4500]],
  ] as const)("%s", async (_, answer, opened, stillOpen, toast) => {
    const s = setup({ ...portalFor(A, "t"), [`POST ${A}/api/client/lava/create-payment`]: answer as PortalAnswer });
    await settle();
    await s.session.openTopUp();
    await s.session.startTopUp(s.account().providers[0], 500);
    expect(s.opened).toEqual(opened);
    expect(s.account().topUpOpen).toBe(stillOpen);
    expect(s.toasts).toEqual([toast]);
    expect(s.portal.callsTo("POST", `${A}/api/client/lava/create-payment`)[0]).toMatchObject({ token: "t", body: { amount: 500, currency: "rub" } });
  });
});

describe("the top-up's currency", () => {
  it.each([
    ["a usd client pays in usd", "usd", "usd"],
    ["a eur client pays in eur", "eur", "eur"],
    ["a client without a preference pays in roubles", undefined, "rub"],
  ])("%s", async (_name, preferredCurrency, currency) => {
    const client = { balance: 100, autoRenewEnabled: false, preferredCurrency };
    const s = setup({
      ...portalFor(A, "t", { [`POST ${A}/api/client/auth/by-subscription`]: { status: 200, body: { token: "t", client } } }),
      [`POST ${A}/api/client/lava/create-payment`]: { status: 200, body: { paymentUrl: "https://pay.example/1" } },
    });
    await settle();
    await s.session.openTopUp();
    await s.session.startTopUp(s.account().providers[0], 300);
    expect(s.portal.callsTo("POST", `${A}/api/client/lava/create-payment`)[0]).toMatchObject({ body: { amount: 300, currency } });
  });
});

describe("automatic renewal and the history", () => {
  it("shows the new value at once and puts the old record back when the portal refuses", async () => {
    const answer = deferred<PortalAnswer>();
    const s = setup({ ...portalFor(A, "t"), [`PATCH ${A}/api/client/auto-renew`]: () => answer.promise });
    await settle();
    const toggling = s.session.toggleAutoRenew(true);
    expect(s.account().client?.autoRenewEnabled).toBe(true);
    answer.resolve({ status: 500 });
    await toggling;
    expect(s.account().client?.autoRenewEnabled).toBe(false);
    expect(s.toasts).toEqual([["Не удалось создать платёж", "error", undefined]]);
    expect(s.portal.callsTo("PATCH", `${A}/api/client/auto-renew`)[0].body).toEqual({ enabled: true });
  });

  it("loads the payments when the account screen is shown with a token", async () => {
    const s = setup({ ...portalFor(A, "t"), [`GET ${A}/api/client/payments`]: { status: 200, body: { items: [{ id: 1, amount: 5 }] } } });
    await settle();
    expect(s.portal.callsTo("GET", `${A}/api/client/payments`)).toEqual([]);
    patch(s.app, { screen: "cabinet" });
    await settle();
    expect(s.account().payments).toEqual([{ id: 1, amount: 5 }]);
  });
});
