/** How wide the page's fonts draw a flag's pair of regional letters, and one letter alone. */
export interface FlagMeasure {
  pair: number;
  letter: number;
}

/**
 * A font draws flags when the pair of regional letters becomes one glyph, no wider than a letter
 * and a half; without one, each letter is its own box and the pair is twice as wide.
 */
export function flagsDrawable(measure: FlagMeasure | null): boolean {
  if (measure === null) return true;
  if (!(measure.pair > 0) || !(measure.letter > 0)) return false;
  return measure.pair < measure.letter * 1.5;
}

const PAIR = "\u{1F1E9}\u{1F1EA}";
const LETTER = "\u{1F1E9}";

/** The page's fonts as a canvas draws them; null where the page cannot measure (no canvas). */
export function measureFlagGlyphs(doc: Document): FlagMeasure | null {
  const context = doc.createElement("canvas").getContext?.("2d");
  if (!context) return null;
  context.font = `32px ${getComputedStyle(doc.body).fontFamily || "sans-serif"}`;
  return { pair: context.measureText(PAIR).width, letter: context.measureText(LETTER).width };
}

// The machine's fonts do not change while the page runs: measured once, on first use.
let drawable: boolean | undefined;
export function pageDrawsFlags(): boolean {
  drawable ??= typeof document === "undefined" ? true : flagsDrawable(measureFlagGlyphs(document));
  return drawable;
}
