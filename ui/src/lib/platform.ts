import { invoke } from "./bridge";

export type Platform = "macos" | "windows" | "linux" | "ios" | "android" | "browser" | string;

const PRO_PLATFORMS = ["ios", "android", "macos", "windows", "linux"];
export const WIDE_MIN_WIDTH = 900;

function query(): URLSearchParams {
  return new URLSearchParams(window.location.search);
}

/** The `platform` query parameter wins; else the shell's answer; "browser" when it cannot be asked. */
export async function resolvePlatform(): Promise<Platform> {
  const fromQuery = query().get("platform");
  if (fromQuery !== null) return fromQuery;
  try {
    const answer = await invoke<unknown>("get_platform");
    return typeof answer === "string" ? answer : "browser";
  } catch {
    return "browser";
  }
}

/** Where the window manager's frame stays around the window (Linux), it already carries the
 *  title, the window buttons and the drag area: the page draws none of them a second time. */
export function keepsSystemFrame(platform: Platform): boolean {
  return platform === "linux";
}

/** The page's own window buttons: only where the window has neither the system's frame nor
 *  macOS's buttons floating over the content. */
export function drawsWindowButtons(platform: Platform): boolean {
  return platform !== "macos" && !keepsSystemFrame(platform);
}

export interface Presentation {
  pro: boolean;
  mobile: boolean;
  compact: boolean;
  wide: boolean;
}

export function presentation(platform: Platform, narrow: boolean, hasProQuery = query().has("pro")): Presentation {
  const pro = PRO_PLATFORMS.includes(platform) || hasProQuery;
  const mobile = platform === "ios" || platform === "android";
  const compact = mobile || narrow;
  return { pro, mobile, compact, wide: pro && !compact };
}

/** Whether a context-menu press on `target` keeps the web view's own menu: text fields only. */
export function keepsContextMenu(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return target.closest("input, textarea, [contenteditable]:not([contenteditable='false'])") !== null;
}

/** Off the mobile platforms the web view's own menu shows only in text fields; answers the remover. */
export function suppressContextMenu(doc: Document): () => void {
  const onMenu = (event: Event) => {
    if (!keepsContextMenu(event.target)) event.preventDefault();
  };
  doc.addEventListener("contextmenu", onMenu);
  return () => doc.removeEventListener("contextmenu", onMenu);
}

export function isNarrow(width: number): boolean {
  return width < WIDE_MIN_WIDTH;
}

/** Decided once at load: asked for, reduced motion preferred, or a weak machine. */
export function detectLite(): boolean {
  if (query().has("lite")) return true;
  if (window.matchMedia?.("(prefers-reduced-motion: reduce)").matches) return true;
  const nav = navigator as Navigator & { deviceMemory?: number };
  if (typeof nav.deviceMemory === "number" && nav.deviceMemory <= 3) return true;
  const cores = navigator.hardwareConcurrency;
  return typeof cores === "number" && cores >= 1 && cores <= 4;
}
