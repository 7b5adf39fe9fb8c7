// The confirmation sheet's texts, Russian then English.

import { languageOf } from "../i18n/strings";
import type { DeepLinkRequest } from "./handler";

type Pair = readonly [ru: string, en: string];

const TEXTS = {
  subscriptionTitle: ["Добавить подписку по ссылке?", "Add a subscription from a link?"],
  routingImportTitle: ["Заменить правила маршрутизации?", "Replace the routing rules?"],
  routingResetTitle: ["Сбросить правила маршрутизации?", "Reset the routing rules?"],
  warning: [
    "Ссылку открыла другая программа или сайт. Разрешайте, только если доверяете её источнику.",
    "Another program or a web page opened this link. Allow it only if you trust where it came from.",
  ],
  resetDetail: ["Будут восстановлены правила по умолчанию.", "The default rules will be restored."],
  emptyProfile: ["(пустой профиль)", "(empty profile)"],
  allow: ["Разрешить", "Allow"],
  deny: ["Отмена", "Cancel"],
} as const satisfies Record<string, Pair>;

export type ConsentTextKey = keyof typeof TEXTS;

export function consentText(language: string, key: ConsentTextKey): string {
  return TEXTS[key][languageOf(language) === "ru" ? 0 : 1];
}

export function consentTitleKey(request: DeepLinkRequest): ConsentTextKey {
  switch (request.kind) {
    case "subscription":
      return "subscriptionTitle";
    case "routing-import":
      return "routingImportTitle";
    case "routing-reset":
      return "routingResetTitle";
  }
}
