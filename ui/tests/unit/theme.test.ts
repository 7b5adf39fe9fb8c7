import { describe, expect, it } from "vitest";
import {
  applyProviderTheme,
  colorWithAlpha,
  resolveProviderTheme,
  THEME_PRESETS,
  THEME_VARIABLES,
  tintTowardWhite,
  validColor,
  validImageUrl,
  wantsLightClass,
} from "../../src/theme/theme";

const b64 = (s: string) => btoa(unescape(encodeURIComponent(s)));

describe("resolveProviderTheme", () => {
  it.each([
    ["midnight", { accent: "#7c5cff", accent2: "#3ba7ff", bg: "#080711", bgDeep: "#05040a" }],
    ["ocean", { accent: "#3b82f6", accent2: "#06b6d4", bg: "#060b16", bgDeep: "#020610" }],
    ["emerald", { accent: "#10b981", accent2: "#34d399", bg: "#04100c", bgDeep: "#020a08" }],
    ["sunset", { accent: "#fb7185", accent2: "#f59e0b", bg: "#140810", bgDeep: "#0a040a" }],
    ["crimson", { accent: "#ef4444", accent2: "#f97316", bg: "#140607", bgDeep: "#0a0304" }],
    ["mono", { accent: "#a1a1aa", accent2: "#e4e4e7", bg: "#0b0b0d", bgDeep: "#050506" }],
  ])("preset %s", (name, colors) => {
    expect(resolveProviderTheme(name)).toEqual(colors);
    expect(resolveProviderTheme(`  ${name.toUpperCase()} `)).toEqual(colors);
  });

  it.each<[string, string | null | undefined, object | undefined]>([
    ["nothing", undefined, undefined],
    ["empty", "", undefined],
    ["not JSON", "purple", undefined],
    ["JSON array", "[1]", undefined],
    ["JSON number", "5", undefined],
    ["empty object", "{}", {}],
    ["preset with an override", '{"preset":"Sunset","accent":"fff"}', { accent: "#fff", accent2: "#f59e0b", bg: "#140810", bgDeep: "#0a040a" }],
    ["invalid override keeps the preset", '{"preset":"ocean","bg":"#zzz"}', { accent: "#3b82f6", accent2: "#06b6d4", bg: "#060b16", bgDeep: "#020610" }],
    ["first present key decides", '{"accent2":"nope","accentSecondary":"#123456"}', {}],
    ["null key is skipped", '{"accent2":null,"accentSecondary":"#123456"}', { accent2: "#123456" }],
    ["alternative keys", '{"background":" 101010 ","bgDark":"#000","backgroundImage":"https://x.io/a.png"}', { bg: "#101010", bgDeep: "#000", bgImage: "https://x.io/a.png" }],
    ["image with a space dropped", '{"image":"https://x.io/a b.png","accent":"#abc"}', { accent: "#abc" }],
    ["image of another scheme dropped", '{"bgImage":"javascript:alert(1)"}', {}],
    ["image with a quote dropped", '{"bgImage":"https://x.io/a\\").png"}', {}],
    ["CSS in a colour dropped", '{"accent":"#fff;background:url(x)"}', {}],
    ["colour of the wrong type", '{"accent":123}', {}],
    ["base64 JSON", `base64:${b64('{"accent":"#00ff00"}')}`, { accent: "#00ff00" }],
    ["base64 prefix in capitals", `BASE64:${b64('{"accent":"#00ff00"}')}`, { accent: "#00ff00" }],
    ["preset name inside base64 is no preset", `base64:${b64("ocean")}`, undefined],
  ])("%s", (_name, text, expected) => {
    expect(resolveProviderTheme(text)).toEqual(expected);
  });
});

describe("colour checks and functions", () => {
  it.each<[unknown, string | undefined]>([
    ["#abc", "#abc"],
    ["abc", "#abc"],
    [" #A1B2C3 ", "#A1B2C3"],
    ["#11223344", "#11223344"],
    ["#ab", undefined],
    ["#abcd", undefined],
    ["#abcdefabc", undefined],
    ["red", undefined],
    [null, undefined],
  ])("validColor(%j)", (input, expected) => {
    expect(validColor(input)).toBe(expected);
  });

  it.each<[unknown, string | undefined]>([
    ["https://cdn.example/bg.jpg", "https://cdn.example/bg.jpg"],
    [" http://cdn.example/bg.jpg ", "http://cdn.example/bg.jpg"],
    ["ftp://cdn.example/bg.jpg", undefined],
    ["https://cdn.example/b'g.jpg", undefined],
    ["https://cdn.example/\tbg.jpg", undefined],
  ])("validImageUrl(%j)", (input, expected) => {
    expect(validImageUrl(input)).toBe(expected);
  });

  it("reads colours the same way in both functions", () => {
    expect(colorWithAlpha("#fff", 0.35)).toBe("rgba(255, 255, 255, 0.35)");
    expect(colorWithAlpha("#3b82f6", 0.22)).toBe("rgba(59, 130, 246, 0.22)");
    expect(colorWithAlpha("#3b82f680", 0.5)).toBe("rgba(59, 130, 246, 0.5)");
    expect(tintTowardWhite("#000000", 0.5, 1)).toBe("rgb(128, 128, 128)");
    expect(tintTowardWhite("#140810", 0.06, 0.85)).toBe("rgba(34, 23, 30, 0.85)");
  });
});

