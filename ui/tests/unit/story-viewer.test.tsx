import { MotionGlobalConfig } from "framer-motion";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { StoryViewer } from "../../src/components/StoryViewer";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
MotionGlobalConfig.skipAnimations = true;

function setVisibility(state: "visible" | "hidden") {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
  document.dispatchEvent(new Event("visibilitychange"));
}

describe("StoryViewer's frame bar", () => {
  beforeEach(() => vi.useFakeTimers({ now: new Date("2026-01-01T00:00:00Z") }));
  afterEach(() => {
    setVisibility("visible");
    vi.useRealTimers();
  });

  it("fills while visible, stands still while hidden, and the frame still moves on in time", async () => {
    const container = document.createElement("div");
    document.body.append(container);
    const root = createRoot(container);
    const story = { preview: "https://example.test/p.png", frames: ["https://example.test/1.png", "https://example.test/2.png"] };
    const props = { stories: [story], index: 0, onIndex: () => undefined, onClose: () => undefined, onSeen: () => undefined, onLink: () => undefined };
    await act(async () => root.render(<StoryViewer {...props} />));
    const bars = () => [...container.querySelectorAll<HTMLElement>("[data-testid=story-bar]")].map((b) => b.style.width);

    // An image frame lasts 6 s.
    await act(async () => vi.advanceTimersByTime(3000));
    expect(bars()).toEqual(["50%", "0%"]);

    await act(async () => setVisibility("hidden"));
    await act(async () => vi.advanceTimersByTime(1500));
    expect(bars()).toEqual(["50%", "0%"]);

    // Shown again: at once the share that has passed.
    await act(async () => setVisibility("visible"));
    expect(bars()).toEqual(["75%", "0%"]);

    await act(async () => setVisibility("hidden"));
    await act(async () => vi.advanceTimersByTime(1600));
    expect(bars()[0]).toBe("100%");
    await act(async () => root.unmount());
    container.remove();
  });
});
