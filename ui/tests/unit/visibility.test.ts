import { afterEach, describe, expect, it } from "vitest";
import { markHiddenPage } from "../../src/lib/visibility";

let state: DocumentVisibilityState = "visible";
Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });

const turn = (next: DocumentVisibilityState) => {
  state = next;
  document.dispatchEvent(new Event("visibilitychange"));
};
const marked = () => document.documentElement.hasAttribute("data-hidden");

let stop: (() => void) | undefined;
afterEach(() => {
  stop?.();
  state = "visible";
  document.documentElement.removeAttribute("data-hidden");
});

describe("the hidden-page mark that pauses the animations", () => {
  it.each<[string, DocumentVisibilityState, DocumentVisibilityState[], boolean]>([
    ["a page that starts hidden", "hidden", [], true],
    ["a page that starts visible", "visible", [], false],
    ["hidden after the start", "visible", ["hidden"], true],
    ["shown again", "hidden", ["visible"], false],
    ["hidden, shown, hidden", "visible", ["hidden", "visible", "hidden"], true],
  ])("%s", (_what, initial, turns, hidden) => {
    state = initial;
    stop = markHiddenPage(document);
    for (const next of turns) turn(next);
    expect(marked()).toBe(hidden);
  });

  it("stops following the page once stopped", () => {
    markHiddenPage(document)();
    turn("hidden");
    expect(marked()).toBe(false);
  });
});
