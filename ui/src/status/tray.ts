// The tray menu's texts, sent with `update_tray`. The back end shows Russian texts until the
// interface sends its own, so they are sent at mount and whenever what they show changes.

import { formatBytes } from "../lib/format";
import { makeTranslate } from "../i18n/strings";
import type { ConnectionStatus } from "../state/app";
import type { InvokeFn } from "../connection/queue";
import type { LiveStats } from "./stats";
import { NO_SPEED } from "./texts";

export interface TrayTexts {
  status: string;
  server: string;
  toggleLabel: string;
}

const STATUS_LINE = {
  connected: ["🟢", "statusProtected"],
  connecting: ["🟡", "statusConnecting"],
  error: ["🔴", "statusError"],
  disconnected: ["⚪", "statusUnprotected"],
} as const;

const TOGGLE_LABEL = {
  connected: "disconnect",
  connecting: "cancel",
  error: "disconnect",
  disconnected: "connect",
} as const;

/** The three fixed lines; `serverName` is the selected node's name, else the current node's. */
export function trayTexts(status: ConnectionStatus, serverName: string | undefined, language: string): TrayTexts {
  const t = makeTranslate(language);
  const [emoji, key] = STATUS_LINE[status];
  return {
    status: `${emoji}  ${t(key)}`,
    server: serverName ?? t("autoBest"),
    toggleLabel: t(TOGGLE_LABEL[status]),
  };
}

/** The speed line of a sample: rounded, never below 0. */
export function traySpeedLine(stats: LiveStats): string {
  const rate = (v: number) => `${formatBytes(Math.max(0, Math.round(v)))}/s`;
  return `↓ ${rate(stats.downSpeed)}   ↑ ${rate(stats.upSpeed)}`;
}

export interface TrayFeed {
  /** Sends all four texts for the current status, node and language. */
  send(texts: TrayTexts, status: ConnectionStatus): void;
  /** While connected: replaces the speed line when it changed. */
  speed(stats: LiveStats): void;
  /** The status left "connected": the speed line goes back to dashes. */
  resetSpeed(): void;
}

export function createTrayFeed(invoke: InvokeFn): TrayFeed {
  let last: TrayTexts | null = null;
  let speedText = NO_SPEED;

  const call = (texts: TrayTexts, speed: string) =>
    void invoke("update_tray", { ...texts, speed }).catch(() => undefined);

  return {
    send(texts, status) {
      last = texts;
      call(texts, status === "connected" ? speedText : NO_SPEED);
    },
    speed(stats) {
      const text = traySpeedLine(stats);
      if (text === speedText || !last) return;
      speedText = text;
      call(last, text);
    },
    resetSpeed() {
      speedText = NO_SPEED;
    },
  };
}
