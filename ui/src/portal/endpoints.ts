// The portal's base addresses, taken from the cabinet address a subscription names.

import type { SubscriptionRecord } from "../model/subscription";

export interface CabinetEndpoints {
  /** Scheme, host and port of the cabinet address. */
  origin: string;
  /** The calls that act for a signed-in client. */
  api: string;
  /** The provider's public data. */
  pub: string;
}

/** None for a missing, blank or unusable address; a bare host name is reached over https. */
export function cabinetEndpoints(cabinetUrl: string | null | undefined): CabinetEndpoints | null {
  if (typeof cabinetUrl !== "string") return null;
  const text = cabinetUrl.trim();
  if (text === "") return null;
  const withScheme = /^https?:\/\//i.test(text) ? text : `https://${text}`;
  let origin: string;
  try {
    const url = new URL(withScheme);
    // Only http(s) reaches this point, so the origin is never the opaque "null".
    origin = url.origin;
  } catch {
    return null;
  }
  return { origin, api: `${origin}/api/client`, pub: `${origin}/api/public` };
}

function isLoopbackHost(host: string): boolean {
  return host === "localhost" || host === "[::1]" || /^127\.\d+\.\d+\.\d+$/.test(host);
}

/**
 * Whether credentials (the subscription address at sign-in, the account token) may travel to this
 * portal: over https only, with loopback hosts allowed for local portals.
 */
export function isSecurePortal(endpoints: CabinetEndpoints): boolean {
  const url = new URL(endpoints.origin);
  return url.protocol === "https:" || isLoopbackHost(url.hostname);
}

/**
 * The endpoints of a portal the account can sign in to: sign-in sends the subscription address,
 * itself a credential, so a portal that is neither https nor on loopback offers no account.
 */
export function accountEndpoints(cabinetUrl: string | null | undefined): CabinetEndpoints | null {
  const endpoints = cabinetEndpoints(cabinetUrl);
  return endpoints && isSecurePortal(endpoints) ? endpoints : null;
}

/** The account screen is offered while the active subscription names a portal that sign-in can reach. */
export function hasAccount(sub: SubscriptionRecord | undefined): boolean {
  return accountEndpoints(sub?.cabinetUrl) !== null;
}
