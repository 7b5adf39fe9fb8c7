// System notifications of status changes, shown only while the window is not in front.

import { noticeText } from "../connection/texts";
import type { InvokeFn } from "../connection/queue";
import type { ConnectionStatus } from "../state/app";
import { NOTIFICATION_TITLE, NOTIFICATIONS } from "./texts";

/** The body announcing a change, or null when the change is not announced. */
export function notificationBody(
  previous: ConnectionStatus,
  status: ConnectionStatus,
  language: string,
  nodeName: string | undefined,
): string | null {
  if (status === previous) return null;
  if (status === "connected") return noticeText(language, NOTIFICATIONS.connected) + (nodeName ?? "VPN");
  if (status === "disconnected" && (previous === "connected" || previous === "connecting")) {
    return noticeText(language, NOTIFICATIONS.disconnected);
  }
  if (status === "error" && previous === "connected") return noticeText(language, NOTIFICATIONS.lost);
  return null;
}

export function sendNotification(invoke: InvokeFn, body: string): void {
  void invoke("notify", { title: NOTIFICATION_TITLE, body }).catch(() => undefined);
}
