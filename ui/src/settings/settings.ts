// The user's settings: one text per key in local storage, read once, written back in two groups.
// Nothing is written before every key has been read, so a default never clobbers a stored value.

import { readTextList } from "../lib/json";

export interface Settings {
  language: string;
  theme: string;
  send_hwid: boolean;
  connect_on_launch: boolean;
  update_on_open: boolean;
  ping_on_launch: boolean;
  server_sort: "ping" | "name" | "none";
  allow_lan: boolean;
  custom_ua: string;
  kill_switch: boolean;
  auto_reconnect: boolean;
  ip_pref: "ipv4" | "ipv6" | "auto";
  ping_type: "tcp" | "get" | "head";
  fragment: boolean;
  frag_packets: string;
  frag_length: string;
  frag_interval: string;
  mux: boolean;
  tunnel_mode: "proxy" | "tun";
  tun_only_selected: boolean;
  tun_apps: string[];
  route_global_proxy: boolean;
  route_domain_strategy: "AsIs" | "IPIfNonMatch" | "IPOnDemand";
  route_order: string;
  route_direct_sites: string;
  route_direct_ip: string;
  route_proxy_sites: string;
  route_proxy_ip: string;
  route_block_sites: string;
  route_block_ip: string;
  auto_update: boolean;
}

export type SettingKey = keyof Settings;

/** The part of local storage the settings use (the web view's `localStorage` in the app). */
export type KeyValueStorage = Pick<Storage, "getItem" | "setItem" | "removeItem">;

/** How one key's value is read from its stored text and written back. */
interface Spec<V> {
  read(raw: string | null, storage: KeyValueStorage): V;
  write(value: V): string;
  group: "A" | "B";
  /** Read when the root is created; the rest in its first effect pass. */
  early?: boolean;
}

const text = (value: unknown) => String(value);
const switchText = (value: boolean) => (value ? "true" : "false");

const offSwitch = (group: "A" | "B" = "B"): Spec<boolean> => ({ read: (raw) => raw === "true", write: switchText, group });
const onSwitch = (group: "A" | "B" = "B"): Spec<boolean> => ({ read: (raw) => raw !== "false", write: switchText, group });
const choice = <T extends string>(values: readonly T[], fallback: T): Spec<T> => {
  const isValue = (raw: string | null): raw is T => raw !== null && (values as readonly string[]).includes(raw);
  return { read: (raw) => (isValue(raw) ? raw : fallback), write: text, group: "B" };
};
const textWithDefault = (fallback: string): Spec<string> => ({ read: (raw) => (raw ? raw : fallback), write: text, group: "B" });
const freeText = (legacyKey?: string): Spec<string> => ({
  read: (raw, storage) => (raw !== null ? raw : legacyKey ? (storage.getItem(legacyKey) ?? "") : ""),
  write: text,
  group: "B",
});

const SPECS: { [K in SettingKey]: Spec<Settings[K]> } = {
  language: { read: (raw) => (raw ? raw : "ru"), write: text, group: "A", early: true },
  theme: { read: (raw) => (raw ? raw : "dark"), write: text, group: "A", early: true },
  send_hwid: { ...onSwitch("A"), early: true },
  connect_on_launch: offSwitch(),
  update_on_open: offSwitch(),
  ping_on_launch: offSwitch(),
  server_sort: choice(["ping", "name", "none"], "none"),
  allow_lan: offSwitch(),
  custom_ua: freeText(),
  kill_switch: offSwitch(),
  auto_reconnect: offSwitch(),
  ip_pref: choice(["ipv4", "ipv6", "auto"], "auto"),
  ping_type: { ...choice(["get", "head"], "tcp"), early: true },
  fragment: offSwitch(),
  frag_packets: textWithDefault("1-3"),
  frag_length: textWithDefault("50-100"),
  frag_interval: textWithDefault("10-20"),
  mux: offSwitch(),
  tunnel_mode: { read: (raw) => (raw === "tun" ? "tun" : "proxy"), write: text, group: "B" },
  tun_only_selected: offSwitch(),
  tun_apps: { read: readTextList, write: (v) => JSON.stringify(v), group: "B" },
  route_global_proxy: onSwitch(),
  route_domain_strategy: choice(["AsIs", "IPIfNonMatch", "IPOnDemand"], "IPIfNonMatch"),
  route_order: textWithDefault("block-proxy-direct"),
  route_direct_sites: freeText("direct_domains"),
  route_direct_ip: freeText(),
  route_proxy_sites: freeText(),
  route_proxy_ip: freeText(),
  route_block_sites: freeText("blocked_domains"),
  route_block_ip: freeText(),
  auto_update: onSwitch(),
};

