// The account portal's HTTP API. Every request goes through the back end's `cabinet_request`,
// which answers the status and body whatever the status is; a non-OK answer is never an exception.

import { invoke } from "../lib/bridge";
import { parseJson } from "../lib/json";
import { isSecurePortal, type CabinetEndpoints } from "./endpoints";

export type InvokeFn = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface CabinetResult {
  status: number;
  /** The body parsed as JSON; null when it is empty or not JSON. */
  data: unknown;
  ok: boolean;
}

export interface CabinetClient {
  balance?: number;
  preferredCurrency?: string;
  autoRenewEnabled?: boolean;
  telegramUsername?: string;
  email?: string;
  [key: string]: unknown;
}

export interface PriceOption {
  id?: string | number;
  price?: number;
  durationDays?: number;
  showInMain?: boolean;
}

export interface Tariff {
  id?: string | number;
  name?: string;
  description?: string;
  price?: number;
  currency?: string;
  durationDays?: number;
  deviceLimit?: number;
  hidden?: boolean;
  priceOptions?: PriceOption[];
  [key: string]: unknown;
}

export interface Payment {
  id?: string | number;
  description?: string;
  tariffName?: string;
  provider?: string;
  createdAt?: string;
  status?: string;
  amount?: number;
  currency?: string;
}

export interface SignInAnswer {
  token?: unknown;
  client?: unknown;
  [key: string]: unknown;
}

export type PublicConfig = Record<string, unknown>;

export interface PaymentProvider {
  key: string;
  label: string;
  path: string;
}

interface ProviderRow extends PaymentProvider {
  flag: string;
}

export const PAYMENT_PROVIDERS: readonly ProviderRow[] = [
  { key: "yookassa", flag: "yookassaEnabled", label: "YooKassa · карты, СБП", path: "/yookassa/create-payment" },
  { key: "yoomoney", flag: "yoomoneyEnabled", label: "YooMoney", path: "/yoomoney/create-form-payment" },
  { key: "cryptopay", flag: "cryptopayEnabled", label: "Crypto Pay · крипта", path: "/cryptopay/create-payment" },
  { key: "heleket", flag: "heleketEnabled", label: "Heleket · крипта", path: "/heleket/create-payment" },
  { key: "platega", flag: "plategaEnabled", label: "Platega", path: "/payments/platega" },
  { key: "lava", flag: "lavaEnabled", label: "Lava", path: "/lava/create-payment" },
  { key: "lavatop", flag: "lavatopEnabled", label: "LavaTop", path: "/lavatop/create-payment" },
  { key: "paypeer", flag: "paypeerEnabled", label: "PayPeer", path: "/paypeer/create-payment" },
  { key: "rollypay", flag: "rollypayEnabled", label: "RollyPay", path: "/rollypay/create-payment" },
  { key: "overpay", flag: "overpayEnabled", label: "Overpay", path: "/overpay/create-payment" },
  { key: "freekassa", flag: "freekassaEnabled", label: "FreeKassa", path: "/freekassa/create-payment" },
];

const PAYMENT_URL_KEYS = ["url", "paymentUrl", "confirmationUrl", "link", "payUrl", "redirectUrl"] as const;

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function parseBody(body: unknown): unknown {
  if (typeof body !== "string" || body.trim() === "") return null;
  const read = parseJson(body);
  return read.ok ? read.value : null;
}

/** One portal request; fails only when the back end got no answer. */
export async function cabinetCall(
  base: string,
  path: string,
  method = "GET",
  token: string | null = null,
  body: Record<string, unknown> | null = null,
  invokeFn: InvokeFn = invoke,
): Promise<CabinetResult> {
  const answer = await invokeFn("cabinet_request", {
    url: base + path,
    method,
    token: token ?? null,
    body: body === null ? null : JSON.stringify(body),
  });
  const record = isObject(answer) ? answer : {};
  const status = typeof record.status === "number" ? record.status : 0;
  return { status, data: parseBody(record.body), ok: status >= 200 && status < 300 };
}

export async function getPublicConfig(endpoints: CabinetEndpoints, invokeFn: InvokeFn = invoke): Promise<PublicConfig | null> {
  const result = await cabinetCall(endpoints.pub, "/config", "GET", null, null, invokeFn);
  if (!result.ok || result.data === null) return null;
  if (isObject(result.data) && isObject(result.data.config)) return result.data.config;
  return isObject(result.data) ? result.data : null;
}

/**
 * Signs in with the subscription's address. The address is itself a credential, so it is sent
 * only to a portal reached over https (or on loopback); any other portal gives no answer.
 */
