import { describe, expect, it } from "vitest";
import { decodeBase64Text } from "../../src/lib/base64text";
import { formatBytes, formatDuration, formatSpeed } from "../../src/lib/format";

describe("formatDuration", () => {
  it.each<[number, string]>([
    [0, "00:00"],
    [999, "00:00"],
    [61_000, "01:01"],
    [59 * 60_000 + 59_999, "59:59"],
    [3_600_000, "1:00:00"],
    [36 * 3_600_000 + 5 * 60_000 + 7_000, "36:05:07"],
  ])("%d ms", (ms, text) => expect(formatDuration(ms)).toBe(text));
});

describe("formatSpeed and formatBytes", () => {
  it.each<[number, string]>([
    [-5, "0 Б/s"],
    [0, "0 Б/s"],
    [0.4, "0 Б/s"],
    [1023.4, "1023 Б/s"],
    [1023.6, "1.0 КБ/s"],
    [1536, "1.5 КБ/s"],
    [1024 ** 2 * 3.25, "3.3 МБ/s"],
  ])("formatSpeed(%d)", (value, text) => expect(formatSpeed(value)).toBe(text));

  it.each<[number, string]>([
    [1024, "1.0 КБ"],
    [1024 ** 3, "1.0 ГБ"],
    [1024 ** 6, "1024.0 ПБ"],
  ])("formatBytes(%d)", (value, text) => expect(formatBytes(value)).toBe(text));
});

describe("decodeBase64Text", () => {
  it.each<[string, string]>([
    ["not base64!", "not base64!"],
    ["0J/RgNC40LLQtdGC", "Привет"],
    ["eyJhIjoiw7YifQ", '{"a":"ö"}'],
    ["/w==", "ÿ"],
  ])("%s", (input, out) => expect(decodeBase64Text(input)).toBe(out));

  it("reads a large text that is not UTF-8 as Latin-1 without failing", () => {
    const bytes = Uint8Array.from({ length: 300_000 }, (_, i) => (i % 2 ? 0xff : 0x41));
    const decoded = decodeBase64Text(Buffer.from(bytes).toString("base64"));
    expect(decoded).toHaveLength(bytes.length);
    expect(decoded.slice(0, 4)).toBe("AÿAÿ");
  });
});
