// The settings screen's small rules, kept apart from the markup.

import type { StringKey, Translate } from "../i18n/strings";
import type { InstalledApp } from "../state/app";

/** Applications whose name holds the search text, ignoring case; all of them for an empty search. */
export function matchingApps(apps: readonly InstalledApp[], search: string): InstalledApp[] {
  const needle = search.toLowerCase();
  return needle === "" ? [...apps] : apps.filter((app) => app.name.toLowerCase().includes(needle));
}

/** Adds the executable at the end, or takes it out when it is already chosen. */
export function toggleApp(chosen: readonly string[], exec: string): string[] {
  return chosen.includes(exec) ? chosen.filter((e) => e !== exec) : [...chosen, exec];
}

export function appKey(app: InstalledApp): string {
  return app.bundle_id || app.exec;
}

export const HWID_PREVIEW_LENGTH = 18;

export function hwidPreview(hwid: string): string {
  return hwid.slice(0, HWID_PREVIEW_LENGTH);
}

/** The provider's refresh interval under the auto-update switch, when the subscription names one. */
export function autoUpdateHint(t: Translate, updateInterval: number | null | undefined): string | undefined {
  return typeof updateInterval === "number" ? `${t("autoUpdateEvery")}: ${updateInterval} ${t("autoUpdateHours")}` : undefined;
}

/** The hint under the tunnel mode; the TUN one names the platform's own administrator prompt. */
export function modeHint(tun: boolean, platform: string): StringKey {
  if (!tun) return "modeProxyHint";
  return platform === "linux" ? "modeTunHintLinux" : "modeTunHint";
}
