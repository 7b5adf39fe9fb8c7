// The account session: sign-in by subscription, the client record, tariffs, payments and the
// top-up sheet, held in memory only (the token is never stored or shown). Portal answers that
// arrive after the session moved on (another subscription, another sign-in) are dropped.

import { makeTranslate, type StringKey } from "../i18n/strings";
import { showToast, type ToastKind } from "../lib/toast";
import { activeSubscription, type AppModel, type AppState } from "../state/app";
import { createStore, type Store } from "../state/store";
import {
  authBySubscription,
  authMe,
  buyWithBalance,
  createTopUp,
  getPayments,
  getPublicConfig,
  getTariffs,
  listPaymentProviders,
  setAutoRenew,
  type CabinetClient,
  type CabinetResult,
  type InvokeFn,
  type Payment,
  type PaymentProvider,
  type PublicConfig,
  type Tariff,
} from "./client";
import { accountEndpoints, type CabinetEndpoints } from "./endpoints";

export interface AccountState {
  endpoints: CabinetEndpoints | null;
  token: string | null;
  client: CabinetClient | null;
  publicConfig: PublicConfig | null;
  tariffs: Tariff[];
  payments: Payment[];
  /** A sign-in is running. */
  loading: boolean;
  buyingTariff: Tariff["id"] | null;
  topUpOpen: boolean;
  providers: PaymentProvider[];
}

export interface AccountDeps {
  app: AppModel;
  invoke: InvokeFn;
  /** Opens a payment page in the system browser. */
  openUrl(url: string): Promise<void>;
  /** Fetches a subscription again, so a bought tariff's traffic and expiry appear. */
  refreshSubscription(id: string): unknown;
  toast?: (text: string, kind: ToastKind, durationMs?: number) => void;
}

export interface AccountSession {
  state: Store<AccountState>;
  signInToCabinet(endpoints: CabinetEndpoints, subscriptionUrl: string): Promise<void>;
  refreshCabinetClient(): Promise<void>;
  openTopUp(): Promise<void>;
  closeTopUp(): void;
  buyTariff(tariff: Tariff, optionId?: unknown): Promise<void>;
  toggleAutoRenew(enabled: boolean): Promise<void>;
  startTopUp(provider: PaymentProvider, amount: number): Promise<void>;
  /** Follows the active subscription and the shown screen; answers the function that stops it. */
  start(): () => void;
}

const INSUFFICIENT = ["balance", "средств", "insufficient"];

const SIGNED_OUT = { token: null, client: null, tariffs: [], payments: [] } satisfies Partial<AccountState>;

export function initialAccountState(): AccountState {
  return {
    endpoints: null,
    ...SIGNED_OUT,
    publicConfig: null,
    loading: false,
    buyingTariff: null,
    topUpOpen: false,
    providers: [],
  };
}

function messageOf(data: unknown): string | undefined {
  if (typeof data !== "object" || data === null) return undefined;
  const message = (data as { message?: unknown }).message;
  return typeof message === "string" && message !== "" ? message : undefined;
}

/** A refused purchase that the user can mend by topping up. */
export function isInsufficientFunds(result: CabinetResult): boolean {
  if (result.status === 402) return true;
  const message = messageOf(result.data)?.toLowerCase();
  return message !== undefined && INSUFFICIENT.some((word) => message.includes(word));
}

