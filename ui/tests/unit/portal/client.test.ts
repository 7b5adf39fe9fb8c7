import { describe, expect, it } from "vitest";
import {
  authBySubscription,
  cabinetCall,
  createTopUp,
  flattenTariffs,
  getPayments,
  getPublicConfig,
  listPaymentProviders,
  PAYMENT_PROVIDERS,
} from "../../../src/portal/client";
import { cabinetEndpoints, type CabinetEndpoints } from "../../../src/portal/endpoints";
import { formatMoney } from "../../../src/portal/money";
import { amountDigits, tariffOffer, topUpAmount } from "../../../src/portal/offer";
import { fakePortal } from "./fake-portal";

const EP = cabinetEndpoints("https://cab.example") as CabinetEndpoints;

describe("cabinetEndpoints", () => {
  it.each([
    ["bare host goes over https", "cab.example", "https://cab.example"],
    ["path, query and fragment are dropped", " https://cab.example:8443/lk/login?x=1#top ", "https://cab.example:8443"],
    ["scheme in any letter case is kept", "HTTP://Cab.Example/", "http://cab.example"],
    ["default port folds away", "https://cab.example:443/x", "https://cab.example"],
    ["blank", "   ", null],
    ["missing", undefined, null],
    ["not a URL", "https://exa mple.com", null],
  ])("%s", (_, input, origin) => {
    const endpoints = cabinetEndpoints(input);
    if (origin === null) {
      expect(endpoints).toBeNull();
    } else {
      expect(endpoints).toEqual({ origin, api: `${origin}/api/client`, pub: `${origin}/api/public` });
    }
  });
});

describe("formatMoney", () => {
  it.each([
    [300, "rub", undefined, "300 ₽"],
    [12.5, "usd", undefined, "$12.50"],
    [undefined, undefined, undefined, "0 ₽"],
    [7, "EUR", undefined, "€7"],
    [99.999, "usd", undefined, "$100.00"],
    [5, "kzt", undefined, "5 ₽"],
    [5, undefined, "usd", "$5"],
    [5, "eur", "usd", "€5"],
  ])("%s %s (preferred %s) -> %s", (amount, currency, preferred, text) => {
    expect(formatMoney(amount, currency, preferred)).toBe(text);
  });
});

describe("cabinetCall", () => {
  it("sends the full address, method, token and body text, and reads the answer", async () => {
    const portal = fakePortal({ "POST https://cab.example/api/client/x": { status: 201, body: { a: 1 } } });
    const result = await cabinetCall(EP.api, "/x", "POST", "tok", { b: [2] }, portal.invoke);
    expect(result).toEqual({ status: 201, data: { a: 1 }, ok: true });
    expect(portal.calls).toEqual([{ url: "https://cab.example/api/client/x", method: "POST", token: "tok", body: { b: [2] } }]);
  });

  it.each([
    [199, "{}", false, {}],
    [200, "", true, null],
    [299, "not json", true, null],
    [300, "[1]", false, [1]],
    [401, '{"message":"no"}', false, { message: "no" }],
  ])("status %i with body %j", async (status, body, ok, data) => {
    const invoke = async () => ({ status, body });
    expect(await cabinetCall(EP.api, "/x", "GET", null, null, invoke)).toEqual({ status, data, ok });
  });

  it("sends null token and body when there are none, and fails when the relay fails", async () => {
    const seen: unknown[] = [];
    await cabinetCall(EP.pub, "/config", "GET", null, null, async (_cmd, args) => {
      seen.push(args);
      return { status: 200, body: "{}" };
    });
    expect(seen).toEqual([{ url: "https://cab.example/api/public/config", method: "GET", token: null, body: null }]);
    await expect(cabinetCall(EP.pub, "/config", "GET", null, null, () => Promise.reject("timed out"))).rejects.toBe("timed out");
  });
});

describe("flattenTariffs", () => {
  const a = { id: 1, name: "A", price: 100 };
  const b = { id: 2, name: "B", price: 200 };
  const hidden = { id: 3, name: "H", price: 1, hidden: true };
  it.each([
    ["list of categories", [{ name: "x", tariffs: [a] }, { name: "y", tariffs: [b, hidden] }], [a, b]],
    ["list of plain tariffs", [a, b], [a, b]],
    ["list mixing both, other elements ignored", [a, { name: "cat", tariffs: [b] }, { name: "no price" }, 5], [a, b]],
    ["items list", { items: [{ tariffs: [a] }, b] }, [a, b]],
    ["tariffs list", { tariffs: [a, {}, null, hidden] }, [a]],
    ["categories", { categories: [{ tariffs: [b] }, { name: "empty" }, { tariffs: [a] }] }, [b, a]],
    ["hidden only as boolean true", { tariffs: [{ ...a, hidden: "true" }] }, [{ ...a, hidden: "true" }]],
    ["anything else", { data: [a] }, []],
    ["no data", null, []],
  ])("%s", (_, data, want) => {
    expect(flattenTariffs(data)).toEqual(want);
  });
});

