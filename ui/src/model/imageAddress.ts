// The first image address in a subscription body from a given point, found in one pass.
//
// An image address is the shortest text that begins with "http://" or "https://", holds no white
// space, quote or angle bracket, and ends in an image extension, with a directly following query.
// A lazy regular expression tries every "http" of a line against the whole rest of it; a line of
// repeated "https://a." then costs time in the square of its length. Here every search moves
// forward only. White space ends an address, so none spans two lines: the first address of a body
// from a line's start lies in that line or in a later one.

const SCHEME = /https?:\/\//gi;
const EXTENSION = /\.(?:png|jpe?g|webp|ico|svg)/gi;
const STOP = /[\s"'<>]/g;

/** Runs a global pattern from `from` and answers the first match, or none. */
function nextMatch(pattern: RegExp, text: string, from: number): RegExpExecArray | null {
  pattern.lastIndex = from;
  return pattern.exec(text);
}

export interface ImageAddress {
  /** Where the address begins in the text searched. */
  start: number;
  address: string;
}

/** The first image address of `text` that begins at `from` or later. */
export function nextImageAddress(text: string, from = 0): ImageAddress | undefined {
  // Every search starts past the previous one of its kind, so each pattern crosses the text once.
  let extension: RegExpExecArray | null = null;
  let extensionFrom = from;
  let stop: RegExpExecArray | null = null;
  let stopFrom = from;
  while (from < text.length) {
    const scheme = nextMatch(SCHEME, text, from);
    if (!scheme) return undefined;
    const start = scheme.index;
    const afterScheme = start + scheme[0].length;
    // The run of address characters the scheme starts: it ends at the next stop character.
    if (stop === null || stop.index < start) {
      stop = nextMatch(STOP, text, Math.max(stopFrom, start));
      stopFrom = stop ? stop.index + 1 : text.length;
    }
    const end = stop ? stop.index : text.length;
    // A later scheme in the same run starts after this one and ends its address no sooner, so only
    // the first scheme of a run can begin the first address.
    while (extension !== null && extension.index < afterScheme) extension = null;
    if (extension === null && extensionFrom <= text.length) {
      extension = nextMatch(EXTENSION, text, Math.max(extensionFrom, afterScheme));
      extensionFrom = extension ? extension.index + 1 : text.length + 1;
    }
    if (extension !== null && extension.index < end) {
      let last = extension.index + extension[0].length;
      if (text[last] === "?") last = end;
      return { start, address: text.slice(start, last) };
    }
    from = end + 1;
  }
  return undefined;
}
