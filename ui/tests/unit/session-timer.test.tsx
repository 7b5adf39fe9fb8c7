import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SessionTimer } from "../../src/components/SessionTimer";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function setVisibility(state: "visible" | "hidden") {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
  document.dispatchEvent(new Event("visibilitychange"));
}

describe("SessionTimer", () => {
  beforeEach(() => vi.useFakeTimers({ now: new Date("2026-01-01T00:00:00Z") }));
  afterEach(() => {
    setVisibility("visible");
    vi.useRealTimers();
  });

  it("ticks every second while visible and not at all while hidden", async () => {
    const container = document.createElement("div");
    const root = createRoot(container);
    await act(async () => root.render(<SessionTimer startMs={Date.now() - 3_599_000} />));
    const text = () => container.textContent;
    expect(text()).toBe("59:59");
    await act(async () => vi.advanceTimersByTime(1000));
    expect(text()).toBe("1:00:00");

    await act(async () => setVisibility("hidden"));
    const pending = vi.getTimerCount();
    await act(async () => vi.advanceTimersByTime(5000));
    expect(text()).toBe("1:00:00");
    expect(pending).toBe(0);

    // Visible again: re-rendered at once with the time that has passed.
    await act(async () => setVisibility("visible"));
    expect(text()).toBe("1:00:05");
    await act(async () => root.unmount());
  });
});