describe("tariff offer", () => {
  it.each([
    ["no options", { price: 300, durationDays: 30 }, { price: 300, durationDays: 30, optionId: undefined, more: [] }],
    [
      "only option hidden from the main view: the tariff's own price, no option id",
      { price: 300, durationDays: 30, priceOptions: [{ id: "o1", price: 250, durationDays: 14, showInMain: false }] },
      { price: 300, durationDays: 30, optionId: undefined, more: [] },
    ],
    [
      "first offered option is the main one, the rest get buttons",
      {
        price: 300,
        durationDays: 30,
        priceOptions: [
          { id: "h", price: 1, durationDays: 1, showInMain: false },
          { id: "m", price: 800, durationDays: 90 },
          { id: "y", price: 2500, durationDays: 365, showInMain: true },
        ],
      },
      { price: 800, durationDays: 90, optionId: "m", more: [{ id: "y", price: 2500, durationDays: 365, showInMain: true }] },
    ],
  ])("%s", (_, tariff, want) => {
    expect(tariffOffer(tariff)).toEqual(want);
  });

  it.each([
    ["3a0b0", "300", 300],
    ["", "", 1],
    ["0", "0", 1],
    ["1 000 ₽", "1000", 1000],
  ])("amount field %j keeps %j and pays %i", (typed, kept, paid) => {
    expect(amountDigits(typed)).toBe(kept);
    expect(topUpAmount(typed)).toBe(paid);
  });
});

describe("the API calls", () => {
  it("public configuration: the config member, else the answer, else none", async () => {
    const portal = fakePortal();
    const url = "GET https://cab.example/api/public/config";
    portal.route(url, { status: 200, body: { config: { lavaEnabled: true } } });
    expect(await getPublicConfig(EP, portal.invoke)).toEqual({ lavaEnabled: true });
    portal.route(url, { status: 200, body: { lavaEnabled: true } });
    expect(await getPublicConfig(EP, portal.invoke)).toEqual({ lavaEnabled: true });
    portal.route(url, { status: 500, body: { lavaEnabled: true } });
    expect(await getPublicConfig(EP, portal.invoke)).toBeNull();
    portal.route(url, { status: 200, body: "" });
    expect(await getPublicConfig(EP, portal.invoke)).toBeNull();
  });

  it("payment providers: only boolean true flags, in table order, fetched when no configuration is given", async () => {
    const config = { freekassaEnabled: true, yookassaEnabled: true, lavaEnabled: "true", overpayEnabled: 1 };
    expect((await listPaymentProviders(EP, config)).map((p) => p.key)).toEqual(["yookassa", "freekassa"]);
    const portal = fakePortal({ "GET https://cab.example/api/public/config": { status: 200, body: { config: { plategaEnabled: true } } } });
    expect(await listPaymentProviders(EP, null, portal.invoke)).toEqual([{ key: "platega", label: "Platega", path: "/payments/platega" }]);
    const down = fakePortal({ "GET https://cab.example/api/public/config": { status: 503 } });
    expect(await listPaymentProviders(EP, undefined, down.invoke)).toEqual([]);
  });

  it("payments: a list, else items, else payments, else none", async () => {
    const url = "GET https://cab.example/api/client/payments";
    const rows = [{ id: 1 }];
    for (const [body, want] of [
      [rows, rows],
      [{ items: rows }, rows],
      [{ payments: rows }, rows],
      [{ data: rows }, []],
    ] as const) {
      expect(await getPayments(EP, "t", fakePortal({ [url]: { status: 200, body } }).invoke)).toEqual(want);
    }
    expect(await getPayments(EP, "t", fakePortal({ [url]: { status: 401, body: rows } }).invoke)).toEqual([]);
  });

  it.each([
    ["url", { status: 200, body: { url: "https://pay/1", paymentUrl: "https://pay/2" } }, "https://pay/1"],
    ["paymentUrl", { status: 200, body: { paymentUrl: "https://pay/2" } }, "https://pay/2"],
    ["confirmationUrl", { status: 201, body: { confirmationUrl: "https://pay/3" } }, "https://pay/3"],
    ["link", { status: 200, body: { link: "https://pay/4" } }, "https://pay/4"],
    ["payUrl", { status: 200, body: { payUrl: "https://pay/5" } }, "https://pay/5"],
    ["redirectUrl after empty url", { status: 200, body: { url: "", redirectUrl: "https://pay/6" } }, "https://pay/6"],
    ["bare JSON text", { status: 200, body: JSON.stringify("https://pay/7") }, "https://pay/7"],
    ["no known key", { status: 200, body: { id: 9 } }, null],
    ["not OK", { status: 400, body: { url: "https://pay/8" } }, null],
    ["empty body", { status: 200, body: "" }, null],
  ])("top-up answer with %s", async (_, answer, want) => {
    const provider = PAYMENT_PROVIDERS[0];
    const portal = fakePortal({ "POST https://cab.example/api/client/yookassa/create-payment": answer });
    expect(await createTopUp(EP, "tok", provider, 300, "rub", portal.invoke)).toBe(want);
    expect(portal.calls[0].body).toEqual({ amount: 300, currency: "rub" });
  });

  it.each([
    ["https portal", "https://cab.example", true],
    ["plain http on loopback", "http://127.0.0.1:8080", true],
    ["plain http on localhost", "http://localhost:8080", true],
    ["plain http elsewhere", "http://cab.example", false],
    ["plain http to a host that only starts with 127", "http://127.0.0.1.example", false],
  ])("sign-in by subscription: %s sends it: %s", async (_, cabinet, sent) => {
    const endpoints = cabinetEndpoints(cabinet) as CabinetEndpoints;
    const signIn = `POST ${endpoints.api}/auth/by-subscription`;
    const portal = fakePortal({ [signIn]: { status: 200, body: { token: "t", client: {} } } });
    const answer = await authBySubscription(endpoints, "https://sub.example/s/abc", portal.invoke);
    expect(portal.calls.length).toBe(sent ? 1 : 0);
    expect(answer).toEqual(sent ? { token: "t", client: {} } : null);
    if (sent) expect(portal.calls[0]).toMatchObject({ token: null, body: { subscriptionUrl: "https://sub.example/s/abc" } });
  });
});
