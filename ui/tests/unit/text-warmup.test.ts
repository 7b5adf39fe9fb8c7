import { afterEach, describe, expect, it, vi } from "vitest";
import { pageIdleScheduler, warmTextStyles, type IdleScheduler, type TextStyle } from "../../src/screens/textWarmup";

const STYLES: TextStyle[] = [
  { size: "9px", weight: 700 },
  { size: "13px", weight: 400 },
  { size: "10px", weight: 700, mono: true },
];

/** A scheduler whose slices the test runs one at a time. */
function manualSlices() {
  const pending: (() => void)[] = [];
  const schedule: IdleScheduler = (task) => {
    pending.push(task);
    return () => pending.splice(pending.indexOf(task) >>> 0, 1);
  };
  return { schedule, pending };
}

/** What each slice laid out: the spans put into the holder, with their style, while it ran. */
function recordLayouts() {
  const slices: string[][] = [];
  const measure = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const holder = this.parentElement;
    if (holder?.hasAttribute("data-warmup")) {
      const { fontSize, fontWeight, fontFamily } = this.style;
      slices.at(-1)?.push(`${fontSize} ${fontWeight} ${fontFamily || "page"} hidden=${holder.style.visibility === "hidden"}:${holder.getAttribute("aria-hidden")}`);
    }
    return new DOMRect();
  });
  return { slices, measure };
}

afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = "";
  document.documentElement.removeAttribute("data-text-warmup");
});

const mark = () => document.documentElement.getAttribute("data-text-warmup");

describe("warmTextStyles", () => {
  it("lays out one style per idle slice, out of sight, and leaves nothing behind", () => {
    const { schedule, pending } = manualSlices();
    const { slices } = recordLayouts();
    const stop = warmTextStyles(document, STYLES, schedule);
    expect(document.querySelector("[data-warmup]")).toBeNull();
    const marks: (string | null)[] = [];
    while (pending.length) {
      marks.push(mark());
      slices.push([]);
      pending.shift()?.();
    }
    marks.push(mark());
    expect(slices).toEqual([
      ["9px 700 page hidden=true:true"],
      ["13px 400 page hidden=true:true"],
      ["10px 700 ui-monospace, monospace hidden=true:true"],
      // the last slice measures the flags and removes the holder
      [],
    ]);
    expect(document.querySelector("[data-warmup]")).toBeNull();
    expect(document.body.childElementCount).toBe(0);
    // The page reports the end only once the last slice has run; stopping it afterwards keeps that.
    expect(marks).toEqual([null, null, null, null, "done"]);
    stop();
    expect(mark()).toBe("done");
  });

  it("each style lays out every script of the interface and each regional letter of a flag", () => {
    const { schedule, pending } = manualSlices();
    const texts: string[] = [];
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      if (this.parentElement?.hasAttribute("data-warmup")) texts.push(this.textContent ?? "");
      return new DOMRect();
    });
    warmTextStyles(document, STYLES, schedule);
    while (pending.length) pending.shift()?.();
    const needed = ["A", "a", "Б", "б", ..."0123456789", "—"];
    for (let code = 0x1f1e6; code <= 0x1f1ff; code += 1) needed.push(String.fromCodePoint(code));
    expect(texts).toHaveLength(STYLES.length);
    for (const text of texts) expect(needed.filter((ch) => !text.includes(ch))).toEqual([]);
  });

  it("a new warm-up clears the mark an earlier one left", () => {
    const { schedule, pending } = manualSlices();
    warmTextStyles(document, STYLES, schedule)();
    expect(mark()).toBe("stopped");
    warmTextStyles(document, STYLES, schedule);
    expect(mark()).toBeNull();
    while (pending.length) pending.shift()?.();
    expect(mark()).toBe("done");
  });

  it("stopped part way: no further slice runs and the holder goes", () => {
    const { schedule, pending } = manualSlices();
    const { slices } = recordLayouts();
    const stop = warmTextStyles(document, STYLES, schedule);
    slices.push([]);
    pending.shift()?.();
    expect(document.querySelector("[data-warmup]")).not.toBeNull();
    expect(mark()).toBeNull();
    stop();
    expect(pending).toEqual([]);
    expect(document.querySelector("[data-warmup]")).toBeNull();
    expect(mark()).toBe("stopped");
    expect(slices).toEqual([["9px 700 page hidden=true:true"]]);
  });

  it("stopped before its first slice, it lays out nothing", () => {
    const { schedule, pending } = manualSlices();
    const { measure } = recordLayouts();
    warmTextStyles(document, STYLES, schedule)();
    expect(pending).toEqual([]);
    expect(measure).not.toHaveBeenCalled();
  });
});

describe("pageIdleScheduler", () => {
  it("uses the idle callback where the page has one, else a short timer; both can be cancelled", () => {
    const idle = { requestIdleCallback: vi.fn(() => 7), cancelIdleCallback: vi.fn(), setTimeout: vi.fn(), clearTimeout: vi.fn() };
    const task = () => undefined;
    pageIdleScheduler(idle as unknown as Window & typeof globalThis)(task)();
    expect(idle.requestIdleCallback).toHaveBeenCalledWith(task, { timeout: 1000 });
    expect(idle.cancelIdleCallback).toHaveBeenCalledWith(7);
    expect(idle.setTimeout).not.toHaveBeenCalled();

    const timers = { setTimeout: vi.fn(() => 9), clearTimeout: vi.fn() };
    pageIdleScheduler(timers as unknown as Window & typeof globalThis)(task)();
    expect(timers.setTimeout).toHaveBeenCalledWith(task, 40);
    expect(timers.clearTimeout).toHaveBeenCalledWith(9);
  });
});
