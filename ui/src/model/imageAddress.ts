// The first image address in a line of a subscription body, found in one pass over the line.
//
// An image address is the shortest text that begins with "http://" or "https://", holds no white
// space, quote or angle bracket, and ends in an image extension, with a directly following query.
// A lazy regular expression tries every "http" of a line against the whole rest of it; a line of
// repeated "https://a." then costs time in the square of its length. Here every search moves
// forward only.

const SCHEME = /https?:\/\//gi;
const EXTENSION = /\.(?:png|jpe?g|webp|ico|svg)/gi;
const STOP = /[\s"'<>]/g;

/** Runs a global pattern from `from` and answers the first match, or none. */
function nextMatch(pattern: RegExp, text: string, from: number): RegExpExecArray | null {
  pattern.lastIndex = from;
  return pattern.exec(text);
}

export function firstImageAddress(line: string): string | undefined {
  // Every search starts past the previous one of its kind, so each pattern crosses the line once.
  let extension: RegExpExecArray | null = null;
  let extensionFrom = 0;
  let stop: RegExpExecArray | null = null;
  let stopFrom = 0;
  let from = 0;
  while (from < line.length) {
    const scheme = nextMatch(SCHEME, line, from);
    if (!scheme) return undefined;
    const start = scheme.index;
    const afterScheme = start + scheme[0].length;
    // The run of address characters the scheme starts: it ends at the next stop character.
    if (stop === null || stop.index < start) {
      stop = nextMatch(STOP, line, Math.max(stopFrom, start));
      stopFrom = stop ? stop.index + 1 : line.length;
    }
    const end = stop ? stop.index : line.length;
    // A later scheme in the same run starts after this one and ends its address no sooner, so only
    // the first scheme of a run can begin the first address.
    while (extension !== null && extension.index < afterScheme) extension = null;
    if (extension === null && extensionFrom <= line.length) {
      extension = nextMatch(EXTENSION, line, Math.max(extensionFrom, afterScheme));
      extensionFrom = extension ? extension.index + 1 : line.length + 1;
    }
    if (extension !== null && extension.index < end) {
      let last = extension.index + extension[0].length;
      if (line[last] === "?") last = end;
      return line.slice(start, last);
    }
    from = end + 1;
  }
  return undefined;
}

