import { describe, expect, it } from "vitest";
import { readStoredSubscriptions, subscriptionName, type SubscriptionRecord } from "../../src/model/subscription";

describe("the stored subscription list", () => {
  it.each<[string, string | null, string[]]>([
    ["nothing stored", null, []],
    ["text that is no JSON", "[{", []],
    ["JSON that is no list", '{"id":"a"}', []],
    ["entries that are no records are dropped", '[{"id":"a"}, null, 5, "b", [{"id":"c"}], {"id":"d"}]', ["a", "d"]],
  ])("%s", (_what, raw, ids) => {
    expect(readStoredSubscriptions(raw).map((s) => s.id)).toEqual(ids);
  });
});

describe("subscriptionName", () => {
  const sub = (fields: Partial<SubscriptionRecord>): SubscriptionRecord => ({ id: "a", url: "u", addedAt: 0, nodes: [], ...fields });
  it.each<[string, SubscriptionRecord | undefined, string]>([
    ["no subscription", undefined, "—"],
    ["the custom title first", sub({ customTitle: "Mine", profileTitle: "Prov" }), "Mine"],
    ["the provider's title", sub({ profileTitle: "Prov" }), "Prov"],
    ["neither", sub({}), "—"],
  ])("%s", (_what, record, name) => expect(subscriptionName(record, "—")).toBe(name));
});
