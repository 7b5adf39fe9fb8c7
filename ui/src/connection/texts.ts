// The controller's own notices. A pair is chosen by the interface language ("ru" Russian, else
// English); a single text is shown in every language.

import { STRINGS } from "../i18n/strings";

export type Notice = string | readonly [ru: string, en: string];

export function noticeText(language: string, notice: Notice): string {
  if (typeof notice === "string") return notice;
  return language === "ru" ? notice[0] : notice[1];
}

export const NOTICES = {
  oldProfile: "Не удалось обновить старый профиль. Обновите подписку перед подключением.",
  // The one notice that is a key of the string table.
  connectFirst: [STRINGS.ru.connectFirst, STRINGS.en.connectFirst],
  checkFailed: [
    "Не удалось установить соединение через сервер. Попробуйте другой сервер.",
    "Failed to establish connection through the server. Try another server.",
  ],
  geoFailed: "Не удалось загрузить геобазы провайдера. Подключение остановлено.",
  connectError: "Ошибка при подключении",
  tunCheckFailed: ["Не удалось подключиться через сервер. Попробуйте другой.", "Failed to connect via server. Try another."],
  tunAuthFailed: ["Нужен пароль администратора для TUN-режима", "Admin password required for TUN mode"],
  tunAuthFailedLinux: [
    "Нужен пароль администратора для TUN-режима: окно polkit (pkexec) закрыто или не открылось — нужен запущенный агент polkit рабочего стола",
    "Admin password required for TUN mode: the polkit (pkexec) prompt was closed or could not open — your desktop's polkit agent must be running",
  ],
  tunNotUp: ["Не удалось поднять TUN-туннель", "Failed to bring up the TUN tunnel"],
  tunDropped: ["TUN-туннель разорван (движок остановлен)", "TUN tunnel dropped (engine stopped)"],
  restored: ["Соединение восстановлено", "Connection restored"],
  killSwitch: [
    "Соединение потеряно. Трафик заблокирован (kill-switch).",
    "Connection lost. Traffic blocked (kill-switch).",
  ],
  lostDisconnected: ["VPN отключён (соединение потеряно)", "VPN disconnected (connection lost)"],
  vpnNotUp: ["Не удалось поднять VPN", "Failed to start VPN"],
  serverSilent: ["Сервер не отвечает. Попробуйте другой.", "Server not responding. Try another."],
} as const satisfies Record<string, Notice>;
