// The first time a page lays out text of a size and weight it has not drawn yet, the web view
// builds a font for it, looking up each family of the stack in turn: about 9 ms a style where the
// first families are not installed. The dashboard that follows the welcome screen draws some
// twenty styles the welcome screen does not, which made its first frame several times longer than
// any other. The welcome screen lays them out beforehand, one at a time while the page is idle,
// so that frame costs only its own layout.

import { pageDrawsFlags } from "../servers/flagGlyphs";

export interface TextStyle {
  size: string;
  weight: number;
  /** The monospaced stack of the figures and addresses instead of the page's own. */
  mono?: true;
}

const MONO = "ui-monospace, monospace";

/** The dashboard's text styles (wide and narrow) that the welcome screen does not draw itself. */
export const DASHBOARD_TEXT_STYLES: readonly TextStyle[] = [
  { size: "9px", weight: 700 },
  { size: "9px", weight: 800 },
  { size: "9.5px", weight: 600 },
  { size: "10px", weight: 700 },
  { size: "10.5px", weight: 400 },
  { size: "10.5px", weight: 600 },
  { size: "11px", weight: 800 },
  { size: "11.5px", weight: 400 },
  { size: "12.5px", weight: 400 },
  { size: "12.5px", weight: 600 },
  { size: "12.5px", weight: 700 },
  { size: "13px", weight: 400 },
  { size: "13px", weight: 600 },
  { size: "13.5px", weight: 600 },
  { size: "14px", weight: 800 },
  { size: "18px", weight: 400 },
  { size: "21px", weight: 750 },
  { size: "8.5px", weight: 700, mono: true },
  { size: "10px", weight: 700, mono: true },
  { size: "10.5px", weight: 400, mono: true },
  { size: "10.5px", weight: 700, mono: true },
  { size: "11.5px", weight: 400, mono: true },
];

/** The styles the first sheet opened from the dashboard adds: its title and its body text. */
export const SHEET_TEXT_STYLES: readonly TextStyle[] = [
  { size: "18px", weight: 700 },
  { size: "14px", weight: 400 },
];

// The regional letters that flags are made of: no font of the page's stack has them, and each one
// costs a fallback look-up of its own the first time a style draws it (the server list's flags).
const REGIONAL_LETTERS = Array.from({ length: 26 }, (_, i) => String.fromCodePoint(0x1f1e6 + i)).join(" ");

// Latin, Cyrillic and figures: every script the interface writes in, so their fallbacks are found
// too.
const SAMPLE = `Aa Бб 0123456789 — ${REGIONAL_LETTERS}`;

/** Runs `task` later, when the page has nothing else to do; answers the cancel. */
export type IdleScheduler = (task: () => void) => () => void;

/** The browser's idle callback where there is one; else a short timer, one slice per call. */
export function pageIdleScheduler(win: Window & typeof globalThis = window): IdleScheduler {
  return (task) => {
    if (typeof win.requestIdleCallback === "function") {
      const id = win.requestIdleCallback(task, { timeout: 1000 });
      return () => win.cancelIdleCallback(id);
    }
    const id = win.setTimeout(task, 40);
    return () => win.clearTimeout(id);
  };
}

/**
 * Lays out each style once, in its own slice, out of sight, then the flag measure the list's rows
 * use. Answers the function that stops what is left and removes the holder. The document's
 * `data-text-warmup` reads "done" once every style was laid out and "stopped" when it was stopped
 * before; it is absent while a warm-up runs.
 */
export function warmTextStyles(doc: Document, styles: readonly TextStyle[], schedule: IdleScheduler): () => void {
  const holder = doc.createElement("div");
  holder.setAttribute("aria-hidden", "true");
  holder.dataset.warmup = "";
  holder.style.cssText = "position:fixed;left:-10000px;top:0;visibility:hidden;pointer-events:none;white-space:nowrap";
  let next = 0;
  let cancel: (() => void) | undefined;
  let ended = false;
  delete doc.documentElement.dataset.textWarmup;

  const finish = (outcome: "done" | "stopped") => {
    cancel = undefined;
    holder.remove();
    if (ended) return;
    ended = true;
    doc.documentElement.dataset.textWarmup = outcome;
  };
  const slice = () => {
    if (next === styles.length) {
      pageDrawsFlags();
      finish("done");
      return;
    }
    const style = styles[next++];
    const span = doc.createElement("span");
    span.textContent = SAMPLE;
    span.style.fontSize = style.size;
    span.style.fontWeight = String(style.weight);
    if (style.mono) span.style.fontFamily = MONO;
    if (!holder.isConnected) doc.body.appendChild(holder);
    holder.appendChild(span);
    // Reading the size lays the text out now, in this slice.
    void span.getBoundingClientRect();
    span.remove();
    cancel = schedule(slice);
  };

  cancel = schedule(slice);
  return () => {
    cancel?.();
    finish("stopped");
  };
}
