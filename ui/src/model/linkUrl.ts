// The part of a share link after its scheme, read under the http URL rules.
//
// The URL parser keeps the host of a non-special scheme as written, while http lower-cases it,
// gives a name its ASCII form and checks IPv6 addresses; so the links are read as http URLs. A
// body may hold two million links, and a URL object for each costs most of the time a node takes:
// a plain link, whose every part the URL rules leave as written (bar the host's letter case), is
// read here by hand, and any other goes to the URL parser. Both give the same reading.

export interface LinkUrl {
  /** The host as the URL rules serialise it. */
  host: string;
  /** The port written in the link; null when it names none. */
  port: number | null;
  /** The user part before "@", still percent-encoded; a colon inside it belongs to it. */
  userinfo: string;
  /** The fragment percent-decoded as UTF-8; undefined when that fails. */
  name: string | undefined;
  /** A query parameter's first value, null when it is absent. */
  param(key: string): string | null;
}

/** Percent-decoding as UTF-8; nothing when the text is not valid percent-encoded UTF-8. */
export function percentDecode(value: string): string | undefined {
  if (!value.includes("%")) return value;
  try {
    return decodeURIComponent(value);
  } catch {
    return undefined;
  }
}

/** The reading of one link; its query is parsed when first asked: most links are read for their host alone. */
class LinkUrlParts implements LinkUrl {
  private params: URLSearchParams | undefined;

  constructor(
    readonly host: string,
    readonly port: number | null,
    readonly userinfo: string,
    readonly name: string | undefined,
    private readonly query: string,
  ) {}

  param(key: string): string | null {
    if (this.query === "") return null;
    this.params ??= new URLSearchParams(asciiQuery(this.query));
    return this.params.get(key);
  }
}

const NON_ASCII_RUNS = /[^\u0000-\u007f]+/g;

/**
 * The query as the URL parser serialises it, non-ASCII text percent-encoded as UTF-8. The search
 * parameters then decode it the same way everywhere: Node's own decoder garbles a raw character
 * that follows an unfinished percent-encoded sequence ("%F0😀").
 */
function asciiQuery(query: string): string {
  return query.replace(NON_ASCII_RUNS, (run) => encodeURIComponent(run));
}

function parseUrl(candidate: string): URL | undefined {
  try {
    return new URL(candidate);
  } catch {
    return undefined;
  }
}

/**
 * Reads `text` from `from` with the URL parser. http hides a written port 80 as its default, so a link
 * without a port is read a second time under https, whose default is 443: a port there can only
 * be a written 80.
 */
export function readLinkUrlByParser(text: string, from = 0): LinkUrl | undefined {
  const rest = text.slice(from);
  const url = parseUrl(`http://${rest}`);
  if (!url) return undefined;
  let port: number | null = url.port === "" ? null : Number(url.port);
  if (port === null) {
    const again = parseUrl(`https://${rest}`);
    if (again && again.port !== "") port = Number(again.port);
  }
  return new LinkUrlParts(
    url.hostname,
    port,
    // The URL parser splits the user part at its first colon; the token is the whole of it.
    url.password === "" ? url.username : `${url.username}:${url.password}`,
    percentDecode(url.hash.slice(1)),
    url.search.slice(1),
  );
}

// ---- plain links --------------------------------------------------------------------------------

const SPACE = 0x20;
const DELETE = 0x7f;
const HASH = 0x23;
const DOT = 0x2e;
const SLASH = 0x2f;
const COLON = 0x3a;
const QUESTION = 0x3f;
const AT = 0x40;
const BACKSLASH = 0x5c;
const HYPHEN = 0x2d;

// ASCII characters by what the plain reader lets through: a host takes letters, digits and "-",
// the user part also what its percent-encoding leaves as written.
const HOST_CHAR = 1;
const USERINFO_CHAR = 2;
const CHAR_CLASS = (() => {
  const table = new Uint8Array(128);
  const mark = (chars: string, flags: number) => {
    for (const c of chars) table[c.charCodeAt(0)] |= flags;
  };
  const alnum = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  mark(alnum + "-", HOST_CHAR | USERINFO_CHAR);
  mark("._~!$&'()*+,%", USERINFO_CHAR);
  return table;
})();

function hasClass(c: number, flag: number): boolean {
  return c < 128 && (CHAR_CLASS[c] & flag) !== 0;
}

function isDigit(c: number): boolean {
  return c >= 0x30 && c <= 0x39;
}

/** The user part `text[start, end)` split at its first colon as the URL rules split it; nothing when not plain. */
function plainUserinfo(text: string, start: number, end: number): string | undefined {
  let colon = -1;
  for (let i = start; i < end; i += 1) {
    const c = text.charCodeAt(i);
    if (c === COLON) {
      // A second colon is percent-encoded.
      if (colon >= 0) return undefined;
      colon = i;
    } else if (!hasClass(c, USERINFO_CHAR)) {
      return undefined;
    }
  }
  // An empty password is dropped with its colon.
  return text.slice(start, colon >= 0 && colon === end - 1 ? colon : end);
}