describe("applying a provider theme", () => {
  // crimson: accent #ef4444 (239, 68, 68), accent2 #f97316 (249, 115, 22), bg #140607 (20, 6, 7).
  it.each<[string, string]>([
    ["--accent", "#ef4444"],
    ["--accent-glow", "rgba(239, 68, 68, 0.35)"],
    ["--ambient-1", "rgba(239, 68, 68, 0.22)"],
    ["--surface-active", "rgba(239, 68, 68, 0.14)"],
    ["--accent-2", "#f97316"],
    ["--ambient-2", "rgba(249, 115, 22, 0.16)"],
    ["--bg-base", "#140607"],
    ["--modal-bg", "rgba(34, 21, 22, 0.85)"],
    ["--bg-elevated", "rgb(41, 28, 29)"],
    ["--surface", "rgb(28, 15, 16)"],
    ["--surface-hover", "rgb(34, 21, 22)"],
    ["--card-border", "rgb(46, 33, 34)"],
    ["--card-border-hover", "rgb(58, 46, 47)"],
    ["--input-bg", "rgb(32, 18, 19)"],
    ["--bm-track", "rgb(39, 26, 27)"],
    ["--bm-divider", "rgb(51, 38, 39)"],
    ["--bm-ring", "rgb(58, 46, 47)"],
    ["--bm-mark-bg", "rgb(25, 11, 12)"],
    ["--bg-deep", "#0a0304"],
    ["--bg-image", 'url("https://cdn.example/bg-%C3%A4.png")'],
  ])("%s of the crimson preset with an image", (name, value) => {
    const root = document.createElement("html");
    applyProviderTheme({ ...THEME_PRESETS.crimson, bgImage: "https://cdn.example/bg-ä.png" }, root, document.createElement("body"));
    expect(root.style.getPropertyValue(name)).toBe(value);
  });

  it("sets the derived variables, and a later theme leaves none of the earlier behind", () => {
    const root = document.createElement("html");
    const body = document.createElement("body");
    applyProviderTheme(
      { ...THEME_PRESETS.crimson, bgImage: "https://cdn.example/a b(c).png".replace(" ", "") },
      root,
      body,
    );
    expect(root.style.getPropertyValue("--accent")).toBe("#ef4444");
    expect(root.style.getPropertyValue("--accent-glow")).toBe("rgba(239, 68, 68, 0.35)");
    expect(root.style.getPropertyValue("--surface")).toBe("rgb(28, 15, 16)");
    expect(root.style.getPropertyValue("--bg-image")).toBe('url("https://cdn.example/ab(c).png")');
    expect(body.hasAttribute("data-themed")).toBe(true);
    expect(body.hasAttribute("data-bg-image")).toBe(true);

    applyProviderTheme({ accent: "#10b981" }, root, body);
    expect(root.style.getPropertyValue("--accent")).toBe("#10b981");
    for (const name of THEME_VARIABLES.filter((n) => !["--accent", "--accent-glow", "--ambient-1", "--surface-active"].includes(n))) {
      expect(root.style.getPropertyValue(name), name).toBe("");
    }
    expect(body.hasAttribute("data-bg-image")).toBe(false);

    applyProviderTheme(undefined, root, body);
    for (const name of THEME_VARIABLES) expect(root.style.getPropertyValue(name)).toBe("");
    expect(body.hasAttribute("data-themed")).toBe(false);
  });

  it.each<[string, boolean, boolean]>([
    ["light", false, true],
    ["light", true, false],
    ["dark", false, false],
    ["sepia", false, false],
  ])("light class for theme %s, provider %s", (theme, provider, light) => {
    expect(wantsLightClass(theme, provider)).toBe(light);
  });
});
