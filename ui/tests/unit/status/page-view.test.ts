import { afterEach, describe, expect, it } from "vitest";
import { pageView } from "../../../src/status/pageView";

let state: DocumentVisibilityState = "visible";
Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });

afterEach(() => {
  state = "visible";
});

describe("page view", () => {
  it.each([
    ["visible", true],
    ["hidden", false],
  ] as const)("a %s page counts as visible: %s", (visibility, visible) => {
    state = visibility;
    expect(pageView.visible()).toBe(visible);
  });

  it("reports each visibility change until the listener is removed", () => {
    const seen: boolean[] = [];
    const remove = pageView.onVisibilityChange(() => seen.push(pageView.visible()));
    state = "hidden";
    document.dispatchEvent(new Event("visibilitychange"));
    state = "visible";
    document.dispatchEvent(new Event("visibilitychange"));
    remove();
    state = "hidden";
    document.dispatchEvent(new Event("visibilitychange"));
    expect(seen).toEqual([false, true]);
  });
});
