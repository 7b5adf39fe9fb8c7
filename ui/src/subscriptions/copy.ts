// Copying a subscription's address: the shell's clipboard first, the web view's as the fallback.

import { makeTranslate } from "../i18n/strings";
import { showToast } from "../lib/toast";
import type { InvokeFn } from "./types";

export interface CopyDeps {
  invoke: InvokeFn;
  /** The web view's clipboard, where it has one. */
  webClipboard?: Pick<Clipboard, "writeText">;
  language: string;
}

export function pageClipboard(): Pick<Clipboard, "writeText"> | undefined {
  return typeof navigator !== "undefined" ? navigator.clipboard : undefined;
}

async function writeClipboard(deps: CopyDeps, text: string): Promise<boolean> {
  try {
    await deps.invoke("plugin:clipboard-manager|write_text", { text });
    return true;
  } catch {
    // the shell refused; try the web view's own clipboard
  }
  try {
    if (!deps.webClipboard) return false;
    await deps.webClipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

/** Writes the text to the clipboard; "copied" is shown only when a write succeeded. */
export async function copyText(deps: CopyDeps, text: string): Promise<boolean> {
  const copied = await writeClipboard(deps, text);
  if (copied) showToast(makeTranslate(deps.language)("copied"), "info", 2000);
  return copied;
}