function isClient(value: unknown): value is CabinetClient {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function createAccountSession(deps: AccountDeps): AccountSession {
  const { app, invoke } = deps;
  const state = createStore<AccountState>(initialAccountState());
  const toast = deps.toast ?? showToast;
  const text = (key: StringKey) => makeTranslate(app.settings.get().language)(key);
  const update = (changes: Partial<AccountState>) => state.set((prev) => ({ ...prev, ...changes }));
  // Raised by every sign-in and sign-out; an answer for an older one is dropped.
  let generation = 0;

  async function signInToCabinet(endpoints: CabinetEndpoints, subscriptionUrl: string): Promise<void> {
    const mine = ++generation;
    const current = () => mine === generation;
    update({ ...SIGNED_OUT, loading: true });
    try {
      const answer = await authBySubscription(endpoints, subscriptionUrl, invoke).catch(() => null);
      if (!current()) return;
      const token = answer?.token;
      const client = answer?.client;
      if (typeof token !== "string" || token === "" || !isClient(client)) return;
      update({ token, client });
      const [tariffs, publicConfig] = await Promise.all([
        getTariffs(endpoints, token, invoke).catch(() => null),
        getPublicConfig(endpoints, invoke).catch(() => null),
      ]);
      if (!current()) return;
      update({ tariffs: tariffs ?? [], publicConfig });
    } finally {
      if (current()) update({ loading: false });
    }
  }

  function signOut(): void {
    generation += 1;
    update({ ...SIGNED_OUT, loading: false });
  }

  async function refreshCabinetClient(): Promise<void> {
    const { endpoints, token } = state.get();
    if (!endpoints || !token) return;
    const client = await authMe(endpoints, token, invoke).catch(() => null);
    if (client && state.get().token === token) update({ client });
  }

  async function openTopUp(): Promise<void> {
    update({ topUpOpen: true });
    const { endpoints, providers, publicConfig } = state.get();
    if (!endpoints || providers.length > 0) return;
    const loaded = await listPaymentProviders(endpoints, publicConfig, invoke).catch(() => []);
    // A list for a portal the session has since left is not this portal's.
    if (state.get().endpoints?.origin === endpoints.origin) update({ providers: loaded });
  }

  function closeTopUp(): void {
    update({ topUpOpen: false });
  }

  async function buyTariff(tariff: Tariff, optionId?: unknown): Promise<void> {
    const { endpoints, token } = state.get();
    if (!endpoints || !token) return;
    update({ buyingTariff: tariff.id ?? null });
    try {
      const result = await buyWithBalance(endpoints, token, tariff.id, optionId, invoke);
      if (result.ok) {
        toast(text("cabBought"), "info");
        void refreshCabinetClient();
        const activeId = app.state.get().activeSubId;
        if (activeId !== null) deps.refreshSubscription(activeId);
      } else if (isInsufficientFunds(result)) {
        toast(text("cabInsufficient"), "error");
        void openTopUp();
      } else {
        toast(messageOf(result.data) ?? text("cabPayErr"), "error", 4500);
      }
    } catch {
      toast(text("cabPayErr"), "error");
    } finally {
      update({ buyingTariff: null });
    }
  }

  async function toggleAutoRenew(enabled: boolean): Promise<void> {
    const { endpoints, token, client } = state.get();
    if (!endpoints || !token || !client) return;
    update({ client: { ...client, autoRenewEnabled: enabled } });
    const result = await setAutoRenew(endpoints, token, enabled, invoke).catch(() => null);
    if (result?.ok) return;
    if (state.get().token === token) update({ client });
    toast(text("cabPayErr"), "error");
  }

  async function startTopUp(provider: PaymentProvider, amount: number): Promise<void> {
    const { endpoints, token, client } = state.get();
    if (!endpoints || !token) return;
    const currency = client?.preferredCurrency || "rub";
    const url = await createTopUp(endpoints, token, provider, amount, currency, invoke).catch(() => null);
    if (url === null) {
      toast(text("cabPayErr"), "error", 4500);
      return;
    }
    await deps.openUrl(url).catch(() => undefined);
    closeTopUp();
    toast(text("cabTopupOpened"), "info");
  }

  async function loadPayments(): Promise<void> {
    const { endpoints, token } = state.get();
    if (!endpoints || !token) return;
    const payments = await getPayments(endpoints, token, invoke).catch(() => null);
    if (payments && state.get().token === token) update({ payments });
  }

  function followSubscription(s: AppState): void {
    const sub = activeSubscription(s);
    const endpoints = accountEndpoints(sub?.cabinetUrl);
    const before = state.get().endpoints;
    if (before?.origin !== endpoints?.origin) {
      // Another portal: its payment methods and public data are its own.
      update({ endpoints, providers: [], publicConfig: null });
    } else if (before !== endpoints) {
      update({ endpoints });
    }
    const url = sub?.url?.trim();
    if (endpoints && url) void signInToCabinet(endpoints, url);
    else signOut();
  }

  function start(): () => void {
    let subKey: string | undefined;
    let screenKey: string | undefined;
    const onApp = () => {
      const s = app.state.get();
      const origin = accountEndpoints(activeSubscription(s)?.cabinetUrl)?.origin ?? "";
      const key = `${s.activeSubId ?? ""}\n${origin}`;
      if (key !== subKey) {
        subKey = key;
        followSubscription(s);
      }
    };
    const onScreen = () => {
      const shown = app.state.get().screen === "cabinet";
      const token = state.get().token;
      const key = `${shown}\n${token ?? ""}`;
      if (key === screenKey) return;
      screenKey = key;
      if (shown && token) void loadPayments();
    };
    const stopApp = app.state.subscribe(() => {
      onApp();
      onScreen();
    });
    const stopAccount = state.subscribe(onScreen);
    onApp();
    onScreen();
    return () => {
      stopApp();
      stopAccount();
      signOut();
    };
  }

  return {
    state,
    signInToCabinet,
    refreshCabinetClient,
    openTopUp,
    closeTopUp,
    buyTariff,
    toggleAutoRenew,
    startTopUp,
    start,
  };
}