export async function authBySubscription(
  endpoints: CabinetEndpoints,
  subscriptionUrl: string,
  invokeFn: InvokeFn = invoke,
): Promise<SignInAnswer | null> {
  if (!isSecurePortal(endpoints)) return null;
  const result = await cabinetCall(endpoints.api, "/auth/by-subscription", "POST", null, { subscriptionUrl }, invokeFn);
  return result.ok && isObject(result.data) ? result.data : null;
}

export async function authMe(endpoints: CabinetEndpoints, token: string, invokeFn: InvokeFn = invoke): Promise<CabinetClient | null> {
  const result = await cabinetCall(endpoints.api, "/auth/me", "GET", token, null, invokeFn);
  return result.ok && isObject(result.data) ? result.data : null;
}

function tariffsOf(list: unknown[]): unknown[] {
  return list.flatMap((entry) => {
    if (isObject(entry) && Array.isArray(entry.tariffs)) return entry.tariffs;
    if (isObject(entry) && "price" in entry) return [entry];
    return [];
  });
}

/** The portal answers tariffs flat, grouped in a list, or under `items`, `tariffs` or `categories`. */
export function flattenTariffs(data: unknown): Tariff[] {
  let found: unknown[] = [];
  if (Array.isArray(data)) found = tariffsOf(data);
  else if (isObject(data) && Array.isArray(data.items)) found = tariffsOf(data.items);
  else if (isObject(data) && Array.isArray(data.tariffs)) found = data.tariffs;
  else if (isObject(data) && Array.isArray(data.categories)) {
    found = data.categories.flatMap((category) =>
      isObject(category) && Array.isArray(category.tariffs) ? category.tariffs : [],
    );
  }
  return found.filter((t): t is Tariff => isObject(t) && Object.keys(t).length > 0 && t.hidden !== true);
}

export async function getTariffs(endpoints: CabinetEndpoints, token: string, invokeFn: InvokeFn = invoke): Promise<Tariff[]> {
  const result = await cabinetCall(endpoints.pub, "/tariffs", "GET", token, null, invokeFn);
  return result.ok ? flattenTariffs(result.data) : [];
}

export function buyWithBalance(
  endpoints: CabinetEndpoints,
  token: string,
  tariffId: unknown,
  priceOptionId?: unknown,
  invokeFn: InvokeFn = invoke,
): Promise<CabinetResult> {
  const body: Record<string, unknown> = { tariffId };
  if (priceOptionId !== undefined && priceOptionId !== null) body.tariffPriceOptionId = priceOptionId;
  return cabinetCall(endpoints.api, "/payments/balance", "POST", token, body, invokeFn);
}

export async function getPayments(endpoints: CabinetEndpoints, token: string, invokeFn: InvokeFn = invoke): Promise<Payment[]> {
  const result = await cabinetCall(endpoints.api, "/payments", "GET", token, null, invokeFn);
  if (!result.ok) return [];
  const data = result.data;
  if (Array.isArray(data)) return data as Payment[];
  if (isObject(data) && Array.isArray(data.items)) return data.items as Payment[];
  if (isObject(data) && Array.isArray(data.payments)) return data.payments as Payment[];
  return [];
}

export function setAutoRenew(endpoints: CabinetEndpoints, token: string, enabled: boolean, invokeFn: InvokeFn = invoke): Promise<CabinetResult> {
  return cabinetCall(endpoints.api, "/auto-renew", "PATCH", token, { enabled }, invokeFn);
}

/** The providers the portal switched on (a flag counts only as the boolean true), in table order. */
export async function listPaymentProviders(
  endpoints: CabinetEndpoints,
  config?: PublicConfig | null,
  invokeFn: InvokeFn = invoke,
): Promise<PaymentProvider[]> {
  const flags = config ?? (await getPublicConfig(endpoints, invokeFn)) ?? {};
  return PAYMENT_PROVIDERS.filter((row) => flags[row.flag] === true).map(({ key, label, path }) => ({ key, label, path }));
}

/** Asks the provider for a payment page; answers its address, or none. */
export async function createTopUp(
  endpoints: CabinetEndpoints,
  token: string,
  provider: PaymentProvider,
  amount: number,
  currency: string,
  invokeFn: InvokeFn = invoke,
): Promise<string | null> {
  const result = await cabinetCall(endpoints.api, provider.path, "POST", token, { amount, currency }, invokeFn);
  if (!result.ok || result.data === null) return null;
  const data = result.data;
  if (typeof data === "string") return data;
  if (!isObject(data)) return null;
  for (const key of PAYMENT_URL_KEYS) {
    const value = data[key];
    if (typeof value === "string" && value !== "") return value;
  }
  return null;
}
