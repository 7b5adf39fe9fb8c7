import { describe, expect, it } from "vitest";
import { flagsDrawable } from "../../src/servers/flagGlyphs";

// Widths as Chromium measures them at 32 px: a colour emoji font draws the pair as one glyph; a
// machine without one draws each regional letter as a box of its own.
describe("flagsDrawable", () => {
  it.each([
    ["one flag glyph (colour emoji font)", { pair: 40, letter: 40 }, true],
    ["a glyph a little wider than a letter", { pair: 59, letter: 40 }, true],
    ["two boxes, each a letter wide", { pair: 60, letter: 30 }, false],
    ["two letters drawn side by side", { pair: 80, letter: 40 }, false],
    ["nothing drawn", { pair: 0, letter: 0 }, false],
    ["no measure (no canvas): the emoji", null, true],
  ] as const)("%s", (_, measure, drawable) => {
    expect(flagsDrawable(measure)).toBe(drawable);
  });
});
