// Fixed texts of the tray and the notifications that the string table does not hold.

import type { Notice } from "../connection/texts";

/** The tray's speed line while no speed is known. */
export const NO_SPEED = "↓ —   ↑ —";

export const NOTIFICATION_TITLE = "BRINDLEMAR";

export const NOTIFICATIONS = {
  connected: ["Подключено · ", "Connected · "],
  disconnected: ["Отключено", "Disconnected"],
  lost: ["Соединение потеряно", "Connection lost"],
} as const satisfies Record<string, Notice>;
