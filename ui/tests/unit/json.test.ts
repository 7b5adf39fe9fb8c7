import { describe, expect, it } from "vitest";
import { parseJson, readTextList } from "../../src/lib/json";

describe("parseJson", () => {
  it.each([
    ["a list", "[1]", [1]],
    ["null, which is a value and not a failure", "null", null],
    ["false", "false", false],
  ])("%s", (_name, text, value) => expect(parseJson(text)).toEqual({ ok: true, value }));

  it.each(["", "nope", "{", "[1,]"])("%j is not JSON: the error JSON.parse raised, not thrown", (text) => {
    const read = parseJson(text);
    expect(read.ok).toBe(false);
    expect(read.ok ? undefined : read.error).toBeInstanceOf(SyntaxError);
  });
});

describe("readTextList", () => {
  it.each<[string, string | null, string[]]>([
    ["nothing stored", null, []],
    ["not JSON", "a,b", []],
    ["an object", '{"a":"b"}', []],
    ["a text", '"a"', []],
    ["only the texts of a list", '["a",1,null,"b",["c"]]', ["a", "b"]],
  ])("%s", (_name, raw, expected) => expect(readTextList(raw)).toEqual(expected));
});
