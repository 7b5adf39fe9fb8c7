// Provider branding: presets, colour and image validation, and the inline variables it sets.
// Only validated values reach a style, so a provider text can never inject CSS.

import { decodeBase64Text } from "../lib/base64text";
import { parseJson } from "../lib/json";

export interface ProviderTheme {
  accent?: string;
  accent2?: string;
  bg?: string;
  bgDeep?: string;
  bgImage?: string;
}

type Preset = Required<Omit<ProviderTheme, "bgImage">>;

export const THEME_PRESETS: Record<string, Preset> = {
  midnight: { accent: "#7c5cff", accent2: "#3ba7ff", bg: "#080711", bgDeep: "#05040a" },
  ocean: { accent: "#3b82f6", accent2: "#06b6d4", bg: "#060b16", bgDeep: "#020610" },
  emerald: { accent: "#10b981", accent2: "#34d399", bg: "#04100c", bgDeep: "#020a08" },
  sunset: { accent: "#fb7185", accent2: "#f59e0b", bg: "#140810", bgDeep: "#0a040a" },
  crimson: { accent: "#ef4444", accent2: "#f97316", bg: "#140607", bgDeep: "#0a0304" },
  mono: { accent: "#a1a1aa", accent2: "#e4e4e7", bg: "#0b0b0d", bgDeep: "#050506" },
};

function preset(name: unknown): Preset | undefined {
  if (typeof name !== "string") return undefined;
  const key = name.trim().toLowerCase();
  return Object.hasOwn(THEME_PRESETS, key) ? { ...THEME_PRESETS[key] } : undefined;
}

// 3, 6 or 8 digits: the lengths both CSS and the colour functions read the same way.
const COLOR = /^#?([0-9a-fA-F]{3}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/;

/** A hex colour with the "#", or undefined. */
export function validColor(value: unknown): string | undefined {
  if (typeof value !== "string") return undefined;
  const m = COLOR.exec(value.trim());
  return m ? `#${m[1]}` : undefined;
}

/** An http(s) address without whitespace or quotes, or undefined. */
export function validImageUrl(value: unknown): string | undefined {
  if (typeof value !== "string") return undefined;
  const url = value.trim();
  if (!url.startsWith("http://") && !url.startsWith("https://")) return undefined;
  if (/[\s"']/.test(url)) return undefined;
  return url;
}

const FIELD_KEYS: { [F in keyof ProviderTheme]-?: string[] } = {
  accent: ["accent"],
  accent2: ["accent2", "accentSecondary"],
  bg: ["bg", "background"],
  bgDeep: ["bgDeep", "bgDark"],
  bgImage: ["bgImage", "backgroundImage", "image"],
};

function fromObject(obj: Record<string, unknown>): ProviderTheme {
  const out: ProviderTheme = {};
  for (const field of Object.keys(FIELD_KEYS) as (keyof ProviderTheme)[]) {
    // The first key present decides, valid or not.
    const key = FIELD_KEYS[field].find((k) => obj[k] !== undefined && obj[k] !== null);
    if (key === undefined) continue;
    const value = field === "bgImage" ? validImageUrl(obj[key]) : validColor(obj[key]);
    if (value !== undefined) out[field] = value;
  }
  return out;
}

/** The subscription's theme text as a theme, or undefined when it names none. */
export function resolveProviderTheme(themeText: string | null | undefined): ProviderTheme | undefined {
  if (typeof themeText !== "string" || themeText === "") return undefined;
  let text = themeText.trim();
  const named = preset(text);
  if (named) return named;
  if (text.toLowerCase().startsWith("base64:")) {
    const decoded = decodeBase64Text(text.slice(7));
    if (decoded !== "") text = decoded;
  }
  const read = parseJson(text);
  if (!read.ok) return undefined;
  const parsed = read.value;
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return undefined;
  const obj = parsed as Record<string, unknown>;
  const fields = fromObject(obj);
  const base = preset(obj.preset);
  return base ? { ...base, ...fields } : fields;
}

function channels(color: string): [number, number, number] {
  let hex = color.replace(/^#/, "");
  if (hex.length === 3) hex = hex.replace(/(.)/g, "$1$1");
  hex = hex.slice(0, 6);
  const n = parseInt(hex, 16) || 0;
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

export function colorWithAlpha(color: string, alpha: number): string {
  const [r, g, b] = channels(color);
  return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

export function tintTowardWhite(color: string, fraction: number, alpha: number): string {
  const [r, g, b] = channels(color).map((c) => Math.round(c + (255 - c) * fraction));
  return alpha >= 1 ? `rgb(${r}, ${g}, ${b})` : `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

type VariableSource = [variable: string, value: (t: ProviderTheme) => string | undefined];

const tint = (fraction: number, alpha = 1) => (t: ProviderTheme) =>
  t.bg ? tintTowardWhite(t.bg, fraction, alpha) : undefined;
const accentAlpha = (alpha: number) => (t: ProviderTheme) =>
  t.accent ? colorWithAlpha(t.accent, alpha) : undefined;

const VARIABLES: VariableSource[] = [
  ["--accent", (t) => t.accent],
  ["--accent-glow", accentAlpha(0.35)],
  ["--ambient-1", accentAlpha(0.22)],
  ["--surface-active", accentAlpha(0.14)],
  ["--accent-2", (t) => t.accent2],
  ["--ambient-2", (t) => (t.accent2 ? colorWithAlpha(t.accent2, 0.16) : undefined)],
  ["--bg-base", (t) => t.bg],
  ["--modal-bg", tint(0.06, 0.85)],
  ["--bg-elevated", tint(0.09)],
  ["--surface", tint(0.035)],
  ["--surface-hover", tint(0.06)],
  ["--card-border", tint(0.11)],
  ["--card-border-hover", tint(0.16)],
  ["--input-bg", tint(0.05)],
  ["--bm-track", tint(0.08)],
  ["--bm-divider", tint(0.13)],
  ["--bm-ring", tint(0.16)],
  ["--bm-mark-bg", tint(0.02)],
  ["--bg-deep", (t) => t.bgDeep],
  ["--bg-image", (t) => (t.bgImage ? `url("${encodeURI(t.bgImage)}")` : undefined)],
];

export const THEME_VARIABLES = VARIABLES.map(([name]) => name);

/** Sets or clears the provider's inline variables and the body's theme attributes. */
export function applyProviderTheme(theme: ProviderTheme | undefined, root: HTMLElement, body: HTMLElement): void {
  if (!theme) {
    for (const name of THEME_VARIABLES) root.style.removeProperty(name);
    body.removeAttribute("data-bg-image");
    body.removeAttribute("data-themed");
    return;
  }
  body.setAttribute("data-themed", "");
  for (const [name, source] of VARIABLES) {
    const value = source(theme);
    if (value === undefined) root.style.removeProperty(name);
    else root.style.setProperty(name, value);
  }
  if (theme.bgImage) body.setAttribute("data-bg-image", "");
  else body.removeAttribute("data-bg-image");
}

/** The light palette shows only for the "light" setting and without a provider theme. */
export function wantsLightClass(themeSetting: string, providerThemed: boolean): boolean {
  return themeSetting === "light" && !providerThemed;
}