/** True when `text[start, end)` is read as a number: all digits, or "0x" and hex digits. */
function isNumberLabel(text: string, start: number, end: number): boolean {
  let i = start;
  const hex = end - start >= 2 && text.charCodeAt(start) === 0x30 && (text.charCodeAt(start + 1) | 0x20) === 0x78;
  if (hex) i += 2;
  for (; i < end; i += 1) {
    const c = text.charCodeAt(i);
    if (!isDigit(c) && !(hex && (c | 0x20) >= 0x61 && (c | 0x20) <= 0x66)) return false;
  }
  return end > start;
}

/** True when the label at `start` begins with "xn--", in any letter case: Punycode, which must decode. */
function isPunycodeLabel(text: string, start: number, end: number): boolean {
  return (
    end - start >= 4 &&
    (text.charCodeAt(start) | 0x20) === 0x78 &&
    (text.charCodeAt(start + 1) | 0x20) === 0x6e &&
    text.charCodeAt(start + 2) === HYPHEN &&
    text.charCodeAt(start + 3) === HYPHEN
  );
}

const DOTTED_QUAD = /^(?:(?:25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)\.){3}(?:25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)$/;

/**
 * The host `text[start, end)` when it is dot-separated labels of ASCII letters, digits and
 * hyphens, lower-cased; nothing when the URL rules might change more than the letter case
 * (Punycode labels, numeric addresses not in their own dotted form, a trailing dot).
 */
function plainHost(text: string, start: number, end: number): string | undefined {
  let labelStart = start;
  let lastLabel = start;
  let upper = false;
  for (let i = start; i <= end; i += 1) {
    const c = i < end ? text.charCodeAt(i) : DOT;
    if (c === DOT) {
      if (i === labelStart || isPunycodeLabel(text, labelStart, i)) return undefined;
      lastLabel = labelStart;
      labelStart = i + 1;
    } else if (!hasClass(c, HOST_CHAR)) {
      return undefined;
    } else if (c <= 0x5a && c >= 0x41) {
      upper = true;
    }
  }
  const host = text.slice(start, end);
  if (isNumberLabel(text, lastLabel, end) && !DOTTED_QUAD.test(host)) return undefined;
  return upper ? host.toLowerCase() : host;
}

/** The port `text[start, end)`: up to five digits naming at most 65535; nothing otherwise. */
function plainPort(text: string, start: number, end: number): number | undefined {
  if (end - start > 5) return undefined;
  let port = 0;
  for (let i = start; i < end; i += 1) {
    const c = text.charCodeAt(i);
    if (!isDigit(c)) return undefined;
    port = port * 10 + (c - 0x30);
  }
  return port <= 65535 ? port : undefined;
}

/** Reads `text` from `from` by hand when it is plain; nothing when it is not, whether or not it reads. */
export function readPlainLinkUrl(text: string, from = 0): LinkUrl | undefined {
  const length = text.length;
  // The URL rules drop white space and control characters at the end.
  if (text.charCodeAt(length - 1) <= SPACE) return undefined;
  // The authority ends at the first "/", "?", "#" or "\"; its host follows the last "@" and ends
  // at the first ":" after it.
  let end = from;
  let at = -1;
  let colon = -1;
  for (; end < length; end += 1) {
    const c = text.charCodeAt(end);
    if (c === SLASH || c === QUESTION || c === HASH || c === BACKSLASH) break;
    if (c === AT) {
      // An "@" before the last one falls in the user part, which refuses it: the parser encodes it.
      at = end;
      colon = -1;
    } else if (c === COLON && colon < 0) {
      colon = end;
    }
  }
  const userinfo = at < 0 ? "" : plainUserinfo(text, from, at);
  if (userinfo === undefined) return undefined;
  const hostEnd = colon < 0 ? end : colon;
  const host = plainHost(text, at < 0 ? from : at + 1, hostEnd);
  if (host === undefined) return undefined;
  let port: number | null = null;
  if (hostEnd < end - 1) {
    const written = plainPort(text, hostEnd + 1, end);
    if (written === undefined) return undefined;
    port = written;
  }

  // The path, query and fragment are plain when they hold nothing the URL rules drop or replace.
  let questionAt = -1;
  let hashAt = -1;
  for (let i = end; i < length; i += 1) {
    const c = text.charCodeAt(i);
    if (c < SPACE || c === DELETE) return undefined;
    if (c >= 0xd800 && c <= 0xdfff) {
      // A lone surrogate becomes U+FFFD.
      const next = text.charCodeAt(i + 1);
      if (c > 0xdbff || !(next >= 0xdc00 && next <= 0xdfff)) return undefined;
      i += 1;
    } else if (c === HASH) {
      if (hashAt < 0) hashAt = i;
    } else if (c === QUESTION) {
      if (questionAt < 0 && hashAt < 0) questionAt = i;
    }
  }
  const query = questionAt < 0 ? "" : text.slice(questionAt + 1, hashAt < 0 ? length : hashAt);
  // Percent-encoding a fragment and decoding it again gives back what was written.
  const name = hashAt < 0 ? "" : percentDecode(text.slice(hashAt + 1));
  return new LinkUrlParts(host, port, userinfo, name, query);
}

/** Reads `text` from `from` under the http URL rules; nothing when it is not a URL. */
export function readLinkUrl(text: string, from = 0): LinkUrl | undefined {
  return readPlainLinkUrl(text, from) ?? readLinkUrlByParser(text, from);
}
