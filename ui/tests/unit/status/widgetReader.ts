// A port of the back end's reader of `write_widget`'s payload (vpn-plugin/src/reader.cpp and
// read_write_widget_request): the same accepted forms and the same reasons. It reads the JSON
// text as the bridge delivers it, so 5.0 stays a fraction and NaN arrives as null.

type Value =
  | { kind: "null" }
  | { kind: "boolean"; value: boolean }
  | { kind: "integer"; value: bigint }
  | { kind: "float"; value: number; text: string }
  | { kind: "string"; value: string }
  | { kind: "array"; items: Value[] }
  | { kind: "object"; entries: Map<string, Value> };

const U64_MAX = 2n ** 64n - 1n;
const I64_MIN = -(2n ** 63n);
const I64_MAX = 2n ** 63n - 1n;
const I32_MIN = -(2n ** 31n);
const I32_MAX = 2n ** 31n - 1n;

/** Parses one JSON document; integers beyond 64 bits read as floats, as the back end reads them. */
export function parseJson(text: string): Value {
  let i = 0;
  const ws = () => {
    while (i < text.length && " \t\n\r".includes(text[i])) i++;
  };
  const fail = (): never => {
    throw new SyntaxError(`bad JSON at ${i}`);
  };
  const value = (): Value => {
    ws();
    const c = text[i];
    if (c === "{") {
      i++;
      const entries = new Map<string, Value>();
      ws();
      if (text[i] === "}") {
        i++;
        return { kind: "object", entries };
      }
      for (;;) {
        ws();
        const key = value();
        if (key.kind !== "string") fail();
        ws();
        if (text[i++] !== ":") fail();
        entries.set((key as { value: string }).value, value());
        ws();
        const sep = text[i++];
        if (sep === "}") return { kind: "object", entries };
        if (sep !== ",") fail();
      }
    }
    if (c === "[") {
      i++;
      const items: Value[] = [];
      ws();
      if (text[i] === "]") {
        i++;
        return { kind: "array", items };
      }
      for (;;) {
        items.push(value());
        ws();
        const sep = text[i++];
        if (sep === "]") return { kind: "array", items };
        if (sep !== ",") fail();
      }
    }
    if (c === '"') {
      const m = /^"(?:[^"\\\u0000-\u001f]|\\.)*"/.exec(text.slice(i)) ?? fail();
      i += m[0].length;
      return { kind: "string", value: JSON.parse(m[0]) as string };
    }
    for (const [word, v] of [["null", { kind: "null" }], ["true", { kind: "boolean", value: true }], ["false", { kind: "boolean", value: false }]] as const) {
      if (text.startsWith(word, i)) {
        i += word.length;
        return v;
      }
    }
    const m = /^-?(?:0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?/.exec(text.slice(i)) ?? fail();
    i += m[0].length;
    if (m[1] === undefined && m[2] === undefined) {
      const n = BigInt(m[0]);
      if (n >= I64_MIN && n <= U64_MAX) return { kind: "integer", value: n };
    }
    const n = Number(m[0]);
    return { kind: "float", value: n, text: Number.isInteger(n) && Math.abs(n) < 1e16 ? n.toFixed(1) : String(n) };
  };
  const v = value();
  ws();
  if (i !== text.length) fail();
  return v;
}

function unexpected(v: Value): string {
  switch (v.kind) {
    case "null":
      return "null";
    case "boolean":
      return `boolean \`${v.value}\``;
    case "integer":
      return `integer \`${v.value}\``;
    case "float":
      return `floating point \`${v.text}\``;
    case "string":
      return `string ${JSON.stringify(v.value)}`;
    case "array":
      return "sequence";
    case "object":
      return "map";
  }
}

const invalidType = (v: Value, expected: string) => `invalid type: ${unexpected(v)}, expected ${expected}`;

type Read = (v: Value) => string | null;

const optionalText: Read = (v) => (v.kind === "null" || v.kind === "string" ? null : invalidType(v, "a string"));
const boolean: Read = (v) => (v.kind === "boolean" ? null : invalidType(v, "a boolean"));
const float64: Read = (v) => (v.kind === "integer" || v.kind === "float" ? null : invalidType(v, "f64"));
const int64: Read = (v) => {
  if (v.kind !== "integer") return invalidType(v, "i64");
  return v.value > I64_MAX ? `invalid value: integer \`${v.value}\`, expected i64` : null;
};
const int32: Read = (v) => {
  if (v.kind !== "integer") return invalidType(v, "i32");
  return v.value < I32_MIN || v.value > I32_MAX ? `invalid value: integer \`${v.value}\`, expected i32` : null;
};
const int64List: Read = (v) => {
  if (v.kind !== "array") return invalidType(v, "a sequence");
  for (const item of v.items) {
    const reason = int64(item);
    if (reason !== null) return reason;
  }
  return null;
};

/** The request's fields in their positional order. */
const FIELDS: [string, Read][] = [
  ["serverCode", optionalText],
  ["city", optionalText],
  ["ping", int32],
  ["trafficUsed", float64],
  ["trafficTotal", float64],
  ["quickNodes", optionalText],
  ["connected", boolean],
  ["server", optionalText],
  ["down", int64],
  ["up", int64],
  ["downTotal", int64],
  ["upTotal", int64],
  ["speedHist", int64List],
  ["sessionStart", float64],
  ["reload", boolean],
];

const byteOrder = (a: string, b: string) => {
  const x = Buffer.from(a);
  const y = Buffer.from(b);
  return Buffer.compare(x, y);
};

/** null when the payload text is a readable `WriteWidgetRequest`, else the reader's reason. */
export function readWriteWidgetRequest(payloadText: string): string | null {
  const payload = parseJson(payloadText);
  if (payload.kind === "object") {
    // The back end visits the keys in sorted order, so the first bad key in that order is named.
    for (const key of [...payload.entries.keys()].sort(byteOrder)) {
      const field = FIELDS.find(([name]) => name === key);
      const reason = field ? field[1](payload.entries.get(key) as Value) : null;
      if (reason !== null) return reason;
    }
    return null;
  }
  if (payload.kind === "array") {
    for (const [index, item] of payload.items.slice(0, FIELDS.length).entries()) {
      const reason = FIELDS[index][1](item);
      if (reason !== null) return reason;
    }
    return payload.items.length > FIELDS.length
      ? `invalid length ${payload.items.length}, expected fewer elements in array`
      : null;
  }
  return invalidType(payload, "struct WriteWidgetRequest");
}
