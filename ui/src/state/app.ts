// The root's state and the actions the frame offers; screens subscribe to it.

import { makeTranslate } from "../i18n/strings";
import { readTextList } from "../lib/json";
import { isNarrow, type Platform } from "../lib/platform";
import { showToast } from "../lib/toast";
import type { NodeRecord } from "../model/node";
import { readStoredSubscriptions, type SubscriptionRecord } from "../model/subscription";
import { createSettingsStore, safeGet, type KeyValueStorage, type SettingsStore } from "../settings/settings";
import { createStore, type Store } from "./store";

export type Screen = "dashboard" | "subscriptions" | "cabinet" | "settings";
export type ConnectionStatus = "disconnected" | "connecting" | "connected" | "error";

/** The node and listen address of the last connection that reached "connected". */
export interface CurrentConnection {
  node: NodeRecord;
  listen: string;
  /** The mode it was made in; a loss is handled by it, not by the current setting. */
  mode: "proxy" | "tun" | "mobile";
}

/** One entry of `list_installed_apps`. */
export interface InstalledApp {
  name: string;
  exec: string;
  bundle_id: string;
  path: string;
}

export type EngineKind = "xray" | "singbox";

export interface UpdateOffer {
  version: string;
  notes?: string;
}

export type UpdatePhase = "idle" | "checking" | "none" | "error" | "downloading" | "installing";

export interface AppState {
  subscriptions: SubscriptionRecord[];
  activeSubId: string | null;
  lastNodeKey: string | null;
  storiesSeen: ReadonlySet<string>;
  screen: Screen;
  narrow: boolean;
  importOpen: boolean;
  storyIndex: number | null;
  dismissedAnnouncement: string | null;
  status: ConnectionStatus;
  /** The user's node choice in the active subscription; null = the automatic choice. */
  selectedNodeId: string | null;
  /** Never cleared on disconnect. */
  currentConnection: CurrentConnection | null;
  /** Which core serves the local proxy ports; only "xray" has a statistics interface. */
  engineKind: EngineKind;
  connectedSince: number | null;
  killSwitchBanner: boolean;
  /** The installed applications for the TUN mode's picker; empty until loaded. */
  installedApps: InstalledApp[];
  /** The server search text, shared by every server list. */
  serverSearch: string;
  /** Adding, refreshing or pinging a subscription; spins the refresh buttons. */
  busy: boolean;
  platform: Platform;
  updateOffer: UpdateOffer | null;
  updatePhase: UpdatePhase;
  /** The resource number of the offered update, which installing uses. */
  updateRid: number | null;
  downloadPercent: number;
  updateDismissed: boolean;
  importText: string;
  renameOpen: boolean;
  renameTargetId: string | null;
  renameText: string;
  deleteOpen: boolean;
  deleteTargetId: string | null;
  /** The settings screen's application search text; kept while the root lives. */
  appSearch: string;
  /** The device identity shown in the settings; empty until `get_device_hwid` answers. */
  deviceHwid: string;
  /** The shell's version text; "1.0.0" until it answers. */
  appVersion: string;
  /** Whether start at login is on; off until the plugin answers. */
  autostart: boolean;
  /** The frame around the screens (the server list's rows among them) has been drawn since it
   *  last took the welcome screen's place; a latency run waits for it. */
  framePainted: boolean;
}

export interface AppModel {
  settings: SettingsStore;
  state: Store<AppState>;
  storage: KeyValueStorage;
  /** The platform was learnt before the model was made; the root then never asks for it. */
  platformKnown: boolean;
}

/** Reads what the root needs when it is created; the settings store reads the rest later. A
 *  platform given here is the page's from its first frame; without one it is "macos" until the
 *  root has asked. */
export function createAppModel(storage: KeyValueStorage, width: number, platform?: Platform): AppModel {
  const settings = createSettingsStore(storage);
  const state = createStore<AppState>({
    subscriptions: readStoredSubscriptions(safeGet(storage, "subscriptions")),
    activeSubId: safeGet(storage, "active_sub_id"),
    lastNodeKey: safeGet(storage, "last_node_key"),
    storiesSeen: new Set(readTextList(safeGet(storage, "stories_seen"))),
    screen: "dashboard",
    narrow: isNarrow(width),
    importOpen: false,
    storyIndex: null,
    dismissedAnnouncement: null,
    status: "disconnected",
    selectedNodeId: null,
    currentConnection: null,
    engineKind: "xray",
    connectedSince: null,
    killSwitchBanner: false,
    installedApps: [],
    serverSearch: "",
    busy: false,
    platform: platform ?? "macos",
    updateOffer: null,
    updatePhase: "idle",
    updateRid: null,
    downloadPercent: 0,
    updateDismissed: false,
    importText: "",
    renameOpen: false,
    renameTargetId: null,
    renameText: "",
    deleteOpen: false,
    deleteTargetId: null,
    appSearch: "",
    deviceHwid: "",
    appVersion: "1.0.0",
    autostart: false,
    framePainted: false,
  });
  return { settings, state, storage, platformKnown: platform !== undefined };
}

let singleton: AppModel | undefined;

/** The page's one model, created on first use from the web view's local storage. */
export function getAppModel(platform?: Platform): AppModel {
  singleton ??= createAppModel(window.localStorage, window.innerWidth, platform);
  return singleton;
}

export function activeSubscription(s: AppState): SubscriptionRecord | undefined {
  return s.subscriptions.find((sub) => sub.id === s.activeSubId);
}

export function patch(app: AppModel, changes: Partial<AppState>): void {
  app.state.set((prev) => ({ ...prev, ...changes }));
}

export function setScreen(app: AppModel, screen: Screen): void {
  patch(app, { screen });
}

/** The sidebar's choice: active and on the dashboard; a running connection stays as it is.
 *  The subscription mirror stores the new active id. */
export function chooseSubscription(app: AppModel, id: string): void {
  patch(app, { activeSubId: id, screen: "dashboard" });
}

export function markStorySeen(app: AppModel, preview: string): void {
  const seen = app.state.get().storiesSeen;
  if (seen.has(preview)) return;
  const next = new Set(seen).add(preview);
  patch(app, { storiesSeen: next });
  try {
    app.storage.setItem("stories_seen", JSON.stringify([...next]));
  } catch {
    // ignored like any failed storage write
  }
}

export function resetSettings(app: AppModel): void {
  app.settings.reset();
  showToast(makeTranslate(app.settings.get().language)("resetDone"), "info", 2600);
}

export function toggleTheme(app: AppModel): void {
  app.settings.update({ theme: app.settings.get().theme === "light" ? "dark" : "light" });
}

export function toggleLanguage(app: AppModel): void {
  app.settings.update({ language: app.settings.get().language === "en" ? "ru" : "en" });
}