export const SETTING_KEYS = Object.keys(SPECS) as SettingKey[];
export const GROUP_A = SETTING_KEYS.filter((k) => SPECS[k].group === "A");
export const GROUP_B = SETTING_KEYS.filter((k) => SPECS[k].group === "B");
const EARLY = SETTING_KEYS.filter((k) => SPECS[k].early);
const LATE = SETTING_KEYS.filter((k) => !SPECS[k].early);

/** What every key reads as when nothing is stored. */
export function defaultSettings(): Settings {
  const empty: KeyValueStorage = { getItem: () => null, setItem: () => undefined, removeItem: () => undefined };
  return readKeys(SETTING_KEYS, empty) as Settings;
}

/** The values `resetSettings` restores; TUN choices, theme and language are kept. */
export const RESET_DEFAULTS: Partial<Settings> = (() => {
  const kept: SettingKey[] = ["tunnel_mode", "tun_only_selected", "tun_apps", "theme", "language"];
  const all = defaultSettings();
  const out: Partial<Record<SettingKey, unknown>> = {};
  for (const key of SETTING_KEYS) if (!kept.includes(key)) out[key] = all[key];
  return out as Partial<Settings>;
})();

function readKeys(keys: SettingKey[], storage: KeyValueStorage): Partial<Settings> {
  const out: Partial<Record<SettingKey, unknown>> = {};
  for (const key of keys) out[key] = SPECS[key].read(safeGet(storage, key), storage);
  return out as Partial<Settings>;
}

/** One stored value; null when the storage refuses the read. */
export function safeGet(storage: KeyValueStorage, key: string): string | null {
  try {
    return storage.getItem(key);
  } catch {
    return null;
  }
}

/** Stores one value; a full or refused storage must not stop the interface. */
export function safeSet(storage: KeyValueStorage, key: string, value: string): void {
  try {
    storage.setItem(key, value);
  } catch {
    // the value stays only where the caller keeps it in memory
  }
}

/** One key's value as it is stored. */
function storedText<K extends SettingKey>(key: K, value: Settings[K]): string {
  return SPECS[key].write(value);
}

export interface SettingsStore {
  get(): Settings;
  /** True once every key has been read; writes happen only after that. */
  isComplete(): boolean;
  /** The first effect pass: reads the remaining keys, then writes both groups once. */
  completeRead(): void;
  update(patch: Partial<Settings>): void;
  /** Restores the reset list in one change. */
  reset(): void;
  /** Group A's write pass; the subscription mirror calls it when the list changes. */
  writeGroupA(): void;
  subscribe(listener: () => void): () => void;
}

export function createSettingsStore(storage: KeyValueStorage): SettingsStore {
  let state: Settings = { ...defaultSettings(), ...readKeys(EARLY, storage) };
  let complete = false;
  const touched = new Set<SettingKey>();
  const listeners = new Set<() => void>();

  const emit = () => {
    for (const listener of listeners) listener();
  };

  const writeGroup = (keys: SettingKey[]) => {
    if (!complete) return;
    for (const key of keys) safeSet(storage, key, storedText(key, state[key]));
  };

  const writeGroupA = () => {
    if (!complete) return;
    writeGroup(GROUP_A);
    try {
      storage.removeItem("active_node_id");
    } catch {
      // ignored like any failed storage write
    }
  };

  const store: SettingsStore = {
    get: () => state,
    isComplete: () => complete,
    completeRead() {
      if (complete) return;
      // A change made before this pass wins over the stored value it replaces.
      state = { ...state, ...readKeys(LATE.filter((k) => !touched.has(k)), storage) };
      complete = true;
      writeGroupA();
      writeGroup(GROUP_B);
      emit();
    },
    update(patch) {
      const changed = (Object.keys(patch) as SettingKey[]).filter(
        (key) => JSON.stringify(patch[key]) !== JSON.stringify(state[key]),
      );
      if (changed.length === 0) return;
      state = { ...state, ...patch };
      for (const key of changed) touched.add(key);
      if (changed.some((k) => SPECS[k].group === "A")) writeGroupA();
      if (changed.some((k) => SPECS[k].group === "B")) writeGroup(GROUP_B);
      emit();
    },
    reset() {
      store.update(RESET_DEFAULTS);
    },
    writeGroupA,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
  return store;
}

/** Reads one setting from storage at the moment of use (connect options, probes, fetches). */
export function readSettingNow<K extends SettingKey>(storage: KeyValueStorage, key: K): Settings[K] {
  return SPECS[key].read(safeGet(storage, key), storage);
}
