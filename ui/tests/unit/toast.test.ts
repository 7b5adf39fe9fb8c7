import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getToast, hideToast, showToast } from "../../src/lib/toast";

describe("showToast", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    hideToast();
    vi.useRealTimers();
  });

  it("a new toast replaces the showing one and keeps its own duration", () => {
    showToast("first", "info", 2600);
    vi.advanceTimersByTime(1000);
    showToast("second", "error", 6000);
    expect(getToast()).toEqual({ text: "second", kind: "error" });
    vi.advanceTimersByTime(2000); // the first toast's timer would have fired here
    expect(getToast().text).toBe("second");
    vi.advanceTimersByTime(3999);
    expect(getToast().text).toBe("second");
    vi.advanceTimersByTime(1);
    expect(getToast().text).toBeNull();
  });

  it("defaults to info for 2600 ms", () => {
    showToast("hello");
    expect(getToast()).toEqual({ text: "hello", kind: "info" });
    vi.advanceTimersByTime(2599);
    expect(getToast().text).toBe("hello");
    vi.advanceTimersByTime(1);
    expect(getToast().text).toBeNull();
  });

  it.each([0, -1])("a duration of %d stays until closed", (duration) => {
    showToast("sticky", "error", duration);
    vi.advanceTimersByTime(60_000);
    expect(getToast().text).toBe("sticky");
    hideToast();
    expect(getToast().text).toBeNull();
  });

  it("a sticky toast replaced by a timed one goes with the timed one's timer", () => {
    showToast("sticky", "info", 0);
    showToast("timed", "info", 2000);
    vi.advanceTimersByTime(2000);
    expect(getToast().text).toBeNull();
  });
});
