import { MotionGlobalConfig } from "framer-motion";
import { act } from "react";
import { describe, expect, it } from "vitest";
import { makeTranslate } from "../../../src/i18n/strings";
import { createAccountSession, initialAccountState, type AccountState } from "../../../src/portal/account";
import { cabinetEndpoints } from "../../../src/portal/endpoints";
import { AccountScreen } from "../../../src/screens/AccountScreen";
import { createAppModel } from "../../../src/state/app";
import { MemoryStorage } from "../memory-storage";
import { fakePortal } from "./fake-portal";
import { mountEach } from "../react-root";

MotionGlobalConfig.skipAnimations = true;

const view = mountEach();

async function show(account: Partial<AccountState>, language = "ru") {
  const app = createAppModel(new MemoryStorage(), 1240);
  const portal = fakePortal();
  const session = createAccountSession({ app, invoke: portal.invoke, openUrl: async () => undefined, refreshSubscription: () => undefined });
  session.state.set({ ...initialAccountState(), endpoints: cabinetEndpoints("https://cab.example"), ...account });
  await act(async () => view.root.render(<AccountScreen app={app} session={session} t={makeTranslate(language)} language={language} />));
  return { portal, session };
}

const q = (sel: string) => [...view.container.querySelectorAll(sel)];
const CLIENT = { balance: 12.5, preferredCurrency: "usd", autoRenewEnabled: false, email: "me@example.com" };

describe("AccountScreen", () => {
  it.each([
    ["loading without a client", { loading: true }, "account-loading"],
    ["signed out", {}, "account-empty"],
    ["signed in", { token: "t", client: CLIENT }, "account-balance"],
  ])("%s", async (_, account, testId) => {
    await show(account);
    expect(q(`[data-testid=${testId}]`).length).toBe(1);
  });

  it("shows the balance in the preferred currency, the e-mail as subtitle and at most 15 payments", async () => {
    const payments = Array.from({ length: 20 }, (_, i) => ({ id: i, amount: i, description: `P${i}` }));
    await show({ token: "t", client: CLIENT, payments });
    expect(q("[data-testid=account-balance]")[0].textContent).toContain("$12.50");
    expect(q("h1 + p")[0].textContent).toBe("me@example.com");
    const rows = q("[data-testid=payment-row]");
    expect(rows.length).toBe(15);
    expect(rows[3].textContent).toContain("$3");
  });

  it.each([
    ["a eur client", "eur", ["€100", "€300", "€500", "€1000"], "eur"],
    ["a client without a preference", undefined, ["100 ₽", "300 ₽", "500 ₽", "1000 ₽"], "rub"],
  ])("the top-up sheet of %s starts at 300 in the client's currency", async (_, preferredCurrency, labels, currency) => {
    const providers = [{ key: "lava", label: "Lava", path: "/lava/create-payment" }];
    const client = { ...CLIENT, preferredCurrency };
    const { portal } = await show({ token: "t", client, providers, topUpOpen: true });
    const all = (sel: string) => [...document.querySelectorAll(sel)];
    expect((all("#bm-topup-amount")[0] as HTMLInputElement).value).toBe("300");
    const presets = all("[data-testid=topup-panel] [data-preset]");
    expect(presets.map((b) => b.textContent)).toEqual(labels);
    expect(presets.map((b) => b.getAttribute("aria-pressed"))).toEqual(["false", "true", "false", "false"]);
    await act(async () => (all("[data-provider=lava]")[0] as HTMLButtonElement).click());
    expect(portal.calls.map((c) => [c.url, c.body])).toEqual([["https://cab.example/api/client/lava/create-payment", { amount: 300, currency }]]);
  });

  it("a purchase disables only the buttons of the tariff being bought", async () => {
    const tariffs = [
      { id: 1, name: "One", price: 100, priceOptions: [{ id: "a", price: 100, durationDays: 30 }, { id: "b", price: 250, durationDays: 90 }] },
      { id: 2, name: "Two", price: 200 },
    ];
    await show({ token: "t", client: CLIENT, tariffs, buyingTariff: 1 });
    const disabled = (card: Element) => [...card.querySelectorAll("button")].map((b) => (b as HTMLButtonElement).disabled);
    const [one, two] = q("[data-testid=tariff-card]");
    expect(disabled(one)).toEqual([true, true]);
    expect(disabled(two)).toEqual([false]);
  });

  it("the main button buys the first offered option and the others their own", async () => {
    const tariffs = [{ id: 9, name: "Nine", price: 100, priceOptions: [{ id: "m", price: 90, durationDays: 30 }, { id: "y", price: 900, durationDays: 365 }] }];
    const { portal } = await show({ token: "t", client: CLIENT, tariffs });
    await act(async () => (q("[data-testid=tariff-buy]")[0] as HTMLButtonElement).click());
    await act(async () => (q("[data-testid=tariff-option]")[0] as HTMLButtonElement).click());
    expect(portal.calls.map((c) => c.body)).toEqual([
      { tariffId: 9, tariffPriceOptionId: "m" },
      { tariffId: 9, tariffPriceOptionId: "y" },
    ]);
  });
});
