import { describe, expect, it } from "vitest";
import { inlineText, makeTranslate, STRINGS, type StringKey } from "../../src/i18n/strings";

describe("string table", () => {
  it("has the same keys in both languages, each with a text", () => {
    const ru = Object.keys(STRINGS.ru).sort();
    expect(Object.keys(STRINGS.en).sort()).toEqual(ru);
    expect(ru).toHaveLength(123);
    for (const key of ru as StringKey[]) {
      expect(STRINGS.ru[key], key).not.toBe("");
      expect(STRINGS.en[key], key).not.toBe("");
    }
  });

  it.each<[StringKey, string, string]>([
    ["dashboard", "Подключение", "Connection"],
    ["profiles", "Профили", "Profiles"],
    ["days", "дн.", "d"],
    ["autoBest", "Авто · быстрейший", "Auto · fastest"],
    ["cancel", "Отмена", "Cancel"],
    ["ksBannerText", "Соединение потеряно — весь трафик заблокирован. Подключитесь заново.", "Connection lost — all traffic is blocked. Reconnect to restore."],
    ["resetDone", "Настройки сброшены", "Settings reset"],
    ["english", "English", "English"],
    ["updateFailed", "Не удалось обновить", "Update failed"],
  ])("%s", (key, ru, en) => {
    expect(makeTranslate("ru")(key)).toBe(ru);
    expect(makeTranslate("en")(key)).toBe(en);
  });

  it("reads an unknown language as Russian and upper-cases by plain script rules", () => {
    expect(makeTranslate("de")("settings")).toBe("Настройки");
    expect(makeTranslate("ru")("subscriptions").toUpperCase()).toBe("ПОДПИСКИ");
    expect(inlineText("en", "ofInfinity")).toBe("of ∞");
    expect(inlineText("ru", "autostartFailed")).toBe("Не удалось изменить автозапуск");
  });
});
